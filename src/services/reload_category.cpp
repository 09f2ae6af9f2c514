#include "services/reload_category.h"

#include <vector>

#include "db/db.h"
#include "services/accounts.h"
#include "services/category_rules.h"
#include "services/keyword_rules.h"

namespace zentavo::services::reload_category {

namespace {

struct Assignment {
    std::int64_t id;
    const std::string* kategorie;
    const std::string* unterkategorie;  // null: unchanged
};

const std::string FALLBACK = "Sonstiges";
const std::string TRANSFER = TRANSFER_CATEGORY;

}  // namespace

Counts run_counted(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return db::transaction(c, [&](db::Connection& connection) {
        const CategoryRules rules(connection, ref_owner);

        Counts counts;
        // A transfer between own accounts keeps the transfer category whatever the rules say.
        db::Cursor bookings = connection.execute(
            "SELECT id, beschreibung, kommentar, kategorie, kategorie2, manually_edit, "
            "IFNULL(gegen_iban, '') <> '' AND gegen_iban IN (" + own_ibans_sql("buchungen.user_id") + ") FROM buchungen WHERE user_id IS %s",
            {data_owner});
        std::vector<Assignment> changes;
        while (auto row = bookings.fetchone()) {
            ++counts.checked;
            if (!(*row)[5].is_null() && (*row)[5].as_int() != 0) continue;  // set by hand: stays
            const bool transfer = (*row)[6].as_int(0) != 0;
            const CategoryRule* rule = transfer ? nullptr : rules.first_match(rule_match_text((*row)[1].as_text(), (*row)[2].as_text()));
            const std::string& kategorie = transfer ? TRANSFER : rule ? rule->kategorie : FALLBACK;
            const std::string* unterkategorie = rule && !rule->unterkategorie.empty() ? &rule->unterkategorie : nullptr;
            const bool differs = (*row)[3].is_null() || (*row)[3].as_text() != kategorie ||
                                 (unterkategorie != nullptr && ((*row)[4].is_null() || (*row)[4].as_text() != *unterkategorie));
            if (differs) changes.push_back({(*row)[0].as_int(), &kategorie, unterkategorie});
        }
        db::Cursor update = connection.cursor();
        for (const Assignment& change : changes) {
            if (change.unterkategorie != nullptr) {
                update.execute("UPDATE buchungen SET kategorie = %s, kategorie2 = %s WHERE id = %s AND user_id IS %s",
                               {*change.kategorie, *change.unterkategorie, change.id, data_owner});
            } else {
                update.execute("UPDATE buchungen SET kategorie = %s WHERE id = %s AND user_id IS %s", {*change.kategorie, change.id, data_owner});
            }
        }
        counts.changed = static_cast<std::int64_t>(changes.size());
        connection.commit();
        return counts;
    });
}

std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return run_counted(c, data_owner, ref_owner).checked;
}

}  // namespace zentavo::services::reload_category
