/*
 * Reads an owner's bookings, categories, accounts and investment sums from the database and turns
 * the rows into plain structs, keeping nothing between calls. Two user ids run through it: the
 * reference owner's rows supply the categories and keyword rules, the data owner's rows the
 * bookings and accounts. The filtered reads turn a WhereFilter into their condition. The dashboard
 * figures come out of one pass over the bookings, and the category, month and deposit functions
 * each hand back one part of it. The investment pairs are stored as JSON in a setting and become
 * an SQL condition that the investment sums share.
 */
#include "services/data_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "db/date_reader.h"
#include "db/db.h"
#include "services/accounts.h"
#include "services/beleg.h"
#include "services/booking_scan.h"
#include "services/transfers.h"
#include "util/text.h"
#include "util/json_input.h"
#include "services/settings.h"

namespace zentavo::services {

namespace {

std::vector<db::Row> rows(db::Connection& c, const std::string& sql, const db::Params& params) {
    return c.execute(sql, params).fetchall();
}

// First column of the first row, or a null value when there is no row. SUM over no bookings gives
// a row holding null, so callers pass a default to as_int or as_double and need not tell the two
// cases apart.
db::Value scalar(db::Connection& c, const std::string& sql, const db::Params& params) {
    auto row = c.execute(sql, params).fetchone();
    return row ? (*row)[0] : db::Value();
}

}  // namespace

// UNION drops duplicates, so a name found in several of the four sources comes out once. The LEFT
// JOIN then keeps names that have no category row of the reference owner.
std::vector<CategoryMaster> fetch_category_master(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner) {
    // A category exists once anything names it: a row of the reference owner's set, a rule of
    // that owner, or a booking of the data owner (read from the bookings' kept groups, which
    // exist exactly while a booking is in them). Only the rows carry an id and an icon.
    std::vector<CategoryMaster> result;
    // The values bind by position: the fourth belongs to buchung_summen and is the data owner, the
    // other four are the reference owner. A source added to the UNION needs its value at the same
    // place in the list.
    for (const auto& row : rows(c,
                                "SELECT named.name, category.id, category.icon FROM ("
                                "  SELECT name FROM category WHERE user_id = %s"
                                "  UNION SELECT kategorie FROM keyword_category WHERE user_id = %s"
                                "  UNION SELECT kategorie FROM keyword_subcategory WHERE user_id = %s"
                                "  UNION SELECT DISTINCT kategorie FROM buchung_summen WHERE user_id = %s"
                                ") AS named LEFT JOIN category ON category.name = named.name AND category.user_id = %s "
                                "WHERE named.name IS NOT NULL AND named.name <> '' ORDER BY named.name",
                                {ref_owner, ref_owner, ref_owner, owner, ref_owner})) {
        // Id 0 marks a category that is only named by a rule or a booking and has no row of its
        // own.
        result.push_back({row[1].is_null() ? 0 : row[1].as_int(), row[0].as_text(), row[2].is_null() ? "" : row[2].as_text()});
    }
    return result;
}

// The names come sorted, but a missing "Sonstiges" is added at the end: "Auto", "Wohnen" becomes
// "Auto", "Wohnen", "Sonstiges". Callers can therefore count on that entry being there, though not
// on its place.
std::vector<std::string> fetch_categories(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner) {
    std::vector<std::string> names;
    for (const CategoryMaster& category : fetch_category_master(c, ref_owner, owner)) names.push_back(category.name);
    if (std::find(names.begin(), names.end(), "Sonstiges") == names.end()) names.emplace_back("Sonstiges");
    return names;
}

// Category and subcategory pairs from the same kinds of sources as the categories. The UNION takes
// its column names from the first SELECT, which is why unterkategorie and kategorie2 can be
// filtered and sorted as name outside. Pairs of one category stand next to each other.
std::vector<std::pair<std::string, std::string>> fetch_subcategory_pairs(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& row : rows(c,
                                "SELECT kategorie, name FROM ("
                                "  SELECT kategorie, name FROM subcategory WHERE user_id = %s"
                                "  UNION SELECT kategorie, unterkategorie FROM keyword_category WHERE user_id = %s"
                                "  UNION SELECT kategorie, unterkategorie FROM keyword_subcategory WHERE user_id = %s"
                                "  UNION SELECT DISTINCT kategorie, kategorie2 FROM buchung_summen WHERE user_id = %s"
                                ") WHERE kategorie IS NOT NULL AND kategorie <> '' AND name IS NOT NULL AND name <> '' ORDER BY kategorie, name",
                                {ref_owner, ref_owner, ref_owner, owner})) {
        pairs.emplace_back(row[0].as_text(), row[1].as_text());
    }
    return pairs;
}

