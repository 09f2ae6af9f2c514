// The small functions every reader of bank files shares.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <cmath>
#include <cstdlib>

#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "util/crypto.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/env.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

using util::xlsx::cell_text;

// Text form of a cell value as the primitives see it.
std::string value_text(const Cell& value) {
    // A flag gets its word here before cell_text sees it. norm_text drops false earlier and so
    // meets just "True", while read_amount turns either word into 0.0, as neither is a number.
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
    return cell_text(value);
}

// Compares byte by byte, so the size check up front keeps the index inside both texts. The cast
// matters: std::tolower is undefined for the negative values a plain char may hold for UTF-8
// bytes.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// A decimal number with a point, optional leading "+"/"-" and exponent; nothing else.
std::optional<double> read_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, digits = true;
    }
    // At least one digit must stand before or after the point: "5." and ".5" pass, while "+", "."
    // and ".e3" do not.
    if (!digits) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        bool exponent = false;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, exponent = true;
        // An "e" without digits ("1e", "1e+") makes the whole text no number rather than 1.
        if (!exponent) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // A view need not end in a null, which strtod relies on. The checks above come first because
    // strtod on its own would also take "inf", "nan" and hexadecimal, and would stop silently at
    // trailing letters.
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Well-formed text can still overflow: "1e999" becomes infinity and is refused here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string tr_konto() { return util::env_value("ZENTAVO_TR_KONTO").value_or("Trade Republic"); }
std::string default_revolut_konto() { return util::env_value("ZENTAVO_REVOLUT_KONTO").value_or("Revolut"); }

// Empty text stands for no value, and "nan" in any casing counts as such. The test looks at the
// stripped text, so " NaN " comes back empty too.
std::string norm_text(std::string_view value) {
    const std::string_view stripped = util::strip_view(value);
    if (stripped.empty() || equals_ignoring_case(stripped, "nan")) return {};
    return util::collapse_whitespace(stripped);
}

std::string norm_text(const Cell& value) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    // A numeric zero counts as an empty cell, as does a false flag below. The overload for text,
    // by contrast, keeps "0".
    if (const auto* number = std::get_if<double>(&value); number && *number == 0.0) return {};
    if (const auto* flag = std::get_if<bool>(&value); flag && !*flag) return {};
    return norm_text(value_text(value));
}

std::string norm_fg_kategorie(std::string_view name) {
    if (name.empty()) return {};
    if (name == "Mobilitaet") return "Mobilität";
    return std::string(name);
}

namespace {

// The banks' own spelling of an amount ("-1.234,56", "12,00"): digits grouped by points, a
// comma and one or two decimals. Read as the general path below reads it (points left out, the
// comma a decimal point), without its copies of the text; none for any other spelling.
std::optional<double> plain_german_amount(std::string_view text) {
    std::array<char, 48> number{};
    std::size_t length = 0;
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    bool digit = false;
    for (; i < text.size() && text[i] != ','; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Room for this digit, the point and two decimals is kept, so the writes after the
            // loop need no check. The longest accepted whole part has 45 digits, which with ",99"
            // fills the 48 characters exactly.
            if (length + 4 > number.size()) return std::nullopt;
            number[length++] = c;
            digit = true;
        } else if (c != '.') {
            return std::nullopt;
        }
    }
    // Without a comma there are zero decimals, so "1.234" is left to the general path. In
    // "-1.234,56" two characters follow the comma, the buffer becomes "1234.56" and the result is
    // -1234.56.
    const std::size_t decimals = i < text.size() ? text.size() - i - 1 : 0;
    if (!digit || decimals < 1 || decimals > 2) return std::nullopt;
    number[length++] = '.';
    for (++i; i < text.size(); ++i) {
        // The count above was of characters, not digits, so "1,2-" gets this far and is turned
        // down here.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        number[length++] = text[i];
    }
    const std::optional<double> read = read_decimal(std::string_view(number.data(), length));
    if (!read) return std::nullopt;
    return negative ? -*read : *read;
}

}  // namespace

