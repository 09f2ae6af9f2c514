#include "services/keyword_export.h"

#include <xlsxwriter.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "services/data_service.h"
#include "util/errors.h"
#include "util/files.h"

namespace zentavo::services {

namespace fs = std::filesystem;

namespace {

void check(lxw_error error) {
    if (error != LXW_NO_ERROR) throw std::runtime_error(fmt::format("Excel-Export fehlgeschlagen: {}", lxw_strerror(error)));
}

// A rule with conditions goes out as stored, so that older readers of the workbook still find
// its words; one of words only in its display form, unless that would read back as another rule
// (a word like "Konto Gebühr" reads as a condition).
bool display_reads_back(const KeywordMapping& rule) {
    if (std::any_of(rule.rule_groups.begin(), rule.rule_groups.end(), [](const KeywordGroup& group) { return group.has_conditions(); })) return false;
    try {
        return rule_text_from_display(rule.display_kw) == format_kw_rule_json(rule.rule_groups);
    } catch (const ValidationError&) {
        return false;
    }
}

}  // namespace

KeywordWorkbook export_keyword_workbook(db::Connection& c, const std::string& ref_owner) {
    const std::vector<KeywordMapping> rules = fetch_keyword_mappings(c, ref_owner);
    // The library writes workbooks only to files: a private temporary one, gone with the scope.
    const util::TemporaryFile file("zentavo-keywords-", ".xlsx");
    lxw_workbook* workbook = workbook_new(file.path().c_str());
    if (workbook == nullptr) throw std::runtime_error("Excel-Export fehlgeschlagen: Arbeitsmappe konnte nicht angelegt werden");
    // Whatever happens while filling the sheet, the workbook is closed (and its memory freed).
    struct Closer {
        lxw_workbook* workbook;
        bool closed = false;
        lxw_error close() {
            closed = true;
            return workbook_close(workbook);
        }
        ~Closer() {
            if (!closed) workbook_close(workbook);
        }
    } closer{workbook};

    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Keyword-Mappings");
    if (sheet == nullptr) throw std::runtime_error("Excel-Export fehlgeschlagen: Tabellenblatt konnte nicht angelegt werden");
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    constexpr double WIDTHS[] = {6, 35, 25, 25};
    constexpr const char* HEADERS[] = {"id", "Schlüsselwort", "Hauptkategorie", "Unterkategorie"};
    for (lxw_col_t col = 0; col < 4; ++col) {
        check(worksheet_set_column(sheet, col, col, WIDTHS[col], nullptr));
        check(worksheet_write_string(sheet, 0, col, HEADERS[col], bold));
    }
    lxw_row_t row = 1;
    for (const KeywordMapping& rule : rules) {
        check(worksheet_write_number(sheet, row, 0, static_cast<double>(rule.id), nullptr));
        check(worksheet_write_string(sheet, row, 1, (display_reads_back(rule) ? rule.display_kw : rule.schluesselwort).c_str(), nullptr));
        check(worksheet_write_string(sheet, row, 2, rule.kategorie.c_str(), nullptr));
        check(worksheet_write_string(sheet, row, 3, rule.unterkategorie.c_str(), nullptr));
        ++row;
    }
    check(closer.close());
    return KeywordWorkbook{util::read_file(file.path()), static_cast<std::int64_t>(rules.size())};
}

}  // namespace zentavo::services