// Holds only categories with an icon, so a missing key means that there is none to show.
std::map<std::string, std::string> fetch_category_icons(db::Connection& c, const std::string& ref_owner) {
    std::map<std::string, std::string> icons;
    for (const auto& row : rows(c, "SELECT name, icon FROM category WHERE user_id = %s", {ref_owner})) {
        if (!row[1].as_text().empty()) icons[row[0].as_text()] = row[1].as_text();
    }
    return icons;
}

std::vector<SubcategoryMaster> fetch_subcategories_master(db::Connection& c, const std::string& ref_owner) {
    std::vector<SubcategoryMaster> result;
    for (const auto& row : rows(c, "SELECT id, kategorie, name, icon FROM subcategory WHERE user_id = %s ORDER BY kategorie, name", {ref_owner})) {
        result.push_back({row[0].as_int(), row[1].as_text(), row[2].as_text(), row[3].as_text()});
    }
    return result;
}

// With as_tried the rules come by position, and the id settles equal positions so that the order
// is stable; otherwise they come sorted for reading, by category and keyword.
std::vector<KeywordMapping> fetch_keyword_mappings(db::Connection& c, const std::string& ref_owner, MappingOrder order) {
    std::vector<KeywordMapping> result;
    // A sort order cannot be bound as a parameter, so it is joined into the statement. It is one
    // of these two literals and must not be built from input.
    const std::string sort = order == MappingOrder::as_tried ? "position, id" : "kategorie, schluesselwort";
    for (const auto& row : rows(c, "SELECT id, schluesselwort, kategorie, unterkategorie, position FROM keyword_category WHERE user_id = %s ORDER BY " + sort,
                                {ref_owner})) {
        const std::string text = row[1].as_text();
        // Each mapping carries its rule three ways, all made from the same stored text: as stored,
        // formatted and parsed. A null position counts as 0.
        result.push_back({row[0].as_int(), text, row[2].as_text(), row[3].as_text(), format_kw_rule(text), parse_kw_rule(text),
                          row[4].is_null() ? 0 : row[4].as_int()});
    }
    return result;
}

// Name and IBAN appear together only when both are there and differ, as in "Giro (IBAN)". In the
// other cases the account's own label is used, so the same text is not shown twice.
std::string account_caption(const Account& account) {
    if (account.name.empty() || account.iban.empty() || account.name == account.iban) return account.label();
    return account.name + " (" + account.iban + ")";
}

// Sorted by the text an account is known by: its name, or its IBAN where the name is empty. The id
// keeps accounts with equal names in a fixed order.
std::vector<Account> fetch_konten_details(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<Account> result;
    for (const auto& row : rows(c,
                                "SELECT id, name, beschreibung, iban, waehrung, anfangssaldo FROM konten WHERE user_id = %s "
                                "ORDER BY CASE WHEN name = '' THEN iban ELSE name END, id",
                                {owner})) {
        // A null opening balance stays without a value, so that callers can tell "not given" from
        // a balance of 0.
        result.push_back({row[0].as_int(), row[1].as_text(), row[2].as_text(), row[3].as_text(), row[4].as_text(),
                          row[5].is_null() ? std::nullopt : std::optional<double>(row[5].as_double())});
    }
    return result;
}

