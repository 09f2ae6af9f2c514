#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "importing/balance_labels.h"
#include "importing/delimited_table.h"
#include "importing/parsed_transaction.h"
#include "util/dates.h"
#include "util/xlsx.h"

namespace zentavo::importing {

// Internal name -> column name, in the order the names were assigned.
using ColumnMapping = std::vector<std::pair<std::string, std::string>>;

// One row in the terms of the generic parser.
struct BankRow {
    std::optional<util::DateTime> datum;
    double betrag = 0.0;
    std::string beschreibung;
    std::string art;
    std::string gegen_iban;
    std::string konto;
};

struct BankParseResult {
    BankTable table;
    std::optional<std::string> iban;
    ColumnMapping mapping;
};

struct PreambleLines;

// Reads bank exports of unknown layout (CSV with a preamble above the table, or XLSX): finds
// the own IBAN, the header, the separator and which column holds what.
class BankCSVParser {
public:
    explicit BankCSVParser(std::filesystem::path file) : csv_path(std::move(file)) {}

    // Throws std::runtime_error with a message for the user when the file cannot be used.
    BankParseResult parse();
    BankParseResult parse_xlsx();
    // Like parse(), but hands each table row to `row` instead of keeping the table; the
    // result's table holds only the column names.
    using RowSink = std::function<void(std::vector<Cell>& row)>;
    BankParseResult scan(const RowSink& row);
    BankParseResult scan_xlsx(const RowSink& row);
    // A table without header line, where its columns can be told from their content.
    BankParseResult scan_headerless(std::string_view text, char separator, const RowSink& row);
    BankRow extract_row_data(const std::vector<Cell>& row) const;
    // The row as the ledger shows it: payee, counter IBAN and account from the columns that
    // really hold them where the assignment above took the account holder's own columns
    // (Volksbank-style "Bankname Auftragskonto", "IBAN Auftragskonto") or one column twice.
    // extract_row_data stays as it was, so the import keys of rows read before do not change.
    BankRow extract_shown_data(const std::vector<Cell>& row) const;
    bool shows_other_columns() const;
    // For a table whose amount column held no amount in any of `rows`: another column of plain
    // amounts ("Netto", "Betrag", "Umsatz", …) that holds some. False when there is none.
    bool choose_amount_column_with_values(const std::vector<std::vector<Cell>>& rows);

    std::string detect_encoding() const;
    static char detect_delimiter(const std::vector<std::string>& lines);
    static std::pair<std::optional<std::size_t>, char> find_header_row(const std::vector<std::string>& lines);
    static std::optional<std::string> find_iban(const std::vector<std::string>& lines);
    static ColumnMapping find_column_mapping(const std::vector<std::string>& columns);
    // The assignment for headers found by the second, wider search: German column words,
    // exact names first, the own account's columns kept apart from the other party's.
    static ColumnMapping find_wide_column_mapping(const std::vector<std::string>& columns);
    // The assignment with the other party's columns put right (see extract_shown_data).
    static ColumnMapping shown_column_mapping(const ColumnMapping& mapping, const std::vector<std::string>& columns);
    static std::optional<util::DateTime> parse_date(const Cell& value);
    static double parse_amount(const Cell& value);

    std::filesystem::path csv_path;
    // Rows of the table that the scan left out, with their reason (the reader reports them): a
    // line longer than the header whose first fields read as no booking, among others.
    std::vector<SkipDetail> dropped_rows;
    std::optional<std::string> encoding;
    std::optional<std::string> delimiter;
    std::optional<std::size_t> header_row;
    ColumnMapping column_mapping;
    ColumnMapping shown_mapping;
    std::optional<std::string> eigene_iban;
    // An IBAN anywhere above the table, for the ledger to show as the account where the search
    // above found none (DKB names a savings account "Tagesgeld"); never part of an import key.
    std::optional<std::string> shown_iban;
    // The header was found by the second search, in the wider vocabulary of German banks.
    bool wide_vocabulary = false;

private:
    struct LocatedHeader {
        std::optional<std::size_t> line;
        char separator;
    };
    // The header line (by the header keywords, else in the wider vocabulary) among the lines
    // read from the top, with the columns assigned and the own IBAN found above it.
    LocatedHeader locate_header(PreambleLines& preamble);
    // The file's text in UTF-8, its encoding recognised (and noted in `encoding`).
    std::string read_text();
    std::optional<std::string> column_of(std::string_view internal_name) const;
    // One column of signed amounts, or a debit and a credit column.
    bool has_amount_columns() const;
    // Sets the column names, assigns them (`wide`: with the wider vocabulary), and remembers
    // where each internal name's cells are.
    void assign_columns(std::vector<std::string> names, bool wide = false);
    // Where each internal name's cells are, for the assignment in column_mapping.
    void place_columns();
    using Positions = std::map<std::string, std::size_t, std::less<>>;
    static const Cell& cell_of(const std::vector<Cell>& row, std::string_view internal_name, const Positions& positions);
    BankRow extract_with(const std::vector<Cell>& row, const Positions& positions) const;
    static double amount_of(const std::vector<Cell>& row, const Positions& positions);
    // What the first rows below the header hold in each column. The names leave choices open
    // that the content settles: an amount column empty in every row, a date column of
    // date-times, a purpose column that is never filled.
    struct ColumnContent {
        std::size_t filled = 0;
        std::size_t dates = 0;
        std::size_t amounts = 0;     // amounts other than zero
        std::size_t negative = 0;    // of them, those with a minus sign
        std::size_t texts = 0;       // cells with letters beyond a currency
        std::size_t indicators = 0;  // debit/credit letters ("S"/"H", "D"/"C", "DBIT"/"CRDT")
    };
    // Enough rows to see what each column holds; the rest of a long file changes no choice.
    static constexpr std::size_t CONTENT_SAMPLE_ROWS = 500;
    // Reads the content of the rows below the header of `table_text` (which begins with it).
    void read_content(std::string_view table_text, char separator);
    void note_content(const std::vector<Cell>& row);
    // The date and amount columns by their content where the names chose columns without any.
    void settle_by_content();
    bool holds_amounts(std::string_view internal_name) const;
    std::optional<std::size_t> position_of(const std::string& column) const;
    // The shown assignment with a filled column for each never-filled payee, purpose or IBAN
    // column, and a text column where no payee or purpose is filled.
    void show_filled_columns(ColumnMapping& shown) const;
    // The line longer than the header, cut to its first fields: kept when these read as a booking.
    bool keeps_long_row(const std::vector<Cell>& first_fields) const;
    std::vector<ColumnContent> content_;
    std::vector<std::string> column_names_;
    Positions positions_;
    Positions shown_positions_;
    bool shows_other_columns_ = false;
    bool wide_assignment_ = false;
};

}  // namespace zentavo::importing
