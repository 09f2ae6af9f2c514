#pragma once

#include <cstdint>
#include <string>

#include "db/db.h"

// The category keyword rules of a reference owner as a workbook that people edit and load back
// through the keyword import: sheet "Keyword-Mappings", columns id, Schlüsselwort (the rule's
// display form), Hauptkategorie, Unterkategorie, bold header row.
namespace zentavo::services {

struct KeywordWorkbook {
    std::string bytes;  // the XLSX file
    std::int64_t count = 0;
};

// Rules ordered by category, then rule text. Throws std::runtime_error when the workbook cannot
// be written.
KeywordWorkbook export_keyword_workbook(db::Connection& c, const std::string& ref_owner);

}  // namespace zentavo::services