// A failure while reading the accounts is kept as text in konten_error and the categories are
// still returned. A failure while reading the categories is not caught and reaches the caller.
FilterData load_filter_data(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner) {
    FilterData data;
    data.kategorien = fetch_categories(c, ref_owner, owner);
    try {
        data.konten = fetch_konten_details(c, owner);
    } catch (const std::exception& e) {
        data.konten_error = e.what();
    }
    return data;
}

std::vector<std::string> fetch_available_years(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> years;
    // YEAR() runs once per distinct date, not once per booking: the dates come out of the
    // owner/date index in order, so their DISTINCT needs no sorting.
    for (const auto& row : rows(c, "SELECT DISTINCT YEAR(tag) AS jahr FROM (SELECT DISTINCT datum AS tag FROM buchungen WHERE user_id = %s) "
                                "ORDER BY jahr DESC",
                                {owner})) {
        // Bookings without a date give a null year, which is no choice for a filter.
        if (!row[0].is_null()) years.push_back(row[0].as_text());
    }
    return years;
}

std::int64_t fetch_total_count(db::Connection& c, const std::optional<std::string>& owner) {
    return scalar(c, "SELECT COUNT(*) FROM buchungen WHERE user_id = %s", {owner}).as_int(0);
}

// Looks at the bookings alone, unlike fetch_subcategory_pairs: a subcategory that only a rule or
// the subcategory table names is not in this list.
std::vector<std::string> fetch_distinct_unterkategorien(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> result;
    for (const auto& row : rows(c, "SELECT DISTINCT kategorie2 FROM buchungen WHERE user_id = %s AND kategorie2 IS NOT NULL AND kategorie2 <> '' "
                                "ORDER BY kategorie2",
                                {owner})) {
        result.push_back(row[0].as_text());
    }
    return result;
}

// No value means that the setting holds no readable JSON array. An array without any object in it
// gives an empty list instead; investment_pairs treats both alike, but a direct caller can tell
// them apart.
std::optional<std::vector<std::pair<std::string, std::string>>> stored_investment_pairs(db::Connection& c) {
    const auto stored = services::get_setting(c, "investment_filters");
    const nlohmann::json parsed = util::parse_json_bounded(stored.value_or(""));
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        // A member that is missing or is no string reads as empty, and the pair is kept. So an
        // object with only kategorie "Sparen" gives the pair of "Sparen" and nothing, which
        // investment_condition takes as the whole category.
        const auto member = [&](const char* key) {
            const auto found = item.find(key);
            return found != item.end() && found->is_string() ? util::strip(found->get<std::string>()) : std::string();
        };
        pairs.emplace_back(member("kategorie"), member("kategorie2"));
    }
    return pairs;
}

std::vector<std::pair<std::string, std::string>> default_investment_pairs() { return {{"Sparen", "Kapitalanlage"}}; }

// The default stands in for an unreadable setting and for an empty list. A list whose pairs all
// lack a category is not empty, so it is returned as it is and leads to an empty condition further
// on.
std::vector<std::pair<std::string, std::string>> investment_pairs(db::Connection& c) {
    auto pairs = stored_investment_pairs(c);
    if (!pairs || pairs->empty()) return default_investment_pairs();
    return *pairs;
}

// Builds the OR of all pairs and its values in the same order. "Sparen" with "Kapitalanlage" and
// "Gold" alone give "(kategorie = %s AND kategorie2 = %s) OR kategorie = %s" with three values.
// The whole has no brackets around it, so a caller that joins it with AND must add them. Empty
// text means that no pair names a category.
std::pair<std::string, db::Params> investment_condition(db::Connection& c) {
    std::string any;
    db::Params params;
    for (const auto& [kategorie, kategorie2] : investment_pairs(c)) {
        if (kategorie.empty()) continue;
        any += any.empty() ? "" : " OR ";
        if (kategorie2.empty()) {
            any += "kategorie = %s";
            params.emplace_back(kategorie);
        } else {
            any += "(kategorie = %s AND kategorie2 = %s)";
            params.emplace_back(kategorie);
            params.emplace_back(kategorie2);
        }
    }
    return {any, params};
}

