#include "services/budgets.h"

#include "db/db.h"
#include "runtime/logging.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

std::vector<Budget> fetch_budgets(const std::string& owner) {
    try {
        return db::with_connection([&](db::Connection& c) {
            std::vector<Budget> budgets;
            for (const db::Row& row :
                 c.execute("SELECT kategorie, unterkategorie, monat, budget FROM kategorie_budget WHERE user_id = %s", {owner}).fetchall()) {
                budgets.push_back(Budget{row[0].as_text(), row[1].as_text(), static_cast<int>(row[2].as_int(0)), row[3].as_double(0.0)});
            }
            return budgets;
        });
    } catch (const std::exception& e) {
        runtime::app_logger()->error("Budgets konnten nicht gelesen werden: {}", e.what());
        return {};
    }
}

BudgetIndex budget_index(const std::vector<Budget>& budgets) {
    BudgetIndex index;
    for (const Budget& budget : budgets) index[{budget.kategorie, budget.unterkategorie}][budget.monat] = budget.budget;
    return index;
}

std::optional<double> resolve_budget(const BudgetIndex& index, const std::string& kategorie, const std::optional<std::string>& unterkategorie,
                                     int monat) {
    const auto entry = index.find({kategorie, unterkategorie.value_or("")});
    if (entry == index.end()) return std::nullopt;
    if (monat != 0) {
        if (const auto month = entry->second.find(monat); month != entry->second.end()) return month->second;
    }
    if (const auto every = entry->second.find(0); every != entry->second.end()) return every->second;
    return std::nullopt;
}

void set_budget(const std::string& owner, const std::string& kategorie, const std::optional<std::string>& unterkategorie, const db::Value& monat,
                std::optional<double> budget) {
    int month = 0;
    if (!monat.is_null() && !util::trim(monat.as_text()).empty()) {
        try {
            month = static_cast<int>(monat.as_int());
        } catch (const std::exception&) {
            throw UserError("Ungültiger Monat: " + monat.as_text());
        }
    }
    const std::string sub = unterkategorie.value_or("");
    db::with_connection([&](db::Connection& c) {
        if (budget && *budget > 0) {
            c.execute("INSERT INTO kategorie_budget (user_id, kategorie, unterkategorie, monat, budget) VALUES (%s, %s, %s, %s, %s) "
                      "ON CONFLICT(user_id, kategorie, unterkategorie, monat) DO UPDATE SET budget = excluded.budget",
                      {owner, kategorie, sub, month, *budget});
        } else {
            c.execute("DELETE FROM kategorie_budget WHERE user_id = %s AND kategorie = %s AND unterkategorie = %s AND monat = %s",
                      {owner, kategorie, sub, month});
        }
        c.commit();
    });
}

}  // namespace zentavo::services
