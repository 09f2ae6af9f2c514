/*
 * Writes spreadsheet files for tests in two ways: through libxlsxwriter from typed cells, or as a
 * zip built from parts the caller supplies. Both libraries collect the content first and write the
 * file on closing, so the close result decides whether a file exists. Failures are thrown as
 * runtime_error.
 */
#include "support/xlsx_fixture.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <stdexcept>

namespace zentavo::test {

void write_xlsx(const std::filesystem::path& file, const std::vector<FixtureSheet>& sheets, std::size_t active_sheet) {
    lxw_workbook* workbook = workbook_new(file.c_str());
    if (workbook == nullptr) throw std::runtime_error("workbook_new failed");
    // The format belongs to the workbook and is released with it.
    lxw_format* date_format = workbook_add_format(workbook);
    format_set_num_format(date_format, "dd.mm.yyyy");
    std::vector<lxw_worksheet*> worksheets;
    for (const FixtureSheet& sheet : sheets) {
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.c_str());
        worksheets.push_back(worksheet);
        // Positions in the vectors are cell positions: a row of "a", an empty cell and 2.0 fills
        // A1 and C1.
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                const FixtureCell& cell = sheet.rows[r][c];
                // A monostate matches none of the branches, so its cell is never written and stays
                // absent from the sheet.
                if (const auto* text = std::get_if<std::string>(&cell)) {
                    worksheet_write_string(worksheet, row, col, text->c_str(), nullptr);
                } else if (const auto* number = std::get_if<double>(&cell)) {
                    worksheet_write_number(worksheet, row, col, *number, nullptr);
                } else if (const auto* flag = std::get_if<bool>(&cell)) {
                    worksheet_write_boolean(worksheet, row, col, *flag ? 1 : 0, nullptr);
                } else if (const auto* date = std::get_if<DateCell>(&cell)) {
                    // Chrono's month and day convert only to unsigned, hence the double cast.
                    lxw_datetime value{static_cast<int>(date->value.date.year()), static_cast<int>(static_cast<unsigned>(date->value.date.month())),
                                       static_cast<int>(static_cast<unsigned>(date->value.date.day())), date->value.hour, date->value.minute,
                                       static_cast<double>(date->value.second)};
                    // The date is stored as a serial number; only the format makes it a date to a
                    // reader.
                    worksheet_write_datetime(worksheet, row, col, &value, date_format);
                }
            }
        }
    }
    // An index past the last sheet is ignored, which leaves the library's default, the first
    // sheet.
    if (active_sheet < worksheets.size()) worksheet_activate(worksheets[active_sheet]);
    if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
}

void write_zip(const std::filesystem::path& file, const std::map<std::string, std::string>& parts) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        // The final 0 means libzip does not free the buffer. It reads the bytes only in zip_close,
        // so `parts` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            // zip_file_add takes over the source only on success, so a failed one is still ours to
            // free. zip_discard then drops the archive without writing.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    // With no parts libzip writes no file at all, since it does not store empty archives.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace zentavo::test
