#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "services/category_rules.h"

// What the keyword rules would change on an owner's bookings, applying what the user confirmed,
// the subcategory rules, and category rules brought in from a spreadsheet.
namespace zentavo::services {

struct CategoryProposal {
    std::int64_t id = 0;
    std::string datum, beschreibung, alte_kategorie, neue_kategorie, alte_unterkategorie, neue_unterkategorie, schluesselwort;
};
// The first matching rule (in the order of their positions) decides for each booking with a text.
std::vector<CategoryProposal> category_rule_preview(db::Connection& c, const std::string& ref_owner, const std::string& owner);

struct CategoryUpdate {
    std::int64_t id = 0;
    std::string kategorie;
    std::optional<std::string> unterkategorie;  // none or empty: the subcategory stays
};
void apply_category_updates(db::Connection& c, const std::string& owner, const std::vector<CategoryUpdate>& updates);

// Subcategory rules belong to a reference owner, as category rules do: every function reads and
// changes only the rules of `ref_owner`.
std::vector<SubcategoryRule> list_subcategory_rules(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& kategorie);
// Inserts the rule or, when the keyword and category have one, gives it the new subcategory;
// returns the new id, 0 after a replacement.
std::int64_t save_subcategory_rule(db::Connection& c, const std::string& ref_owner, const std::string& schluesselwort, const std::string& kategorie,
                                   const std::string& unterkategorie);
// True when the owner had a rule of that id.
bool delete_subcategory_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id);

struct SubcategoryProposal {
    std::int64_t id = 0;
    std::string datum, beschreibung, kategorie, alte_unterkategorie, neue_unterkategorie, schluesselwort;
};
std::vector<SubcategoryProposal> subcategory_rule_preview(db::Connection& c, const std::string& ref_owner, const std::string& owner);
void apply_subcategory_updates(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::int64_t, std::string>>& updates);

// A "Schlüsselwort" cell in display form ("a + b", "(a + b) ODER (c)") or a stored JSON rule, as
// the stored JSON form; the empty text when it holds no keyword.
std::string excel_kw_to_json(std::string_view cell);

struct ImportedRule {
    std::string schluesselwort, display_kw, kategorie, unterkategorie;
    std::string alte_kategorie, alte_unterkategorie;  // updated rules only
};
struct KeywordImportPreview {
    std::vector<ImportedRule> new_rules, updated, unchanged;
    std::vector<std::string> warnings;
};
// Reads the active sheet of the workbook; throws UserError with the German reason when the file
// has not the expected columns or no usable row.
KeywordImportPreview keyword_import_preview(db::Connection& c, const std::string& ref_owner, const std::filesystem::path& workbook);

struct RuleRow {
    std::string schluesselwort, kategorie, unterkategorie;
};
// One transaction; returns (inserted, updated).
std::pair<std::int64_t, std::int64_t> keyword_import_apply(db::Connection& c, const std::string& ref_owner, const std::vector<RuleRow>& rows);

}  // namespace zentavo::services
