// Finanzguru XLSX exports: one booking per row, categories proposed by the app.
#include <map>

#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "importing/named_columns.h"
#include "util/text.h"

namespace zentavo::importing {

ParseStats parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen, const TransactionSink& sink) {
    // Unpacking the workbook is decoding; each row handed over is parsed.
    const TimedPhase decoding(ImportPhase::decode);
    const auto workbook = util::xlsx::Workbook::open(path);
    ParseStats stats;
    stats.format = FORMAT_FINANZGURU;
    CountingSink emit(sink);
    std::int64_t skipped = 0;
    std::vector<SkipDetail> details;
    std::optional<NamedColumns> columns;
    bool any_row = false;
    // Column positions, looked up once from the header.
    std::map<std::string_view, std::optional<std::size_t>> positions;
    const char* NAMES[] = {"Buchungs-ID", "Analyse-Umbuchung", "Beguenstigter/Auftraggeber", "Buchungstag", "Betrag", "Verwendungszweck",
                           "Analyse-Umsatzart", "Referenzkonto", "IBAN Beguenstigter/Auftraggeber", "Analyse-Hauptkategorie",
                           "Analyse-Unterkategorie", "Notiz"};

    workbook.for_each_row(workbook.active_sheet(), [&](std::size_t, util::xlsx::Row& cells) {
        const TimedPhase parsing(ImportPhase::parse);
        any_row = true;
        if (!columns) {
            std::vector<std::string> names;
            for (const Cell& cell : cells) names.push_back(util::strip(util::xlsx::cell_text(cell)));
            columns.emplace(names);
            for (const char* name : NAMES) positions[name] = columns->position(name);
            return true;
        }
        static const Cell EMPTY;
        const auto raw = [&](std::string_view name) -> const Cell& {
            const auto& at = positions[name];
            return at && *at < cells.size() ? cells[*at] : EMPTY;
        };
        const auto text = [&](std::string_view name) { return norm_text(raw(name)); };

        const std::string booking_id = text("Buchungs-ID");
        if (booking_id.empty()) return true;
        std::string transfer_flag = util::xlsx::cell_text(raw("Analyse-Umbuchung"));
        if (util::xlsx::cell_empty(raw("Analyse-Umbuchung"))) transfer_flag = "nein";
        const bool umbuchung = util::strip(util::to_lower(transfer_flag)) == "ja";
        if (umbuchung && skip_umbuchungen) {
            ++skipped;
            const std::string counterparty = text("Beguenstigter/Auftraggeber");
            details.push_back({"umbuchung", counterparty.empty() ? booking_id : counterparty});
            return true;
        }
        const auto date = read_date(raw("Buchungstag"));
        if (!date) return true;

        ParsedTransaction t;
        t.datum = *date;
        set_signed_amount(t, read_amount(raw("Betrag")));
        const std::string counterparty = text("Beguenstigter/Auftraggeber");
        const std::string purpose = text("Verwendungszweck");
        t.beschreibung = !counterparty.empty() && !purpose.empty() ? counterparty + " | " + purpose : counterparty + purpose;
        t.art = text("Analyse-Umsatzart");
        t.konto = text("Referenzkonto");
        t.gegen_iban = text("IBAN Beguenstigter/Auftraggeber");
        t.kategorie = norm_fg_kategorie(text("Analyse-Hauptkategorie"));
        t.kategorie2 = text("Analyse-Unterkategorie");
        t.kommentar = text("Notiz");
        t.import_hash = booking_id;
        t.umbuchung = umbuchung;
        emit(std::move(t));
        return true;
    });

    stats.total = emit.count();
    stats.skipped_umbuchung = skipped;
    if (any_row) stats.skipped_detail = std::move(details);
    return stats;
}

}  // namespace zentavo::importing
