// Delimited text of any shape through the CSV reader, the table reader, the column vocabulary
// and the primitives; any bytes through the test of what a file is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "importing/column_vocabulary.h"
#include "importing/csv_parser.h"
#include "importing/file_kinds.h"
#include "importing/format_parsers.h"
#include "util/csv.h"
#include "util/encoding.h"

// Runs one input through the CSV code and discards every result; the loop and the calls only have
// to return. Nothing is caught here, so an exception ends the run as a finding. The raw bytes go
// to the functions that work out or convert an encoding and to the check for non-bank files, while
// the rest get a copy from which invalid UTF-8 was dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = zentavo::util::utf8_drop_invalid(bytes);
    for (const char delimiter : {';', ',', '\t'}) {
        zentavo::util::CsvReader reader(text, delimiter);
        std::vector<std::string> fields;
        // The body is empty because next() does the parsing; a reader that stopped advancing would
        // show up as a hang.
        while (reader.next(fields)) {
        }
    }
    const auto table = zentavo::importing::read_delimited_table(text, ';');
    (void)zentavo::importing::BankCSVParser::find_column_mapping(table.columns);
    (void)zentavo::importing::BankCSVParser::find_wide_column_mapping(table.columns);
    for (const std::string& column : table.columns) (void)zentavo::importing::vocabulary::amount_side(zentavo::importing::vocabulary::bare_column_name(column));
    (void)zentavo::importing::BankCSVParser::parse_date(zentavo::importing::Cell{text});
    (void)zentavo::importing::vocabulary::holds_words(text);
    (void)zentavo::importing::not_a_bank_file_message(std::string_view(bytes));
    (void)zentavo::importing::read_amount(text);
    (void)zentavo::importing::read_date(text);
    (void)zentavo::importing::norm_text(text);
    (void)zentavo::util::decode_to_utf8(bytes, "windows-1252");
    (void)zentavo::util::detect_encoding(bytes);
    return 0;
}