double fetch_investment_total(db::Connection& c, const std::optional<std::string>& owner) {
    auto [any, params] = investment_condition(c);
    // An empty condition would leave "AND ()" in the statement, which is no valid SQL.
    if (any.empty()) return 0.0;
    // The owner's placeholder stands before the condition's, so its value has to go in front.
    params.insert(params.begin(), owner);
    return scalar(c, "SELECT SUM(IFNULL(soll, 0)) FROM buchungen WHERE user_id = %s AND (" + any + ")", params).as_double(0.0);
}

// Count, balance and investment total in one statement over the owner's bookings, where separate
// calls would read them three times. Its figures follow the same rules as fetch_total_saldo and
// fetch_investment_total, so a change to one of these belongs in the other too.
LedgerTotals fetch_ledger_totals(db::Connection& c, const std::optional<std::string>& owner) {
    auto [any, params] = investment_condition(c);
    // Without a pair no booking counts as investment: the sum of none is null, 0 as above.
    const std::string investment = any.empty() ? "NULL" : "CASE WHEN " + any + " THEN IFNULL(soll, 0) END";
    // The values follow the placeholders through the text: two owners for the foreign account
    // subquery, then those of the investment condition, then the owner of the WHERE. Moving a
    // column in the SELECT means moving its values here.
    params.insert(params.begin(), {owner, owner});
    params.push_back(owner);
    // The balance is a euro figure: bookings of accounts in another currency stay out of it.
    const auto row = c.execute("SELECT COUNT(*), SUM(CASE WHEN konto IN (" + foreign_account_texts_sql("%s") +
                                   ") THEN NULL ELSE IFNULL(haben, 0) - IFNULL(soll, 0) END), SUM(" + investment + ") FROM buchungen WHERE user_id = %s",
                               params)
                         .fetchone();
    // An aggregate without GROUP BY returns one row even for an owner without bookings, so the row
    // is read without a check. Its sums are null then and become 0.
    return {(*row)[0].as_int(0), (*row)[1].as_double(0.0), (*row)[2].as_double(0.0)};
}

double fetch_total_saldo(db::Connection& c, const std::optional<std::string>& owner) {
    // Once the list has entries, a null konto compared with NOT IN gives null and the booking
    // would drop out of the balance. IFNULL turns it into a text that can be compared.
    return scalar(c, "SELECT SUM(IFNULL(haben, 0) - IFNULL(soll, 0)) FROM buchungen WHERE user_id = %s AND IFNULL(konto, '') NOT IN (" +
                         foreign_account_texts_sql("%s") + ")",
                  {owner, owner, owner})
        .as_double(0.0);
}

namespace {

// SUM() of a group: the amounts that are not null added in the order the rows come; null when
// there were none (read as 0, as the grouped statements' callers read it).
struct GroupSum {
    double value = 0.0;
    void add(std::optional<double> amount) {
        if (amount) value += *amount;
    }
};

constexpr std::size_t DEPOSITS_SHOWN = 20;

}  // namespace

