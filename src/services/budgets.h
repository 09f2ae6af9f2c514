#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/value.h"
#include "services/booking_sums.h"

// Budgets per category, subcategory and month of one data owner.
namespace zentavo::services {

inline constexpr const char* GESAMT_SENTINEL = "__GESAMT__";

struct Budget {
    std::string kategorie;
    std::string unterkategorie;
    int monat = 0;  // 0: every month
    double budget = 0.0;
};

// (category, subcategory) -> month (0 to 12) -> budget.
using BudgetIndex = std::map<std::pair<std::string, std::string>, std::map<int, double>>;

// All budgets of the owner. A failed read fails: an empty list would read as "no budgets set".
std::vector<Budget> fetch_budgets(db::Connection& c, const std::string& owner);
BudgetIndex budget_index(const std::vector<Budget>& budgets);

// The month's own budget of the pair, else its month-0 budget, else none. No fallback from a
// subcategory to its category.
std::optional<double> resolve_budget(const BudgetIndex& index, const std::string& kategorie, const std::optional<std::string>& unterkategorie,
                                     int monat);

// A budget above 0 is inserted or replaced; 0, a negative amount or none removes the row.
void set_budget(db::Connection& c, const std::string& owner, const std::string& kategorie, const std::optional<std::string>& unterkategorie = std::nullopt,
                int month = 0, std::optional<double> budget = std::nullopt);

struct BudgetSubEntry {
    std::string name;
    std::optional<double> budget;
    double spent = 0.0;
};

struct BudgetCategoryEntry {
    std::string kategorie;
    std::string icon;
    std::optional<double> budget;
    double spent = 0.0;
    std::vector<BudgetSubEntry> unter;
    // A category of income (it takes in more than it pays out): offered no spending budget, and
    // its budget, if one is stored, is not part of the total.
    bool einnahmen = false;
};

struct BudgetTotals {
    double budget_kategorien = 0.0;  // resolved category budgets
    double budget_extra = 0.0;       // the overall extra budget
    double budget_gesamt = 0.0;
    double spent = 0.0;  // every debit of the period, with or without category
};

struct BudgetOverview {
    BudgetTotals gesamt;
    std::vector<BudgetCategoryEntry> kategorien;  // in the order of the category list
};

// Budgets against the debits of a period: `year` and `month` as the page filters (a month outside
// 0 to 12 selects nothing, none means the whole year), `konto` an account. Reference lists come from
// `ref_owner`, budgets and bookings from `owner`; the debits from the kept groups where they can tell.
BudgetOverview fetch_budget_overview(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::optional<int> year,
                                     std::optional<int> month, const std::optional<std::string>& konto, SumsFrom from = SumsFrom::kept_groups);

}  // namespace zentavo::services
