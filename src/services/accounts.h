#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/data_service.h"

// The accounts (konten) of a data owner. Every account text a booking stores is an account of
// its owner: its identity is the IBAN (or the text the bank file gave), the user may give it a
// display name, a currency and an opening balance.
namespace zentavo::services {

struct AccountFields {
    std::string name, beschreibung, iban;
    std::optional<double> anfangssaldo = std::nullopt;
};

// Throws ValidationError without a name and an IBAN, or for a name or IBAN another account of the
// owner goes by.
std::int64_t add_account(db::Connection& c, const std::string& owner, const AccountFields& fields);
// The name follows rename_account; the IBAN of an account whose bookings store it stays
// (ValidationError), since it is what ties them to the account. Throws NotFound for an id the
// owner does not have.
void update_account(db::Connection& c, const std::string& owner, std::int64_t id, const AccountFields& fields);
// Bookings keep their account text.
void delete_account(db::Connection& c, const std::string& owner, std::int64_t id);
std::optional<Account> find_account(db::Connection& c, const std::string& owner, std::int64_t id);

// The currency the readers put behind an account text ("CH93… CHF", "Revolut USD"); EUR otherwise.
std::string currency_of_account_text(std::string_view konto);

// Makes an account for every account text of the owner's bookings that names none yet (neither
// as its identity nor as its display name); `opening` gives the opening balance a statement
// file stated for an account text, used only where that account is made now. Returns the
// number of accounts made.
std::int64_t ensure_accounts(db::Connection& c, const std::string& owner,
                             const std::vector<std::pair<std::string, double>>& opening = {});

// What an import does with the accounts inside its own transaction (nothing is committed): the
// accounts of new account texts are made (as ensure_accounts), then every booking of the owner
// whose counter IBAN is one of the owner's accounts and that was not edited by hand gets the
// category TRANSFER_CATEGORY, also older bookings that a newly made account turns into
// transfers. Returns the number of bookings that became transfers. Reads the kept sums, as
// add_missing_accounts does.
std::int64_t settle_imported_accounts(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::string, double>>& opening);

inline constexpr const char* TRANSFER_CATEGORY = "Umbuchung";

// ensure_accounts inside the caller's transaction (nothing is committed). Both read the
// bookings' kept sums, so they follow a pause of them (services/booking_sums.h) only after
// its resume.
std::int64_t add_missing_accounts(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::string, double>>& opening = {});

struct AccountBalance {
    Account account;
    double saldo = 0;  // opening balance plus every booking, in the account's currency
    std::int64_t anzahl = 0;
};
std::vector<AccountBalance> fetch_account_balances(db::Connection& c, const std::optional<std::string>& owner);

// The euro figure of all EUR accounts and the accounts it leaves out (another currency).
struct EuroTotal {
    double saldo = 0;
    std::vector<AccountBalance> left_out;
};
EuroTotal euro_total(const std::vector<AccountBalance>& balances);

// The currency of sums over a filter's bookings: the chosen account's (`konto`, as filters take
// it), else the euro; `euro_only` when the sums must leave out accounts of other currencies.
struct SumsCurrency {
    std::string waehrung = "EUR";
    bool euro_only = false;
};
SumsCurrency sums_currency(const std::vector<AccountBalance>& accounts, const std::string& konto);

// A display name ('' clears it). Throws NotFound for an account the owner does not have and
// ValidationError for a name another of the owner's accounts goes by already (the filters
// would no longer know which one is meant).
void rename_account(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& name);
// nullopt clears the opening balance. Throws NotFound as rename_account.
void set_opening_balance(db::Connection& c, const std::string& owner, std::int64_t id, std::optional<double> amount);

// A subquery listing the IBANs of the owner's accounts, for "gegen_iban IN (…)": `owner` is the
// SQL text of the owner value ("%s", bound twice by the caller, or a column). An account of
// another currency is also known by its IBAN without the currency the reader put behind it.
std::string own_ibans_sql(std::string_view owner);
// The condition that makes a booking a transfer between own accounts: its counter IBAN is one of
// the owner's accounts, and not the booking's own (an export that names the holder's own IBAN as
// the other party is no transfer). `owner` as for own_ibans_sql; `table` prefixes the columns
// ("b." or empty).
std::string transfer_condition_sql(std::string_view owner, std::string_view table = "");

// Whether the owner's kept groups (services/booking_sums.h) hold a booking that meets
// transfer_condition_sql, those of the category `leaving_out` left out when given: an answer
// from the groups, without going through the bookings.
bool kept_transfer_groups(db::Connection& c, const std::string& owner, const std::optional<std::string>& leaving_out = std::nullopt);
// A subquery listing the account texts (identities and names) of the owner's accounts in another
// currency than the euro, for "konto NOT IN (…)"; `owner` as for own_ibans_sql.
std::string foreign_account_texts_sql(std::string_view owner);

}  // namespace zentavo::services