// Adds each booking to its groups in a single pass, each kind of group with its own rule. A
// category takes whichever amounts are there, a month needs both haben and soll, and a deposit
// needs a positive haben and an IBAN. A booking with haben 50 and soll null thus adds 50 to its
// category and its IBAN but nothing to its month.
DashboardSums fetch_dashboard_sums(db::Connection& c, const WhereFilter& filter) {
    // Groups found by the text in the row, without a copy per booking (200,000 for a year of a
    // large ledger); the bookings without category or month apart.
    std::map<std::string, std::pair<GroupSum, GroupSum>, std::less<>> categories;  // haben, soll
    std::pair<GroupSum, GroupSum> no_category;
    bool any_without_category = false;
    std::map<std::string, GroupSum, std::less<>> months;
    GroupSum no_month;
    bool any_without_month = false;
    std::map<std::string, GroupSum, std::less<>> deposits;
    std::string last_day;
    // The pointer stays valid while further months are added, because inserting into a std::map
    // moves no element. A vector in its place would break this.
    GroupSum* month = nullptr;  // the group of last_day's month
    // The transparent std::less<> of the maps lets find compare the view directly. A string is
    // made only when a key is seen for the first time.
    const auto group_of = [](auto& groups, std::string_view key) -> auto& {
        auto found = groups.find(key);
        if (found == groups.end()) found = groups.emplace(std::string(key), typename std::decay_t<decltype(groups)>::mapped_type{}).first;
        return found->second;
    };
    DashboardSums sums;
    // The numbers in the row calls follow this column list: kategorie is 1, haben 2, soll 3,
    // gegen_iban 4. Reordering the list means renumbering them. The date arrives separately as
    // day.
    scan_bookings(c, filter, "kategorie, haben, soll, gegen_iban", [&](const db::RowView& row, const std::optional<std::string>& day) {
        ++sums.count;
        const std::optional<double> haben = row.number(2), soll = row.number(3);
        const std::optional<std::string_view> name = row.text(1);
        const std::optional<std::string> other = name ? std::nullopt : row.value(1).text_or_null();  // null, or a value that is no text
        any_without_category = any_without_category || (!name && !other);
        auto& category = name ? group_of(categories, *name) : other ? group_of(categories, *other) : no_category;
        category.first.add(haben);
        category.second.add(soll);
        // As in SQL, haben minus soll is null when either one is null, and such a booking adds
        // nothing to a month. It does not create a month group either.
        if (haben && soll) {
            if (!day) {
                any_without_month = true;
                no_month.value += *haben - *soll;
            } else {
                // Bookings of the same day in a row reuse the group found for the first of them.
                // The order of the rows only affects speed: a changed day is looked up again.
                if (month == nullptr || *day != last_day) {
                    last_day = *day;
                    month = &group_of(months, db::DateReader::month_start_of(*day));
                }
                month->value += *haben - *soll;
            }
        }
        if (haben && *haben > 0) {
            const auto iban = row.text(4);
            if (iban && !iban->empty()) group_of(deposits, *iban).value += *haben;
        }
    });
    // The groups without category or month come first, as nulls do in an ascending sort, and only
    // if a booking fell into them. The named groups follow in the order of the map's keys.
    if (any_without_category) sums.categories.push_back({std::nullopt, no_category.first.value, no_category.second.value});
    if (any_without_month) sums.months.push_back({"", no_month.value});
    for (const auto& [name, pair] : categories) sums.categories.push_back({name, pair.first.value, pair.second.value});
    for (const auto& [period, sum] : months) sums.months.push_back({period, sum.value});
    for (const auto& [iban, sum] : deposits) sums.deposits.push_back({iban, sum.value});
    // Equal sums by their IBANs, the greater first, as the statement's sorter puts them.
    std::sort(sums.deposits.begin(), sums.deposits.end(), [](const Deposit& a, const Deposit& b) { return a.betrag != b.betrag ? a.betrag > b.betrag : a.iban > b.iban; });
    // Cut only after sorting, so that the IBANs with the smallest sums are the ones dropped.
    if (sums.deposits.size() > DEPOSITS_SHOWN) sums.deposits.resize(DEPOSITS_SHOWN);
    return sums;
}

// This and the next two each run the whole pass and keep one part of it. Code that needs more than
// one part should call fetch_dashboard_sums once.
std::vector<CategorySum> fetch_category_summary(db::Connection& c, const WhereFilter& filter) { return fetch_dashboard_sums(c, filter).categories; }

std::vector<MonthBalance> fetch_time_series(db::Connection& c, const WhereFilter& filter) { return fetch_dashboard_sums(c, filter).months; }

std::vector<Deposit> fetch_einzahlungen_by_iban(db::Connection& c, const WhereFilter& filter) { return fetch_dashboard_sums(c, filter).deposits; }

