// Revolut card exports: comma-separated, header in the first line; every row is an expense.
#include "importing/delimited_table.h"
#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

ParseStats parse_revolut(const std::filesystem::path& path, const std::string& konto_iban, const TransactionSink& sink) {
    std::string text = read_bank_text(path);  // saved again as Latin-1 by a spreadsheet program
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte-order mark is no part of the first name
    ParseStats stats;
    stats.format = FORMAT_REVOLUT;
    stats.konto = konto_iban;

    util::CsvReader reader(text, ',');
    std::vector<std::string> record;
    // Empty records ahead of the header are passed over; the first record with cells names the
    // columns.
    while (reader.next(record) && record.empty()) {
    }
    const NamedColumns columns(record);
    CountingSink emit(sink);
    std::vector<SkipDetail> skipped;
    while (reader.next(record)) {
        // Blank rows vanish without a note, unlike rows with an unreadable date, which are
        // reported as skipped.
        if (record.empty() || blank_record(record)) continue;
        const auto datum_cell = columns.cell(record, "Datum");
        // A missing "Datum" column ends up like an unreadable date, so each row that is not blank
        // is then reported.
        const auto date = datum_cell ? read_date(util::strip(*datum_cell)) : std::nullopt;
        if (!date) {
            skipped.push_back(dropped_row("datum-unlesbar", record));
            continue;
        }
        ParsedTransaction t;
        t.datum = *date;
        const double amount = read_amount(columns.cell(record, "Betrag").value_or(""));
        t.beschreibung = norm_text(columns.cell(record, "Beschreibung").value_or(""));
        const std::string city = norm_text(columns.cell(record, "Stadt").value_or(""));
        if (!city.empty()) t.beschreibung += " (" + city + ")";
        // The sign is dropped because each row is an expense: "-12,50" and "12,50" both book 12.50
        // as soll.
        t.soll = round_cents(std::abs(amount));
        t.haben = 0.0;
        t.art = "Kartenzahlung";
        t.konto = konto_iban;
        // The key needs the finished description, city included, and the rounded amount, so it
        // comes after both. The account is part of it: the same row under another konto_iban gets
        // another key.
        t.import_hash = sha256_of({t.datum, t.beschreibung, hash_amount(t.soll), konto_iban});
        emit(std::move(t));
    }
    stats.total = emit.count();
    if (!skipped.empty()) stats.skipped_detail = std::move(skipped);
    return stats;
}

}  // namespace zentavo::importing
