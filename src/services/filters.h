#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"
#include "util/dates.h"

// The filter model shared by every booking list, summary, chart, budget and calendar.
namespace zentavo::services {

// Request arguments by name (repeatable), as the routes hand them over.
using Arguments = std::multimap<std::string, std::string, std::less<>>;

// The year argument that asks for every year.
inline constexpr std::string_view ALL_YEARS = "alle";

struct FilterParams {
    std::string year;
    std::vector<std::string> month;
    std::string konto;
    std::string kategorie_filter;
    std::string kategorie2_filter;
    std::string beschreibung_filter;
    std::string betrag_min;
    std::string betrag_max;
    std::int64_t page = 1;
    std::vector<std::string> exclude_kat;
    std::vector<std::string> exclude_kat2;
    std::vector<std::string> exclude_beschr;
    bool umbuchungen = false;  // "Umbuchungen einbeziehen": transfers between own accounts count
};

// Reads the filter arguments; `today` gives the default year and month.
FilterParams parse_filter_params(const Arguments& arguments, const util::Date& today);

// Filter values of build_where; every member but the owner may be absent (no condition).
struct WhereFilter {
    std::optional<std::string> owner;
    std::optional<std::vector<int>> year;
    std::optional<std::vector<int>> month;
    // An account by identity or display name: matches its bookings whichever of both they store.
    std::optional<std::string> konto;
    std::optional<std::string> kategorie_filter;
    std::optional<std::string> kategorie2_filter;
    std::optional<std::string> beschreibung_filter;
    std::optional<std::vector<std::string>> exclude_kat;
    std::optional<std::vector<std::string>> exclude_kat2;
    std::optional<std::vector<std::string>> exclude_beschr;
    std::optional<double> betrag_min;  // absolute amounts
    std::optional<double> betrag_max;
    std::optional<std::int64_t> geschaeftlich;
    std::optional<std::string> datum;
    // Leaves out transfers between the owner's own accounts (a counter IBAN that is one of them).
    bool ohne_umbuchungen = false;
    // Leaves out the bookings of accounts in another currency than the euro, for euro figures.
    bool nur_euro = false;
    // A period of days, both ends included (ISO dates; a text that is none is no condition).
    std::optional<std::string> von;
    std::optional<std::string> bis;
};

struct WhereClause {
    std::vector<std::string> conditions;  // never empty: the owner comes first
    std::vector<db::Value> params;        // in the order of the placeholders

    // "cond AND cond AND …", for "WHERE " + text().
    std::string text() const;
};

WhereClause build_where(const WhereFilter& filter);

// build_where's clause narrowed by the range of `datum` that its year, month and day conditions
// imply, so that queries walk the owner/date index instead of testing every booking of the
// owner. Selects exactly the same bookings.
WhereClause build_indexed_where(const WhereFilter& filter);

// The date conditions of a filter (year, month, day), for callers that read each booking's date
// themselves as strftime('%Y-%m-%d') reads it (db::DateReader): the same test as build_where's.
struct DateTest {
    std::vector<std::string> years;   // "2025"; none: any year
    std::vector<std::string> months;  // "03"; none: any month
    std::optional<std::string> day;   // "2025-03-15"

    bool any() const { return !years.empty() || !months.empty() || day.has_value(); }
    // `read`: the booking's date as strftime('%Y-%m-%d') gives it, none where SQLite reads no date.
    bool matches(const std::optional<std::string>& read) const;
};
DateTest date_test(const WhereFilter& filter);

// build_indexed_where without the date conditions, which call a date function per booking: for
// callers that test each booking with date_test(). The range of dates stays.
WhereClause build_range_where(const WhereFilter& filter);

// The filter set of a page as build_where values (empty texts and lists become absent).
WhereFilter where_filter(const FilterParams& params, const std::optional<std::string>& owner);

// Amount text of forms, filters and re-imported files, with its sign: "1.234,56" -> 1234.56,
// "12.50" -> 12.5 (a point before one or two last digits is the decimal mark), "1.234" -> 1234,
// "-3,00" -> -3. Throws std::invalid_argument for a text that is no number.
double parse_signed_amount(std::string_view text);
// The same without the throw: nullopt for a text that is no number.
std::optional<double> read_signed_amount(std::string_view text);
// The same as an absolute value, as forms and filters take it.
double parse_amount(std::string_view text);

}  // namespace zentavo::services
