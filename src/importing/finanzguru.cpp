// Finanzguru XLSX exports: one booking per row, categories proposed by the app.
#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/text.h"

namespace zentavo::importing {

ParseResult parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen) {
    const auto workbook = util::xlsx::Workbook::open(path);
    ParseResult result;
    result.stats.format = FORMAT_FINANZGURU;
    std::int64_t skipped = 0;
    std::vector<SkipDetail> details;
    std::optional<NamedColumns> columns;
    bool any_row = false;

    workbook.for_each_row(workbook.active_sheet(), [&](std::size_t, util::xlsx::Row& cells) {
        any_row = true;
        if (!columns) {
            std::vector<std::string> names;
            for (const Cell& cell : cells) names.push_back(util::strip(util::xlsx::cell_text(cell)));
            columns.emplace(names);
            return true;
        }
        const auto raw = [&](std::string_view name) { return columns->cell(cells, name).value_or(Cell{}); };
        const auto text = [&](std::string_view name) { return _norm(raw(name)); };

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
        const auto date = _parse_date(raw("Buchungstag"));
        if (!date) return true;

        ParsedTransaction t;
        t.datum = *date;
        set_signed_amount(t, _parse_amount(raw("Betrag")));
        const std::string counterparty = text("Beguenstigter/Auftraggeber");
        const std::string purpose = text("Verwendungszweck");
        t.beschreibung = !counterparty.empty() && !purpose.empty() ? counterparty + " | " + purpose : counterparty + purpose;
        t.art = text("Analyse-Umsatzart");
        t.konto = text("Referenzkonto");
        t.gegen_iban = text("IBAN Beguenstigter/Auftraggeber");
        t.kategorie = _norm_fg_kat(text("Analyse-Hauptkategorie"));
        t.kategorie2 = text("Analyse-Unterkategorie");
        t.kommentar = text("Notiz");
        t.import_hash = booking_id;
        t.umbuchung = umbuchung;
        result.transactions.push_back(std::move(t));
        return true;
    });

    result.stats.total = static_cast<std::int64_t>(result.transactions.size());
    result.stats.skipped_umbuchung = skipped;
    if (any_row) result.stats.skipped_detail = std::move(details);
    return result;
}

}  // namespace zentavo::importing
