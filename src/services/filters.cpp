/*
 * Turns the filter arguments of a request into the conditions of an SQL statement. The path runs
 * from raw argument texts to FilterParams, where defaults are filled in, then to the typed
 * WhereFilter, where an empty text becomes an absent member, and ends in a WhereClause whose
 * placeholders and values grow in step. The three clause builders share one core and differ in how
 * they treat dates: exact tests with strftime(), a plain text range of `datum`, or both. A clause
 * with the range alone selects too much, so its caller must still test the booking dates with
 * DateTest, which mirrors the SQL. Amount bounds pass through the same reader that parses German
 * and plain decimal amounts elsewhere.
 */
#include "services/filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "services/accounts.h"
#include "util/dates.h"
#include "util/german.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

// An empty text counts as no digits, so a missing argument falls through to its default. The
// character is taken as unsigned because std::isdigit is undefined for negative values, which
// UTF-8 bytes can have in a plain char.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Equal keys of a multimap keep their insertion order, so the values come back in the order in
// which they were put in.
std::vector<std::string> all_values(const Arguments& arguments, std::string_view name) {
    std::vector<std::string> values;
    const auto [first, last] = arguments.equal_range(name);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
}

// An absent name gives the empty text, which where_filter later turns into no condition.
std::string first_value(const Arguments& arguments, std::string_view name) {
    const auto found = arguments.find(name);
    return found == arguments.end() ? std::string() : found->second;
}

