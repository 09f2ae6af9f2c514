#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/filters.h"
#include "services/keyword_rules.h"
#include "services/transfers.h"
#include "util/dates.h"

// The read model of pages and API: reference data, totals, summaries, the booking list and
// the business report. Owners are passed in: `ref_owner` for reference data, the data owner
// for bookings, accounts and budgets.
namespace zentavo::services {

struct CategoryMaster {
    std::int64_t id = 0;
    std::string name;
    std::string icon;
};

struct SubcategoryMaster {
    std::int64_t id = 0;
    std::string kategorie;
    std::string name;
    std::string icon;
};

struct KeywordMapping {
    std::int64_t id = 0;
    std::string schluesselwort;
    std::string kategorie;
    std::string unterkategorie;
    std::string display_kw;
    std::vector<KeywordGroup> rule_groups;
    std::int64_t position = 0;
};

enum class MappingOrder { by_category, as_tried };

struct Account {
    std::int64_t id = 0;
    std::string name;  // the display name the user chose, '' until then
    std::string beschreibung;
    std::string iban;  // the account's identity: its IBAN, or the text the bank file gave
    std::string waehrung = "EUR";
    std::optional<double> anfangssaldo = std::nullopt;  // entered by the user or stated by a statement file

    // What bookings store in `konto` for this account and filters send: the IBAN, else the name.
    const std::string& key() const { return iban.empty() ? name : iban; }
    // What pages show: the name, else the identity.
    const std::string& label() const { return name.empty() ? iban : name; }
};

// The name with the identity beside it where both are known ("ING Giro (DE12…)"), for choice lists.
std::string account_caption(const Account& account);

struct CategorySum {
    std::optional<std::string> kategorie;
    double haben = 0;
    double soll = 0;
};

struct MonthBalance {
    std::string period;  // YYYY-MM-01
    double saldo = 0;
};

struct Deposit {
    std::string iban;
    double betrag = 0;
};

struct BookingEntry {
    std::int64_t id = 0;
    util::Date datum;
    std::string art, beschreibung;
    double soll = 0, haben = 0;
    std::string kategorie, kategorie2, konto;
    std::optional<std::string> beleg_pfad;  // only when the receipt file exists
    int geschaeftlich = 0;
    std::string kommentar;
    std::string konto_name;  // the account's display name
    bool umbuchung = false;  // a transfer between the owner's own accounts
    std::string waehrung = "EUR";  // the account's currency
    std::optional<TransferPartner> gegenbuchung;  // the other leg of a paired transfer
};

struct BookingPage {
    std::vector<BookingEntry> entries;
    std::int64_t count = 0;
    std::int64_t pages = 1;
};

struct BusinessCategory {
    std::string kategorie;
    double ausgaben = 0, einnahmen = 0;
    std::int64_t anzahl = 0;
};

struct BusinessMonth {
    int monat = 0;
    double ausgaben = 0, einnahmen = 0;
};

// Reference data.
// The categories are the reference owner's set and every category a rule of the reference owner
// or a booking of the data owner names, by name; those without a row of the set have id 0 and
// no icon. The names always include "Sonstiges".
std::vector<std::string> fetch_categories(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner);
std::vector<CategoryMaster> fetch_category_master(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner);
// Every (category, subcategory) pair named by a subcategory row or a rule of the reference owner
// or a booking of the data owner, by category, then subcategory.
std::vector<std::pair<std::string, std::string>> fetch_subcategory_pairs(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner);
std::map<std::string, std::string> fetch_category_icons(db::Connection& c, const std::string& ref_owner);
std::vector<SubcategoryMaster> fetch_subcategories_master(db::Connection& c, const std::string& ref_owner);
// By category and rule text (the export), or in the order the rules are tried (the rules tab).
std::vector<KeywordMapping> fetch_keyword_mappings(db::Connection& c, const std::string& ref_owner, MappingOrder order = MappingOrder::by_category);
std::vector<Account> fetch_konten_details(db::Connection& c, const std::optional<std::string>& owner);
std::vector<std::string> fetch_available_years(db::Connection& c, const std::optional<std::string>& owner);

// Choice lists of the filter forms. When the accounts cannot be read the list is empty and
// `konten_error` holds the failure's text for the page to show.
struct FilterData {
    std::vector<std::string> kategorien;
    std::vector<Account> konten;
    std::optional<std::string> konten_error;
};
FilterData load_filter_data(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner);

// Totals over all of an owner's bookings, whatever the page filters.
std::int64_t fetch_total_count(db::Connection& c, const std::optional<std::string>& owner);
std::vector<std::string> fetch_distinct_unterkategorien(db::Connection& c, const std::optional<std::string>& owner);
double fetch_investment_total(db::Connection& c, const std::optional<std::string>& owner);
double fetch_total_saldo(db::Connection& c, const std::optional<std::string>& owner);

// The three totals above in one pass over the owner's bookings (the same sums, added in the
// same order): what a page showing all three reads.
struct LedgerTotals {
    std::int64_t count = 0;
    double saldo = 0.0;
    double investment = 0.0;
};
LedgerTotals fetch_ledger_totals(db::Connection& c, const std::optional<std::string>& owner);

// The (kategorie, kategorie2) pairs of the setting investment_filters, with its default.
std::vector<std::pair<std::string, std::string>> investment_pairs(db::Connection& c);
// The pairs as stored, possibly none; nullopt when the setting is absent, empty or no JSON array.
std::optional<std::vector<std::pair<std::string, std::string>>> stored_investment_pairs(db::Connection& c);
std::vector<std::pair<std::string, std::string>> default_investment_pairs();
// The condition of the investment bookings (any of the pairs, on the columns kategorie and
// kategorie2) and its values; an empty text when no pair names a category.
std::pair<std::string, db::Params> investment_condition(db::Connection& c);

// Filtered summaries (the filter's owner is the data owner).
std::vector<CategorySum> fetch_category_summary(db::Connection& c, const WhereFilter& filter);
std::vector<MonthBalance> fetch_time_series(db::Connection& c, const WhereFilter& filter);
std::vector<Deposit> fetch_einzahlungen_by_iban(db::Connection& c, const WhereFilter& filter);

// The three summaries above and the number of bookings, read in one pass over the filter's
// bookings. Each group is summed in the bookings' date order, as SQLite sums a group, so every
// figure equals the grouped statement's to the last bit.
struct DashboardSums {
    std::vector<CategorySum> categories;  // by category, bookings without one first
    std::vector<MonthBalance> months;     // by month
    std::vector<Deposit> deposits;        // the 20 largest, largest first
    std::int64_t count = 0;
};
DashboardSums fetch_dashboard_sums(db::Connection& c, const WhereFilter& filter);

// Receipt references are given only where their file exists in `receipts_dir`.
BookingPage fetch_buchungen(db::Connection& c, const std::filesystem::path& receipts_dir, const WhereFilter& filter, std::int64_t page = 1, std::int64_t per_page = 30);
// The same page when the number of the filter's bookings is known already.
BookingPage fetch_buchungen_page(db::Connection& c, const std::filesystem::path& receipts_dir, const WhereFilter& filter, std::int64_t count, std::int64_t page,
                                 std::int64_t per_page);

// The business report: bookings flagged geschaeftlich = 1.
std::vector<BusinessCategory> fetch_business_summary(db::Connection& c, const std::optional<std::string>& owner, const std::optional<std::vector<int>>& year,
                                                     const std::optional<std::vector<int>>& month, const std::optional<std::string>& konto);
std::vector<BusinessMonth> fetch_business_monthly(db::Connection& c, const std::optional<std::string>& owner, const std::optional<std::vector<int>>& year,
                                                  const std::optional<std::string>& konto);

}  // namespace zentavo::services
