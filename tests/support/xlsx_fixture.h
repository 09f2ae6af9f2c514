#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "util/dates.h"

namespace zentavo::test {

// A date cell written as a number with a date format, as spreadsheet programs store dates.
struct DateCell {
    util::DateTime value;
};

using FixtureCell = std::variant<std::monostate, std::string, double, bool, DateCell>;

struct FixtureSheet {
    std::string name;
    std::vector<std::vector<FixtureCell>> rows;
};

// Writes a workbook with libxlsxwriter (shared strings, number formats, several sheets).
void write_xlsx(const std::filesystem::path& file, const std::vector<FixtureSheet>& sheets, std::size_t active_sheet = 0);

// Writes a zip package from raw parts, for workbooks in the style of other producers.
void write_zip(const std::filesystem::path& file, const std::map<std::string, std::string>& parts);

}  // namespace zentavo::test
