// Any other bank file, through the generic CSV/XLSX reader.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "importing/csv_parser.h"
#include "importing/format_parsers.h"
#include "importing/sepa_purpose.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

std::string no_amount_message(const ColumnMapping& mapping) {
    std::string columns;
    for (const auto& [internal, column] : mapping) {
        if (internal == "betrag" || internal == "soll" || internal == "haben") columns += (columns.empty() ? "'" : ", '") + column + "'";
    }
    return "Keine Zeile der Datei hat einen lesbaren Betrag ungleich 0 (gelesen aus Spalte " + columns +
           "). Die Datei wurde nicht importiert; bitte die Spalten im Import-Assistenten zuordnen.";
}

// Bookings wait until one carries an amount: a file whose amounts all read as zero was read
// in the wrong columns and is refused whole rather than stored as zeros. Until then the rows
// read are kept too, to be read again from another amount column.
class AmountGate {
public:
    explicit AmountGate(CountingSink& counted) : counted_(counted) {}

    void operator()(ParsedTransaction&& t) {
        if (!amount_seen_ && t.soll == 0.0 && t.haben == 0.0) {
            waiting_.push_back(std::move(t));
            return;
        }
        amount_seen_ = true;
        rows_without_amount_.clear();
        for (ParsedTransaction& held : waiting_) counted_(std::move(held));
        waiting_.clear();
        counted_(std::move(t));
    }

    bool amount_seen() const { return amount_seen_; }
    void keep_row(const std::vector<Cell>& row) {
        if (!amount_seen_) rows_without_amount_.push_back(row);
    }
    const std::vector<std::vector<Cell>>& rows_without_amount() const { return rows_without_amount_; }
    // The rows kept, to be read again; the bookings read from them before are dropped.
    std::vector<std::vector<Cell>> start_over() {
        waiting_.clear();
        return std::exchange(rows_without_amount_, {});
    }

private:
    CountingSink& counted_;
    std::vector<ParsedTransaction> waiting_;
    bool amount_seen_ = false;
    std::vector<std::vector<Cell>> rows_without_amount_;
};

// What the report says of a dated row that is no booking; none for a booking.
std::optional<SkipDetail> no_booking(const BankCSVParser& parser, const BankRow& data, const std::vector<Cell>& row) {
    // Opening and closing balances and sums below or above the bookings are no bookings.
    if (data.beschreibung.empty() || is_balance_label(data.beschreibung)) {
        if (auto label = balance_line_label(row)) return SkipDetail{"saldo", std::move(*label)};
    }
    // Exports in the banks' own layouts carry notices and statements of account as rows
    // without an amount (Commerzbank): they move no money.
    if (parser.wide_vocabulary && round_cents(data.betrag) == 0.0) {
        // Such notices run to paragraphs: the report shows their beginning.
        const std::string text = util::collapse_whitespace(data.beschreibung);
        const std::string shown = util::first_chars(text, 80);
        return SkipDetail{"nullbetrag", shown.size() < text.size() ? shown + " …" : shown};
    }
    return std::nullopt;
}

// The booking of a row; its key is made from the columns read, what it shows may come from
// other columns the parser put right.
ParsedTransaction booking_of(const BankCSVParser& parser, BankRow& data, const std::vector<Cell>& row) {
    ParsedTransaction t;
    t.datum = data.datum->date;
    set_signed_amount(t, data.betrag);
    t.beschreibung = util::collapse_whitespace(data.beschreibung);
    t.art = std::move(data.art);
    t.konto = !data.konto.empty() ? std::move(data.konto) : parser.eigene_iban.value_or("");
    t.gegen_iban = std::move(data.gegen_iban);
    t.import_hash = sha256_of({t.datum, t.art, t.beschreibung, hash_amount(t.soll), hash_amount(t.haben), t.konto, t.gegen_iban});
    if (parser.shows_other_columns()) {
        // The key stays that of the columns read before; the booking shows the right ones.
        BankRow shown = parser.extract_shown_data(row);
        if (shown.datum) t.datum = shown.datum->date;
        t.art = std::move(shown.art);
        t.beschreibung = util::collapse_whitespace(shown.beschreibung);
        t.konto = !shown.konto.empty() ? std::move(shown.konto) : parser.eigene_iban.value_or("");
        t.gegen_iban = std::move(shown.gegen_iban);
    }
    if (t.konto.empty()) t.konto = parser.shown_iban.value_or("");
    split_sepa_description(t);
    return t;
}

}  // namespace

ParseStats parse_generic(const std::filesystem::path& path, const TransactionSink& sink) {
    BankCSVParser parser(path);
    CountingSink counted(sink);
    AmountGate emit(counted);
    std::vector<SkipDetail> skipped;
    std::vector<SkipDetail> undated;  // kept apart: a second reading of the rows takes only dated ones
    bool dated_rows = false;
    const auto handle_row = [&](std::vector<Cell>& row) {
        BankRow data = parser.extract_row_data(row);
        if (!data.datum) {
            if (!std::all_of(row.begin(), row.end(), [](const Cell& cell) { return util::xlsx::cell_empty(cell); })) {
                undated.push_back(dropped_row("datum-unlesbar", row));
            }
            return;
        }
        dated_rows = true;
        emit.keep_row(row);
        if (auto skip = no_booking(parser, data, row)) {
            skipped.push_back(std::move(*skip));
            return;
        }
        emit(booking_of(parser, data, row));
    };
    const BankParseResult read = parser.scan(handle_row);
    if (dated_rows && !emit.amount_seen() && parser.choose_amount_column_with_values(emit.rows_without_amount())) {
        // Every row read so far held no amount: they are read again, from the column that has some.
        skipped.clear();
        for (std::vector<Cell>& row : emit.start_over()) handle_row(row);
    }
    if (dated_rows && !emit.amount_seen()) throw ImportError(no_amount_message(read.mapping));
    ParseStats stats;
    stats.format = FORMAT_GENERIC;
    stats.total = counted.count();
    for (SkipDetail& dropped : parser.dropped_rows) skipped.push_back(std::move(dropped));
    for (SkipDetail& dropped : undated) skipped.push_back(std::move(dropped));
    if (!skipped.empty()) stats.skipped_detail = std::move(skipped);
    return stats;
}

}  // namespace zentavo::importing
