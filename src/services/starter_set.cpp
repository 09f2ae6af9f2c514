/*
 * Adds a built-in catalogue of categories, subcategories and keyword rules to one owner's data.
 * The JSON text is parsed once and then walked category by category inside a single transaction,
 * with inserts that pass over what the owner already has. The row counts of these inserts add up
 * to the totals that starter_set_message puts into words, so a second run on unchanged data
 * reports that nothing was added.
 */
#include "services/starter_set.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "services/keyword_rules.h"
#include "services/rule_order.h"
#include "services/starter_set_data.h"
#include "util/german.h"

namespace zentavo::services {

namespace {

using nlohmann::json;

// A function-local static: parsed on first use, then shared by later calls. Malformed JSON throws
// from that first call.
const json& starter_set() {
    static const json parsed = json::parse(STARTER_SET_JSON);
    return parsed;
}

// A missing key and a value that is not a string both give an empty string, which add_starter_set
// stores as NULL for an icon or a rule's subcategory.
std::string text_of(const json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The rule text as the rules tab stores it: one group per alternative.
std::string rule_text(const json& alternatives) {
    std::vector<KeywordGroup> groups;
    for (const json& words : alternatives) {
        KeywordGroup group;
        for (const json& word : words) group.keywords.push_back(word.get<std::string>());
        groups.push_back(std::move(group));
    }
    return format_kw_rule_json(groups);
}

}  // namespace

StarterSetCounts add_starter_set(db::Connection& c, const std::string& ref_owner) {
    return db::transaction(c, [&](db::Connection&) {
        StarterSetCounts counts;
        for (const json& kategorie : starter_set().at("kategorien")) {
            const std::string name = text_of(kategorie, "name");
            const std::string icon = text_of(kategorie, "icon");
            // The statement inserts one row or none, so rowcount adds 1 or 0. An existing category
            // keeps its own icon.
            counts.kategorien += c.execute("INSERT INTO category (name, icon, user_id) SELECT %s, %s, %s "
                                           "WHERE NOT EXISTS (SELECT 1 FROM category WHERE name = %s AND user_id = %s)",
                                           {name, icon.empty() ? db::Value() : db::Value(icon), ref_owner, name, ref_owner})
                                     .rowcount();
            // Runs for a category that already existed too, so its missing subcategories and rules
            // are still filled in.
            for (const json& unterkategorie : kategorie.value("unterkategorien", json::array())) {
                const std::string sub = unterkategorie.get<std::string>();
                counts.unterkategorien += c.execute("INSERT INTO subcategory (kategorie, name, user_id) SELECT %s, %s, %s "
                                                    "WHERE NOT EXISTS (SELECT 1 FROM subcategory WHERE kategorie = %s AND name = %s AND user_id = %s)",
                                                    {name, sub, ref_owner, name, sub, ref_owner})
                                              .rowcount();
            }
            for (const json& regel : kategorie.value("regeln", json::array())) {
                const std::string sub = text_of(regel, "unterkategorie");
                db::Cursor inserted = c.execute("INSERT OR IGNORE INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                                {rule_text(regel.at("woerter")), name, sub.empty() ? db::Value() : db::Value(sub), ref_owner});
                // An ignored insert leaves lastrowid at some earlier row. Without this skip,
                // place_new_rule would be given the id of a different row.
                if (inserted.rowcount() == 0) continue;
                ++counts.regeln;
                place_new_rule(c, RuleKind::kategorie, ref_owner, inserted.lastrowid());
            }
        }
        return counts;
    });
}

std::string_view starter_set_text() { return STARTER_SET_JSON; }

std::string starter_set_message(const StarterSetCounts& counts) {
    if (counts == StarterSetCounts{}) return "Der Vorschlag war schon vollständig vorhanden; es wurde nichts geändert.";
    return fmt::format("Vorschlag übernommen: {}, {} und {} hinzugefügt.", util::count_text(counts.kategorien, "Kategorie", "Kategorien"),
                       util::count_text(counts.unterkategorien, "Unterkategorie", "Unterkategorien"), util::count_text(counts.regeln, "Regel", "Regeln"));
}

}  // namespace zentavo::services