// A whole number in a year or month text; nullopt when the text is none.
std::optional<int> whole_number(std::string_view value) {
    // std::from_chars skips no blanks and takes no plus sign, so both are removed first. The
    // number must fill the whole rest: "2025" is read, while "2025a", "alle" and a value too large
    // for int give nullopt.
    const std::string text = util::trim(value);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// A bound that is empty or unreadable drops the condition instead of failing the request. The sign
// is dropped because the bounds are compared with ABS(betrag): "-50" becomes 50.
std::optional<double> amount_bound(std::string_view text) {
    if (text.empty()) return std::nullopt;
    try {
        return std::fabs(parse_amount(text));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// The whole numbers among `texts`; none when there are none.
std::optional<std::vector<int>> whole_numbers(const std::vector<std::string>& texts) {
    // Unreadable texts are skipped singly. An empty list becomes nullopt, so that it reads as no
    // condition.
    std::vector<int> numbers;
    for (const std::string& text : texts) {
        if (auto number = whole_number(text)) numbers.push_back(*number);
    }
    if (numbers.empty()) return std::nullopt;
    return numbers;
}

// A count of 3 gives "%s, %s, %s". A count of 0 gives the empty text, so callers test for an empty
// list before they build an IN.
std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "%s" : ", %s";
    return text;
}

// The LIKE pattern that finds the text anywhere in a column.
std::string wrapped(const std::string& text) { return "%" + text + "%"; }

std::string iso(const util::Date& date) { return util::format_date(date); }

// The text range [from, to) of `datum` that holds every booking the date conditions can select.
// Dates are stored as ISO texts, which sort like the dates they name, and strftime() only reads
// valid dates; values outside the four-digit years or the twelve months give no range.
std::optional<std::pair<std::string, std::string>> date_range(const WhereFilter& filter) {
    using namespace std::chrono;
    // A day takes precedence over year and month. The range is half open and the end is counted in
    // calendar days, so a month's last day works too: 2025-01-31 gives from 2025-01-31 up to, but
    // without, 2025-02-01.
    if (filter.datum) {
        const auto day = util::parse_iso_date(util::trim(*filter.datum));
        if (!day) return std::nullopt;
        return std::pair{iso(*day), iso(util::Date{sys_days{*day} + days{1}})};
    }
    const std::vector<int> years = filter.year.value_or(std::vector<int>{});
    // Months without a year lie scattered over the years and form no single range.
    if (years.empty()) return std::nullopt;
    const auto [first_year, last_year] = std::minmax_element(years.begin(), years.end());
    // The end may fall into the year after the last one, so 9998 is the highest year whose end
    // still has four digits. A five-digit "10000-01-01" would sort before "9999-12-31" as text.
    if (*first_year < 1000 || *last_year > 9998) return std::nullopt;
    long long first_month = 1, last_month = 12;
    const std::vector<int> month_numbers = filter.month.value_or(std::vector<int>{});
    // The range reaches from the lowest month of the first year to the highest month of the last.
    // Years 2023 and 2025 with months 3 and 5 give 2023-03-01 up to 2025-06-01, which also holds
    // April and the whole of 2024; the exact date test has to remove those. A month outside 1 to
    // 12 leaves the full years as the range.
    if (!month_numbers.empty()) {
        const auto [low, high] = std::minmax_element(month_numbers.begin(), month_numbers.end());
        if (*low >= 1 && *high <= 12) {
            first_month = *low;
            last_month = *high;
        }
    }
    const year_month from{year{static_cast<int>(*first_year)}, month{static_cast<unsigned>(first_month)}};
    // Adding one month rolls over the year: 2025-12 becomes 2026-01. No month length has to be
    // known this way.
    const year_month to = year_month{year{static_cast<int>(*last_year)}, month{static_cast<unsigned>(last_month)}} + months{1};
    return std::pair{iso(from / 1), iso(to / 1)};
}

// All twelve months ticked. Where a year or day condition holds, strftime() read the date, so
// its month is one of the twelve: the month condition would select every booking again.
bool every_month(const WhereFilter& filter) {
    // Searches for the twelve numbers one by one, so duplicates, order and stray values in the
    // list do not matter.
    const std::vector<int> months = filter.month.value_or(std::vector<int>{});
    for (int month = 1; month <= 12; ++month) {
        if (std::find(months.begin(), months.end(), month) == months.end()) return false;
    }
    return true;
}

// Without this an empty form field would become a comparison with the empty text, such as konto =
// '', instead of no condition.
template <class T>
std::optional<T> unless_empty(const T& value) {
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

// The result still holds texts, so that a page can show the filters as they were entered;
// where_filter does the conversion.
FilterParams parse_filter_params(const Arguments& arguments, const util::Date& today) {
    FilterParams params;
    const std::string year = first_value(arguments, "year");
    // "alle": every year (no year condition); anything else that is no year: the current one.
    params.year = all_digits(year) || year == ALL_YEARS ? year : std::to_string(static_cast<int>(today.year()));
    for (const std::string& month : all_values(arguments, "month")) {
        // At most two digits get through, so std::stoi cannot overflow. "3" and "03" are both kept
        // as written, "0" and "13" are dropped.
        if (!all_digits(month) || month.size() > 2) continue;
        const int number = std::stoi(month);
        if (number >= 1 && number <= 12) params.month.push_back(month);
    }
    // This default applies whatever the year is: a request for the year 2024 without a month, made
    // in June, shows June 2024.
    if (params.month.empty()) params.month.push_back(std::to_string(static_cast<unsigned>(today.month())));
    params.konto = first_value(arguments, "konto");
    params.kategorie_filter = first_value(arguments, "kategorie_filter");
    params.kategorie2_filter = first_value(arguments, "kategorie2_filter");
    params.beschreibung_filter = first_value(arguments, "beschreibung_filter");
    params.betrag_min = first_value(arguments, "betrag_min");
    params.betrag_max = first_value(arguments, "betrag_max");
    // A page that is no whole number shows the first page instead of failing the request.
    const std::string page = util::trim(first_value(arguments, "page"));
    // A text that is no number, has trailing characters or overflows gives page 1, and the
    // std::max below raises 0 and negative numbers to 1.
    long long number = 1;
    if (!page.empty()) {
        const auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), number);
        if (ec != std::errc() || end != page.data() + page.size()) number = 1;
    }
    params.page = std::max<long long>(number, 1);
    params.exclude_kat = all_values(arguments, "exclude_kat");
    params.exclude_kat2 = all_values(arguments, "exclude_kat2");
    params.exclude_beschr = all_values(arguments, "exclude_beschr");
    params.umbuchungen = first_value(arguments, "umbuchungen") == "1";
    return params;
}

std::string WhereClause::text() const {
    std::string joined;
    for (const std::string& condition : conditions) joined += (joined.empty() ? "" : " AND ") + condition;
    return joined;
}

// The values are written as strftime() prints them, because both the SQL and DateTest::matches
// compare texts: month 3 becomes "03". The day is not parsed here, so a text that is no date stays
// a condition that no booking meets.
DateTest date_test(const WhereFilter& filter) {
    DateTest test;
    if (filter.datum) test.day = util::trim(*filter.datum);
    for (const int number : filter.year.value_or(std::vector<int>{})) test.years.push_back(std::to_string(number));
    // The twelve months are left out only beside a year or a day. On their own they still exclude
    // bookings whose date SQLite cannot read, so there the condition stays.
    if (!(every_month(filter) && (!test.years.empty() || filter.datum))) {
        for (const int number : filter.month.value_or(std::vector<int>{})) test.months.push_back(fmt::format("{:02d}", number));
    }
    return test;
}

// An unread date passes only when there is no condition at all. Otherwise it fails, as a
// comparison with NULL does in a WHERE.
bool DateTest::matches(const std::optional<std::string>& read) const {
    if (!any()) return true;
    if (!read) return false;
    const auto holds = [](const std::vector<std::string>& values, std::string_view value) {
        return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
    };
    // In "2025-03-15" the year is the four characters from position 0 and the month the two from
    // position 5. An empty list of years or months accepts any value.
    return (!day || *read == *day) && holds(years, std::string_view(*read).substr(0, 4)) && holds(months, std::string_view(*read).substr(5, 2));
}

namespace {

// Conditions and values are appended together through `add`, which keeps the values in placeholder
// order. `date_conditions` governs year, month and day; the period from `von` to `bis` is added
// either way.
WhereClause build_where_with(const WhereFilter& filter, bool date_conditions) {
    WhereClause where;
    const auto add = [&](std::string condition, std::vector<db::Value> values) {
        where.conditions.push_back(std::move(condition));
        for (auto& value : values) where.params.push_back(std::move(value));
    };
    add("user_id = %s", {filter.owner});
    if (date_conditions) {
        const DateTest dates = date_test(filter);
        if (dates.day) add("strftime('%Y-%m-%d', datum) = %s", {*dates.day});
        const std::vector<db::Value> years(dates.years.begin(), dates.years.end());
        if (years.size() == 1) add("strftime('%Y', datum) = %s", years);
        if (years.size() > 1) add("strftime('%Y', datum) IN (" + placeholders(years.size()) + ")", years);
        const std::vector<db::Value> months(dates.months.begin(), dates.months.end());
        if (!months.empty()) add("strftime('%m', datum) IN (" + placeholders(months.size()) + ")", months);
    }

    if (const auto from = filter.von ? util::parse_iso_date(util::trim(*filter.von)) : std::nullopt) add("datum >= %s", {iso(*from)});
    // The end day is included by comparing with the day after it: a `bis` of 2025-03-31 becomes
    // datum < '2025-04-01'.
    if (const auto to = filter.bis ? util::parse_iso_date(util::trim(*filter.bis)) : std::nullopt) {
        add("datum < %s", {iso(util::Date{std::chrono::sys_days{*to} + std::chrono::days{1}})});
    }
    // Bookings may store either the IBAN or the name of an account, so the subquery collects both
    // for the account that the given text matches. With an account "Giro" whose IBAN is "DE12",
    // either text finds the bookings of both kinds. The first comparison also finds bookings whose
    // `konto` has no row in konten. The seven values must follow the order of the placeholders.
    if (filter.konto) {
        const std::string& konto = *filter.konto;
        add("(konto = %s OR konto IN (SELECT iban FROM konten WHERE user_id = %s AND iban <> '' AND (iban = %s OR name = %s) "
            "UNION SELECT name FROM konten WHERE user_id = %s AND name <> '' AND (iban = %s OR name = %s)))",
            {konto, filter.owner, konto, konto, filter.owner, konto, konto});
    }
    if (filter.kategorie_filter) add("kategorie = %s", {*filter.kategorie_filter});
    if (filter.kategorie2_filter) add("kategorie2 LIKE %s", {wrapped(*filter.kategorie2_filter)});
    if (filter.beschreibung_filter) add("beschreibung LIKE %s", {wrapped(*filter.beschreibung_filter)});
    if (filter.geschaeftlich) add("geschaeftlich = %s", {*filter.geschaeftlich});
    if (filter.betrag_min) add("ABS(betrag) >= %s", {std::fabs(*filter.betrag_min)});
    if (filter.betrag_max) add("ABS(betrag) <= %s", {std::fabs(*filter.betrag_max)});
    // NULL NOT IN (...) is NULL and would drop the row, so bookings without a category are let
    // through explicitly.
    if (filter.exclude_kat && !filter.exclude_kat->empty()) {
        std::vector<db::Value> values(filter.exclude_kat->begin(), filter.exclude_kat->end());
        add("(kategorie IS NULL OR kategorie NOT IN (" + placeholders(values.size()) + "))", values);
    }
    // LIKE takes one pattern, hence one condition for each excluded text. Bookings without a
    // subcategory stay, for the same reason as above.
    for (const std::string& excluded : filter.exclude_kat2.value_or(std::vector<std::string>{})) {
        add("(kategorie2 IS NULL OR kategorie2 NOT LIKE %s)", {wrapped(excluded)});
    }
    for (const std::string& excluded : filter.exclude_beschr.value_or(std::vector<std::string>{})) {
        add("beschreibung NOT LIKE %s", {wrapped(excluded)});
    }
    // IFNULL keeps a booking without an account from dropping out through a NULL comparison. The
    // owner is bound twice, once for each placeholder in the inserted SQL.
    if (filter.nur_euro) add("IFNULL(konto, '') NOT IN (" + foreign_account_texts_sql("%s") + ")", {filter.owner, filter.owner});
    if (filter.ohne_umbuchungen) add("NOT " + transfer_condition_sql("%s"), {filter.owner, filter.owner});
    return where;
}

// The bare comparison of `datum` can use an index, which a condition on strftime() of the column
// cannot. Year 2025 with month 3 adds datum >= '2025-03-01' and datum < '2025-04-01'. Without a
// range the clause comes back unchanged.
WhereClause with_date_range(WhereClause where, const WhereFilter& filter) {
    if (const auto range = date_range(filter)) {
        where.conditions.emplace_back("datum >= %s");
        where.params.emplace_back(range->first);
        where.conditions.emplace_back("datum < %s");
        where.params.emplace_back(range->second);
    }
    return where;
}

}  // namespace

WhereClause build_where(const WhereFilter& filter) { return build_where_with(filter, true); }

WhereClause build_indexed_where(const WhereFilter& filter) { return with_date_range(build_where_with(filter, true), filter); }

// Callers must pass the rows on to DateTest::matches, as the range alone may hold bookings between
// the chosen years or months.
WhereClause build_range_where(const WhereFilter& filter) { return with_date_range(build_where_with(filter, false), filter); }

// "alle" is no whole number, so the year becomes absent and bookings of any year match.
// `umbuchungen` says to include transfers, while the filter's flag says to leave them out, hence
// the negation.
WhereFilter where_filter(const FilterParams& params, const std::optional<std::string>& owner) {
    WhereFilter filter;
    filter.owner = owner;
    filter.year = whole_numbers({params.year});
    filter.month = whole_numbers(params.month);
    filter.konto = unless_empty(params.konto);
    filter.kategorie_filter = unless_empty(params.kategorie_filter);
    filter.kategorie2_filter = unless_empty(params.kategorie2_filter);
    filter.beschreibung_filter = unless_empty(params.beschreibung_filter);
    filter.exclude_kat = unless_empty(params.exclude_kat);
    filter.exclude_kat2 = unless_empty(params.exclude_kat2);
    filter.exclude_beschr = unless_empty(params.exclude_beschr);
    filter.betrag_min = amount_bound(params.betrag_min);
    filter.betrag_max = amount_bound(params.betrag_max);
    filter.ohne_umbuchungen = !params.umbuchungen;
    return filter;
}

double parse_signed_amount(std::string_view input) {
    const std::optional<double> value = read_signed_amount(input);
    if (!value) throw std::invalid_argument(fmt::format("Ungültiger Betrag: '{}'", input));
    return *value;
}

std::optional<double> read_signed_amount(std::string_view input) {
    // Pages show amounts with the real minus sign; a value copied from them reads back.
    std::string text = util::replace_all(util::trim(input), util::MINUS_SIGN, "-");
    // With a comma present, points are grouping marks: "1.234,56" becomes "1234.56".
    if (text.find(',') != std::string::npos) {
        text = util::replace_all(util::remove_all(text, "."), ",", ".");
    } else if (text.find('.') != std::string::npos) {
        // Without a comma the last point decides. More than two characters after it make the
        // points grouping marks, so "1.234.567" becomes 1234567, while "12.50" keeps its decimal
        // point. "1.234.56" keeps both points and is refused below.
        const std::size_t last = text.rfind('.');
        if (text.size() - last - 1 > 2) text = util::remove_all(text, ".");
    }
    // A decimal number as float() reads it: optional sign, digits with one point, exponent.
    std::string_view number = text;
    if (!number.empty() && (number.front() == '+')) number.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must fill the whole text. The finite test is needed because std::from_chars also
    // reads "inf" and "nan".
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Drops the sign, so "-3,00" gives 3, and passes on the exception for a text that is no number.
double parse_amount(std::string_view text) { return std::fabs(parse_signed_amount(text)); }

}  // namespace zentavo::services