// Counts the matching bookings first and then reads the page. A caller that already knows the
// count can go to fetch_buchungen_page and save that statement.
BookingPage fetch_buchungen(db::Connection& c, const std::filesystem::path& receipts_dir, const WhereFilter& filter, std::int64_t page, std::int64_t per_page) {
    const WhereClause where = build_indexed_where(filter);
    return fetch_buchungen_page(c, receipts_dir, filter, scalar(c, "SELECT COUNT(*) FROM buchungen WHERE " + where.text(), where.params).as_int(0), page,
                                per_page);
}

// The count is taken as given and only sets the number of pages, so it must come from the same
// filter. A page past the last one is not pulled back and gives no entries.
BookingPage fetch_buchungen_page(db::Connection& c, const std::filesystem::path& receipts_dir, const WhereFilter& filter, std::int64_t count, std::int64_t page,
                                 std::int64_t per_page) {
    const WhereClause where = build_indexed_where(filter);
    BookingPage result;
    // At least one booking per page, since the next step divides by it.
    per_page = std::max<std::int64_t>(per_page, 1);
    result.count = count;
    // Rounds up: 101 bookings at 50 a page give (101 + 49) / 50 = 3 pages. No bookings still make
    // one, empty page.
    result.pages = result.count == 0 ? 1 : (result.count + per_page - 1) / per_page;
    // Pages count from 1, and anything below that reads the first. Page 3 at 50 a page starts at
    // offset 100.
    const std::int64_t offset = (std::max<std::int64_t>(page, 1) - 1) * per_page;

    // These columns may be absent from the table, and naming an absent one would fail the whole
    // statement. The same flags guard the reads below, where the entry otherwise keeps its
    // default.
    const bool has_beleg = db::has_beleg_pfad_column(c), has_geschaeftlich = db::has_column(c, "geschaeftlich"),
               has_kommentar = db::has_column(c, "kommentar");
    std::string columns = "id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto";
    if (has_beleg) columns += ", beleg_pfad";
    if (has_geschaeftlich) columns += ", geschaeftlich";
    if (has_kommentar) columns += ", kommentar";
    // The owner is given as a column of the outer row instead of a placeholder. The column list
    // stands before the WHERE, so a placeholder in it would need its value ahead of the filter's.
    columns += ", " + transfer_condition_sql("buchungen.user_id") + " AS umbuchung";
    // A booking's konto may hold the IBAN or the name of an account, so both are compared. If
    // several accounts match, the lowest id wins; the currency below uses the same match and
    // order, so that both come from the same account.
    columns += ", (SELECT CASE WHEN k.name = '' THEN k.iban ELSE k.name END FROM konten AS k WHERE k.user_id = buchungen.user_id "
               "AND (k.iban = buchungen.konto OR k.name = buchungen.konto) ORDER BY k.id LIMIT 1) AS konto_name";
    columns += ", (SELECT k.waehrung FROM konten AS k WHERE k.user_id = buchungen.user_id "
               "AND (k.iban = buchungen.konto OR k.name = buchungen.konto) ORDER BY k.id LIMIT 1) AS waehrung";
    db::Params params = where.params;
    params.emplace_back(per_page);
    params.emplace_back(offset);
    // The id settles the order within a day. Without it, bookings of the same date could change
    // places between two statements and show up on two pages or on none.
    for (const auto& row : rows(c, "SELECT " + columns + " FROM buchungen WHERE " + where.text() + " ORDER BY datum DESC, id DESC LIMIT %s OFFSET %s",
                                params)) {
        BookingEntry entry;
        entry.id = row["id"].as_int();
        entry.datum = row["datum"].as_date();
        entry.art = row["art"].as_text();
        entry.beschreibung = row["beschreibung"].as_text();
        entry.soll = row["soll"].as_double(0.0);
        entry.haben = row["haben"].as_double(0.0);
        entry.kategorie = row["kategorie"].as_text();
        entry.kategorie2 = row["kategorie2"].as_text();
        entry.konto = row["konto"].as_text();
        // A konto text that matches none of the owner's accounts is shown as it stands in the
        // booking.
        entry.konto_name = row["konto_name"].is_null() ? entry.konto : row["konto_name"].as_text();
        entry.umbuchung = row["umbuchung"].as_int(0) != 0;
        if (!row["waehrung"].is_null()) entry.waehrung = row["waehrung"].as_text();
        if (has_beleg) {
            const std::string reference = row["beleg_pfad"].as_text();
            // The reference is passed on only if get_beleg_path finds something for it, so an
            // entry does not offer a receipt that cannot be resolved.
            if (!reference.empty() && get_beleg_path(receipts_dir, reference)) entry.beleg_pfad = reference;
        }
        if (has_geschaeftlich) entry.geschaeftlich = row["geschaeftlich"].as_int(0) != 0 ? 1 : 0;
        if (has_kommentar) entry.kommentar = row["kommentar"].as_text();
        result.entries.push_back(std::move(entry));
    }
    // The partners are read for the owner as a whole and not for the page, so this is done only
    // when the page shows a transfer and the filter names an owner.
    const bool any_transfer = std::any_of(result.entries.begin(), result.entries.end(), [](const BookingEntry& entry) { return entry.umbuchung; });
    if (any_transfer && filter.owner) {
        const auto partners = fetch_transfer_partners(c, *filter.owner);
        for (BookingEntry& entry : result.entries) {
            if (const auto found = partners.find(entry.id); found != partners.end()) entry.gegenbuchung = found->second;
        }
    }
    return result;
}

