#include "services/reload_category.h"

#include <vector>

#include "db/db.h"
#include "services/keyword_rules.h"

namespace zentavo::services::reload_category {

std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return db::transaction(c, [&](db::Connection& connection) {
        std::vector<std::string> rule_texts;
        std::vector<std::string> categories;
        // Rules in id order: insertion order decides when several match.
        for (const db::Row& row :
             connection.execute("SELECT schluesselwort, kategorie FROM keyword_category WHERE user_id = %s ORDER BY id", {ref_owner}).fetchall()) {
            rule_texts.push_back(row[0].as_text());
            categories.push_back(row[1].as_text());
        }
        const RuleMatcher matcher(rule_texts);

        std::int64_t count = 0;
        db::Cursor bookings = connection.execute("SELECT id, beschreibung, kommentar FROM buchungen WHERE user_id IS %s", {data_owner});
        std::vector<std::pair<std::int64_t, std::string>> assignments;
        while (auto row = bookings.fetchone()) {
            const auto rule = matcher.first_match(rule_match_text((*row)[1].as_text(), (*row)[2].as_text()));
            assignments.emplace_back((*row)[0].as_int(), rule ? categories[*rule] : std::string("Sonstiges"));
            ++count;
        }
        db::Cursor update = connection.cursor();
        for (const auto& [id, category] : assignments) {
            update.execute("UPDATE buchungen SET kategorie = %s WHERE id = %s AND user_id IS %s AND (manually_edit IS NULL OR manually_edit = 0)",
                           {category, id, data_owner});
        }
        connection.commit();
        return count;
    });
}

}  // namespace zentavo::services::reload_category
