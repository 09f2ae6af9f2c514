// Finanzguru XLSX exports: one booking per row, categories proposed by the app.
#include <algorithm>
#include <map>

#include "importing/delimited_table.h"
#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "importing/named_columns.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

// Every column that raw() or text() is asked for must be listed here: a name left out is not
// looked up in the header and reads as an empty cell in each row, without any error.
const char* const NAMES[] = {"Buchungs-ID", "Analyse-Umbuchung", "Beguenstigter/Auftraggeber", "Buchungstag", "Betrag", "Verwendungszweck",
                             "Analyse-Umsatzart", "Referenzkonto", "IBAN Beguenstigter/Auftraggeber", "Analyse-Hauptkategorie",
                             "Analyse-Unterkategorie", "Notiz"};

// The export's columns, their positions looked up once from the header.
class FinanzguruColumns {
public:
    explicit FinanzguruColumns(const util::xlsx::Row& header) {
        std::vector<std::string> names;
        for (const Cell& cell : header) names.push_back(util::strip(util::xlsx::cell_text(cell)));
        // Header names are stripped before the lookup, so blanks around a title in the workbook do
        // not hide its column.
        const NamedColumns columns(names);
        for (const char* name : NAMES) positions_[name] = columns.position(name);
    }

    // The cell of a row; an empty one when the column is missing or the row too short.
    const Cell& raw(const util::xlsx::Row& cells, std::string_view name) const {
        // Static because raw() returns a reference, which has to outlive the call.
        static const Cell EMPTY;
        const auto found = positions_.find(name);
        if (found == positions_.end()) return EMPTY;
        const auto& at = found->second;
        // The position is unset when the header lacks the column, and a row may end before it;
        // both cases give the empty cell.
        return at && *at < cells.size() ? cells[*at] : EMPTY;
    }
    std::string text(const util::xlsx::Row& cells, std::string_view name) const { return norm_text(raw(cells, name)); }

private:
    // The keys are views into the literals of NAMES, which live as long as the program.
    std::map<std::string_view, std::optional<std::size_t>> positions_;
};

// Whether the app marks the row as a transfer between the user's own accounts.
bool is_umbuchung(const FinanzguruColumns& columns, const util::xlsx::Row& cells) {
    std::string transfer_flag = util::xlsx::cell_text(columns.raw(cells, "Analyse-Umbuchung"));
    // An empty or missing flag counts as no transfer. Otherwise "ja" alone marks one, whatever its
    // case and the blanks around it.
    if (util::xlsx::cell_empty(columns.raw(cells, "Analyse-Umbuchung"))) transfer_flag = "nein";
    return util::strip(util::to_lower(transfer_flag)) == "ja";
}

// Builds the transaction from a row whose booking ID and date the caller has already checked. The
// export's own booking ID becomes the import hash, so nothing is computed from the row's content
// for it.
ParsedTransaction booking_of(const FinanzguruColumns& columns, const util::xlsx::Row& cells, util::Date date, std::string booking_id,
                             bool umbuchung) {
    const auto text = [&](std::string_view name) { return columns.text(cells, name); };
    ParsedTransaction t;
    t.datum = date;
    set_signed_amount(t, read_amount(columns.raw(cells, "Betrag")));
    const std::string counterparty = text("Beguenstigter/Auftraggeber");
    const std::string purpose = text("Verwendungszweck");
    // With both parts filled this gives "Payee | Purpose"; with one empty, joining them yields the
    // other alone, without a separator.
    t.beschreibung = !counterparty.empty() && !purpose.empty() ? counterparty + " | " + purpose : counterparty + purpose;
    t.art = text("Analyse-Umsatzart");
    t.konto = text("Referenzkonto");
    t.gegen_iban = text("IBAN Beguenstigter/Auftraggeber");
    t.kategorie = norm_fg_kategorie(text("Analyse-Hauptkategorie"));
    t.kategorie2 = text("Analyse-Unterkategorie");
    t.kommentar = text("Notiz");
    t.import_hash = std::move(booking_id);
    t.umbuchung = umbuchung;
    return t;
}

}  // namespace

ParseStats parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen, const TransactionSink& sink) {
    // Unpacking the workbook is decoding; each row handed over is parsed.
    const TimedPhase decoding(ImportPhase::decode);
    const auto workbook = util::xlsx::Workbook::open(path);
    ParseStats stats;
    stats.format = FORMAT_FINANZGURU;
    CountingSink emit(sink);
    std::int64_t skipped = 0;
    std::vector<SkipDetail> details;
    std::optional<FinanzguruColumns> columns;
    bool any_row = false;

    workbook.for_each_row(workbook.active_sheet(), [&](std::size_t, util::xlsx::Row& cells) {
        const TimedPhase parsing(ImportPhase::parse);
        any_row = true;
        // The first row handed over is the header: it fixes the column positions for all later
        // rows and is not read as a booking.
        if (!columns) {
            columns.emplace(cells);
            return true;
        }
        std::string booking_id = columns->text(cells, "Buchungs-ID");
        if (booking_id.empty()) {
            // A row without a booking ID is reported if any cell holds something; a wholly empty
            // one is passed over silently.
            if (!std::all_of(cells.begin(), cells.end(), [](const util::xlsx::Cell& cell) { return util::xlsx::cell_empty(cell); })) {
                details.push_back(dropped_row("unvollstaendig", cells));
            }
            return true;
        }
        const bool umbuchung = is_umbuchung(*columns, cells);
        // Decided before the date is read, so a transfer to be skipped is reported as a transfer
        // even if its date is unreadable. When transfers are kept, the row goes on and carries the
        // flag in its transaction.
        if (umbuchung && skip_umbuchungen) {
            ++skipped;
            const std::string counterparty = columns->text(cells, "Beguenstigter/Auftraggeber");
            // The report names the other party, or the booking ID where that is empty.
            details.push_back({"umbuchung", counterparty.empty() ? booking_id : counterparty});
            return true;
        }
        const auto date = read_date(columns->raw(cells, "Buchungstag"));
        if (!date) {
            details.push_back(dropped_row("datum-unlesbar", cells));
            return true;
        }
        emit(booking_of(*columns, cells, *date, std::move(booking_id), umbuchung));
        return true;
    });

    stats.total = emit.count();
    // Counts the skipped transfers alone, whereas the details also hold the incomplete and undated
    // rows. Of 10 rows below the header with 2 skipped transfers and 1 unreadable date, 7 are
    // emitted, 2 are counted here and 3 have a detail.
    stats.skipped_umbuchung = skipped;
    // A sheet without any row, not even a header, leaves this field as ParseStats set it up.
    if (any_row) stats.skipped_detail = std::move(details);
    return stats;
}

}  // namespace zentavo::importing