// Expenses and income of the business bookings per category, the greatest expenses first.
// Transfers are left out, as they would count as both expense and income without being either.
std::vector<BusinessCategory> fetch_business_summary(db::Connection& c, const std::optional<std::string>& owner, const std::optional<std::vector<int>>& year,
                                                     const std::optional<std::vector<int>>& month, const std::optional<std::string>& konto) {
    WhereFilter filter;
    filter.owner = owner;
    filter.year = year;
    filter.month = month;
    filter.konto = konto;
    filter.geschaeftlich = 1;
    filter.ohne_umbuchungen = true;
    const WhereClause where = build_indexed_where(filter);
    std::vector<BusinessCategory> result;
    for (const auto& row : rows(c, "SELECT kategorie, SUM(soll) AS ausgaben, SUM(haben) AS einnahmen, COUNT(*) AS anzahl FROM buchungen WHERE " +
                                    where.text() + " GROUP BY kategorie ORDER BY ausgaben DESC",
                                where.params)) {
        // Bookings without a category are listed as "Sonstiges", the name fetch_categories also
        // makes sure of. A sum over nothing but nulls becomes 0.
        result.push_back({row[0].is_null() ? std::string("Sonstiges") : row[0].as_text(), row[1].as_double(0.0), row[2].as_double(0.0), row[3].as_int()});
    }
    return result;
}

// Groups by the month's number alone, so with two years in the filter both Januaries add up in
// month 1. Months without a business booking are missing from the result and do not appear with
// zeros.
std::vector<BusinessMonth> fetch_business_monthly(db::Connection& c, const std::optional<std::string>& owner, const std::optional<std::vector<int>>& year,
                                                  const std::optional<std::string>& konto) {
    WhereFilter filter;
    filter.owner = owner;
    filter.year = year;
    filter.konto = konto;
    filter.geschaeftlich = 1;
    filter.ohne_umbuchungen = true;
    const WhereClause where = build_indexed_where(filter);
    std::vector<BusinessMonth> result;
    for (const auto& row : rows(c, "SELECT MONTH(datum) AS monat, SUM(soll) AS ausgaben, SUM(haben) AS einnahmen FROM buchungen WHERE " + where.text() +
                                    " GROUP BY monat ORDER BY monat",
                                where.params)) {
        result.push_back({static_cast<int>(row[0].as_int()), row[1].as_double(0.0), row[2].as_double(0.0)});
    }
    return result;
}

}  // namespace zentavo::services