// Text that cannot be read gives 0.0, the same as a real zero, so a caller cannot tell the two
// apart. The order matters: blanks and currency signs go first, then the sign, then the
// separators.
double read_amount(std::string_view value) {
    if (const std::optional<double> plain = plain_german_amount(util::strip_view(value))) return *plain;
    std::string text = util::remove_all(util::remove_all(util::strip(value), " "), "€");
    // Exports put no-break spaces before the currency sign, write the euro sign as "¤" (a
    // Latin-1 file that meant Latin-9) or spell the currency out.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        for (const char* noise : {"\u00A0", "\u202F", "\u2009", "\u00A4"}) text = util::remove_all(text, noise);
    }
    if (text.find("EUR") != std::string::npos) text = util::remove_all(text, "EUR");
    if (text.empty() || text == "nan" || text == "None" || text == "-") return 0.0;
    // The sign is noted before the next lines cut it off. An opening bracket means negative, as in
    // bookkeeping: "(12,50)" becomes "12,50" and then -12.5.
    const bool negative = text[0] == '-' || text[0] == '(';
    const auto first = text.find_first_not_of("-(");
    text = first == std::string::npos ? std::string() : text.substr(first);
    while (!text.empty() && text.back() == ')') text.pop_back();

    const auto last_comma = text.rfind(',');
    const auto last_point = text.rfind('.');
    if (last_comma != std::string::npos && last_point != std::string::npos) {
        // With both separators present, the later one is the decimal mark: "1.234,56 EUR" and
        // "1,234.56" both give 1234.56.
        if (last_comma > last_point) {
            text = util::remove_all(text, ".");
            // The comma is looked up again because removing the points has shifted it.
            text[text.rfind(',')] = '.';
        } else {
            text = util::remove_all(text, ",");
        }
    } else if (last_comma != std::string::npos) {
        const auto first_comma = text.find(',');
        // A lone comma is a decimal mark when at most two characters follow it: "12,5" is 12.5,
        // but "1,234" is 1234 and "1,234,567" is 1234567.
        if (first_comma == last_comma && text.size() - last_comma - 1 <= 2) {
            text[last_comma] = '.';
        } else {
            text = util::remove_all(text, ",");
        }
    }
    const auto number = read_decimal(text);
    if (!number) return 0.0;
    return negative ? -*number : *number;
}

double read_amount(const Cell& value) {
    if (std::holds_alternative<std::monostate>(value)) return 0.0;
    if (const auto* number = std::get_if<double>(&value)) return std::isfinite(*number) ? *number : 0.0;
    return read_amount(value_text(value));
}

std::optional<util::Date> read_date(std::string_view value) {
    std::string_view text = util::strip_view(value);
    while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    if (text.empty() || text == "nan" || text == "None") return std::nullopt;
    static constexpr std::string_view FORMATS[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%S.%f", "%d.%m.%Y", "%Y-%m-%d",
                                                   "%d/%m/%Y",          "%d/%m/%y",             "%d.%m.%y"};
    // The first format that fits wins. Slashed dates put the day before the month, so "03/04/2024"
    // is 3 April.
    for (const std::string_view format : FORMATS) {
        if (auto parsed = strptime_exact(text, format)) return parsed->date;
    }
    // A timestamp that no format takes, such as "2024-03-08T14:03:44+01:00", is still read by its
    // first ten characters. The day stays as written, with no shift for the zone.
    if (text.find('T') != std::string::npos && text.size() >= 10) {
        if (auto parsed = strptime_exact(text.substr(0, 10), "%Y-%m-%d")) return parsed->date;
    }
    return std::nullopt;
}

std::optional<util::Date> read_date(const Cell& value) {
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    if (const auto* stamp = std::get_if<util::DateTime>(&value)) return stamp->date;
    return read_date(value_text(value));
}

std::string hash_amount(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) return fmt::format("{:.2f}", value);
    return std::string(buffer, end);
}

// The order, number and spelling of the parts make up the key; changing them gives a known booking
// a new key. An empty text or a zero number adds nothing but still gets its separator, so "a", "",
// 0.0, "b" joins to "a|||b".
std::string sha256_of(std::initializer_list<HashPart> parts) {
    const TimedPhase hashing(ImportPhase::hash);
    std::string joined;
    joined.reserve(256);
    bool first = true;
    for (const HashPart& part : parts) {
        if (!first) joined += '|';
        first = false;
        if (const auto* text = std::get_if<std::string_view>(&part)) {
            joined += util::strip_view(*text);
        } else if (const auto* number = std::get_if<double>(&part)) {
            if (*number != 0.0) joined += fmt::format("{}", *number);
        } else if (const auto* date = std::get_if<util::Date>(&part)) {
            joined += util::format_date(*date);
        }
    }
    return util::sha256_hex(joined);
}

void refuse_overlong_lines(std::string_view text) {
    if (util::has_line_longer_than(text, util::MAX_RECORD_BYTES)) throw ImportError(util::record_too_long_message(util::MAX_RECORD_BYTES));
}

std::string read_bank_text(const std::filesystem::path& path) {
    const TimedPhase decoding(ImportPhase::decode);
    std::string text = util::read_utf8_or_latin1(path);
    // The check runs on the decoded text and before a parser sees it, so one overlong line refuses
    // the whole file instead of dropping a row.
    refuse_overlong_lines(text);
    return text;
}

}  // namespace zentavo::importing
