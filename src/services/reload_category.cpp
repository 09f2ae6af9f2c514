#include "services/reload_category.h"

#include <vector>

#include "db/db.h"
#include "services/accounts.h"
#include "services/category_rules.h"
#include "services/keyword_rules.h"

namespace zentavo::services::reload_category {

namespace {

const std::string FALLBACK = "Sonstiges";
const std::string TRANSFER = TRANSFER_CATEGORY;

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

// The run itself needs no texts of the bookings it changes: `with_texts` leaves them out.
Plan plan_changes(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, bool with_texts) {
    const CategoryRules rules(c, ref_owner);
    Plan result;
    // A transfer between own accounts keeps the transfer category whatever the rules say.
    db::Cursor bookings = c.execute(
        "SELECT id, beschreibung, kommentar, kategorie, kategorie2, manually_edit, datum, betrag, "
        + transfer_condition_sql("buchungen.user_id") + " FROM buchungen WHERE user_id IS %s ORDER BY id",
        {data_owner});
    while (auto row = bookings.fetchone()) {
        ++result.checked;
        if (!(*row)[5].is_null() && (*row)[5].as_int() != 0) {  // set by hand: stays
            ++result.manuell;
            continue;
        }
        const bool transfer = (*row)[8].as_int(0) != 0;
        const CategoryRule* rule = transfer ? nullptr : rules.first_match(rule_match_text(text_of((*row)[1]), text_of((*row)[2])), (*row)[7].as_double());
        const std::string& kategorie = transfer ? TRANSFER : rule ? rule->kategorie : FALLBACK;
        const bool sets_subcategory = rule && !rule->unterkategorie.empty();
        const bool differs = (*row)[3].is_null() || (*row)[3].as_text() != kategorie ||
                             (sets_subcategory && ((*row)[4].is_null() || (*row)[4].as_text() != rule->unterkategorie));
        if (!differs) {
            ++result.unveraendert;
            continue;
        }
        Change change;
        change.buchung_id = (*row)[0].as_int();
        if (with_texts) {
            change.datum = text_of((*row)[6]).substr(0, 10);
            change.beschreibung = text_of((*row)[1]);
        }
        change.alte_kategorie = text_of((*row)[3]);
        change.alte_unterkategorie = text_of((*row)[4]);
        change.neue_kategorie = kategorie;
        change.neue_unterkategorie = sets_subcategory ? rule->unterkategorie : change.alte_unterkategorie;
        if (rule) change.regel_id = rule->id;
        change.sets_subcategory = sets_subcategory;
        result.changes.push_back(std::move(change));
    }
    return result;
}

}  // namespace

Plan plan(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return plan_changes(c, data_owner, ref_owner, true);
}

Counts run_counted(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return db::transaction(c, [&](db::Connection& connection) {
        const Plan planned = plan_changes(connection, data_owner, ref_owner, false);
        db::Cursor update = connection.cursor();
        for (const Change& change : planned.changes) {
            if (change.sets_subcategory) {
                update.execute("UPDATE buchungen SET kategorie = %s, kategorie2 = %s WHERE id = %s AND user_id IS %s",
                               {change.neue_kategorie, change.neue_unterkategorie, change.buchung_id, data_owner});
            } else {
                update.execute("UPDATE buchungen SET kategorie = %s WHERE id = %s AND user_id IS %s", {change.neue_kategorie, change.buchung_id, data_owner});
            }
        }
        connection.commit();
        return Counts{planned.checked, static_cast<std::int64_t>(planned.changes.size())};
    });
}

std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return run_counted(c, data_owner, ref_owner).checked;
}

}  // namespace zentavo::services::reload_category
