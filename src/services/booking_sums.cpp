#include "services/booking_sums.h"

#include <fmt/format.h>

#include <set>

#include "services/accounts.h"

namespace zentavo::services {

namespace {

constexpr double MICRO = 1000000.0;

// A booking's amount as the kept sums hold it; the same text as the triggers'.
std::string micro(std::string_view column) { return fmt::format("CAST(ROUND(IFNULL({}, 0) * 1000000) AS INTEGER)", column); }

// The kept columns of every group, summed from the bookings themselves.
std::string grouped_from_bookings() {
    return "SELECT user_id, strftime('%%Y-%%m-01', datum) AS monat, kategorie, kategorie2, konto, COUNT(*) AS anzahl, SUM(" + micro("haben") +
           ") AS haben_mikro, SUM(" + micro("soll") + ") AS soll_mikro, SUM(CASE WHEN haben IS NOT NULL AND soll IS NOT NULL THEN " + micro("haben") + " - " +
           micro("soll") + " ELSE 0 END) AS saldo_mikro FROM buchungen GROUP BY 1, 2, 3, 4, 5";
}

const char* const KEPT_COLUMNS = "user_id, monat, kategorie, kategorie2, konto, anzahl, haben_mikro, soll_mikro, saldo_mikro";

std::string text_or_dash(const db::Value& value) { return value.is_null() ? "–" : value.as_text(); }

}  // namespace

LedgerTotals kept_ledger_totals(db::Connection& c, const std::optional<std::string>& owner) {
    auto [any, params] = investment_condition(c);
    const std::string investment = any.empty() ? "0" : "CASE WHEN " + any + " THEN soll_mikro ELSE 0 END";
    params.insert(params.begin(), {owner, owner});
    params.push_back(owner);
    // The balance is a euro figure: the groups of accounts in another currency stay out of it.
    const auto row = c.execute("SELECT SUM(anzahl), SUM(CASE WHEN konto IN (" + foreign_account_texts_sql("%s") +
                                   ") THEN 0 ELSE haben_mikro - soll_mikro END), SUM(" + investment + ") FROM buchung_summen WHERE user_id = %s",
                               params)
                         .fetchone();
    return {(*row)[0].as_int(0), static_cast<double>((*row)[1].as_int(0)) / MICRO, static_cast<double>((*row)[2].as_int(0)) / MICRO};
}

std::vector<std::string> kept_years(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> years;
    for (const auto& row : c.execute("SELECT DISTINCT CAST(substr(monat, 1, 4) AS INTEGER) AS jahr FROM buchung_summen "
                                     "WHERE user_id = %s AND monat IS NOT NULL ORDER BY jahr DESC",
                                     {owner})
                               .fetchall()) {
        years.push_back(row[0].as_text());
    }
    return years;
}

std::vector<std::string> kept_subcategories(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> names;
    for (const auto& row : c.execute("SELECT DISTINCT kategorie2 FROM buchung_summen WHERE user_id = %s AND kategorie2 IS NOT NULL AND kategorie2 <> '' "
                                     "ORDER BY kategorie2",
                                     {owner})
                               .fetchall()) {
        names.push_back(row[0].as_text());
    }
    return names;
}

std::vector<std::string> booking_sums_differences(db::Connection& c) {
    const std::string expected = grouped_from_bookings();
    const std::string kept = fmt::format("SELECT {} FROM buchung_summen", KEPT_COLUMNS);
    std::set<std::string> lines;
    // Both directions: a group the bookings have and the table lacks (or holds otherwise), and
    // a group the table holds that the bookings do not give; a group held otherwise is both.
    for (const auto& row : c.execute("SELECT * FROM (" + expected + " EXCEPT " + kept + ") UNION ALL SELECT * FROM (" + kept + " EXCEPT " + expected + ")")
                               .fetchall()) {
        lines.insert(fmt::format("{} | {} | {} | {} | {}", text_or_dash(row[0]), text_or_dash(row[1]), text_or_dash(row[2]), text_or_dash(row[3]),
                                    text_or_dash(row[4])));
    }
    return {lines.begin(), lines.end()};
}

std::vector<std::string> rebuild_booking_sums(db::Connection& c) {
    std::vector<std::string> wrong = booking_sums_differences(c);
    c.execute("DELETE FROM buchung_summen");
    c.execute(fmt::format("INSERT INTO buchung_summen ({}) {}", KEPT_COLUMNS, grouped_from_bookings()));
    return wrong;
}

}  // namespace zentavo::services
