/*
 * Splits delimited text into rows of equal width, then tells from the cells alone which column
 * holds dates, amounts, IBANs or texts. The second step indexes each row by the first row's width,
 * so it needs the padding done by the first. Each column gets the first kind that fits, and the
 * verdict then depends on whether the amounts can be read in only one way.
 */
#include "importing/headerless_table.h"

#include <algorithm>
#include <cctype>

#include "importing/column_vocabulary.h"
#include "importing/csv_parser.h"
#include "importing/delimited_table.h"
#include "util/csv.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

using vocabulary::iban_pattern;
using vocabulary::is_amount_text;
using vocabulary::is_loose_amount_text;

// Spaces are removed and letters raised first, so an IBAN printed in groups of four still matches
// as a whole.
bool is_iban_text(std::string_view text) { return std::regex_match(util::remove_all(util::to_upper(util::strip(text)), " "), iban_pattern()); }

// Bytes from 0x80 up count as letters, so a text of umlauts alone qualifies; the cast keeps
// negative char values out of isalpha, where they are undefined.
bool has_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::vector<std::vector<std::string>> padded_records(std::string_view text, char separator) {
    util::CsvReader reader(text, separator);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::size_t width = 0;
    while (reader.next(record)) {
        if (blank_record(record)) continue;
        width = std::max(width, record.size());
        records.push_back(record);
    }
    // Short rows gain empty cells at the end, which lets a column be read by index in every row.
    for (auto& each : records) each.resize(width);
    return records;
}

std::pair<HeaderlessTable, HeaderlessColumns> headerless_columns(const std::vector<std::vector<std::string>>& records) {
    HeaderlessColumns found;
    if (records.empty()) return {HeaderlessTable::none, found};
    const std::size_t width = records.front().size();
    const auto every = [&](std::size_t column, auto test) {
        return std::all_of(records.begin(), records.end(), [&](const auto& record) { return test(util::strip(record[column])); });
    };
    const auto some = [&](std::size_t column, auto test) {
        return std::any_of(records.begin(), records.end(), [&](const auto& record) { return test(util::strip(record[column])); });
    };
    const auto filled = [](const std::string& cell) { return !cell.empty(); };
    std::optional<std::size_t> date;
    // Amounts without two decimals ("-85", "2100,5") count only where no column has amounts with
    // them: beside those, a column of whole numbers is a receipt or reference number.
    std::vector<std::size_t> loose_amounts;
    for (std::size_t column = 0; column < width; ++column) {
        if (every(column, [](const std::string& cell) { return BankCSVParser::parse_date(Cell{cell}).has_value(); })) {
            // The first date column wins; later ones are passed over and land in no other group.
            if (!date) date = column;
        } else if (some(column, filled) && every(column, [](const std::string& cell) { return cell.empty() || is_amount_text(cell); })) {
            found.amounts.push_back(column);
        } else if (some(column, filled) && every(column, [](const std::string& cell) { return cell.empty() || is_loose_amount_text(cell); })) {
            loose_amounts.push_back(column);
        } else if (some(column, filled) && every(column, [](const std::string& cell) { return cell.empty() || is_iban_text(cell); })) {
            // A single row cannot show repetition, so its IBAN counts as the other party's.
            const bool same_everywhere = records.size() > 1 && every(column, [&](const std::string& cell) { return cell == util::strip(records.front()[column]); });
            auto& slot = same_everywhere ? found.own_iban : found.other_iban;
            if (!slot) slot = column;
        } else if (some(column, has_letter)) {
            // A text that is the same in every row (the currency) describes no booking.
            const bool same_everywhere = records.size() > 1 && every(column, [&](const std::string& cell) { return cell == util::strip(records.front()[column]); });
            if (!same_everywhere) found.texts.push_back(column);
        }
    }
    // Without a date column the other findings carry no weight, and found.date keeps its default
    // 0.
    if (!date) return {HeaderlessTable::none, found};
    found.date = *date;
    if (found.amounts.empty()) found.amounts = loose_amounts;
    const auto amount = [](const std::string& cell) { return BankCSVParser::parse_amount(Cell{cell}) != 0.0; };
    bool certain = !found.texts.empty();
    if (found.amounts.size() == 1) {
        certain = certain && every(found.amounts[0], filled);
    } else if (found.amounts.size() == 2) {
        // Each row must fill debit or credit, but not both with nonzero values: "12,50" beside ""
        // or "0,00" passes, "12,50" beside "3,00" makes the whole table doubtful.
        for (const auto& record : records) {
            const std::string debit = util::strip(record[found.amounts[0]]);
            const std::string credit = util::strip(record[found.amounts[1]]);
            certain = certain && (!debit.empty() || !credit.empty()) && !(amount(debit) && amount(credit));
        }
    } else {
        // No amount column, or three and more, leaves open which one to book from.
        certain = false;
    }
    return {certain ? HeaderlessTable::readable : HeaderlessTable::doubtful, found};
}

}  // namespace zentavo::importing
