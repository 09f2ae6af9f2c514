/*
 * Stores budgets per category, subcategory and month, and sets them against the debits of a
 * period. Rows from fetch_budgets go through budget_index into a nested map, which resolve_budget
 * then searches without touching the database. fetch_budget_overview walks the category list and
 * joins that map with the debits from fetch_spending and the names from income_categories. Both of
 * these try the kept groups first if asked to, and otherwise read the bookings. An empty
 * subcategory means the category as a whole in a budget, but bookings without a subcategory in the
 * spending pairs.
 */
#include "services/budgets.h"

#include <charconv>
#include <set>

#include "db/db.h"
#include "services/booking_scan.h"
#include "services/booking_sums.h"
#include "services/data_service.h"
#include "services/filters.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

std::vector<Budget> fetch_budgets(db::Connection& c, const std::string& owner) {
    return db::transaction(c, [&](db::Connection&) {
        std::vector<Budget> budgets;
        for (const db::Row& row :
             c.execute("SELECT kategorie, unterkategorie, monat, budget FROM kategorie_budget WHERE user_id = %s", {owner}).fetchall()) {
            budgets.push_back(Budget{row[0].as_text(), row[1].as_text(), static_cast<int>(row[2].as_int(0)), row[3].as_double(0.0)});
        }
        return budgets;
    });
}

// Entries with the same category, subcategory and month overwrite each other, so the last one in
// the list counts; amounts are not added up.
BudgetIndex budget_index(const std::vector<Budget>& budgets) {
    BudgetIndex index;
    for (const Budget& budget : budgets) index[{budget.kategorie, budget.unterkategorie}][budget.monat] = budget.budget;
    return index;
}

// With 300 stored for month 0 and 450 for month 12, month 12 gives 450, month 3 falls back to 300,
// and month 0 goes straight to 300. With only month 12 stored, month 3 gives none. A missing
// subcategory is looked up as '', the key under which set_budget stores it.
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

void set_budget(db::Connection& c, const std::string& owner, const std::string& kategorie, const std::optional<std::string>& unterkategorie, int month,
                std::optional<double> budget) {
    const std::string sub = unterkategorie.value_or("");
    db::transaction(c, [&](db::Connection&) {
        // Removing the row of a single month does not leave that month without a budget:
        // resolve_budget then finds the month-0 row again, if there is one.
        if (budget && *budget > 0) {
            // The conflict target is the full key, so saving the same month twice changes the
            // amount and never adds a second row.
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

namespace {

// No month, or one outside 0 to 12, becomes 0, so that only the month-0 budgets are looked up: 7
// stays 7, 13 gives 0.
int month_number(std::optional<int> month) { return month && *month >= 0 && *month <= 12 ? *month : 0; }

// Debits of the period by category and by (category, subcategory), null names as ''.
struct Spending {
    std::map<std::string, double> by_category;
    std::map<std::pair<std::string, std::string>, double> by_pair;
};

Spending fetch_spending(db::Connection& c, const WhereFilter& filter, SumsFrom from) {
    return db::transaction(c, [&](db::Connection&) {
        Spending spending;
        if (from == SumsFrom::kept_groups) {
            // An empty list of groups still counts as an answer and gives empty sums; only a
            // missing result leads on to the scan below.
            if (const auto groups = kept_groups(c, filter, {"IFNULL(kategorie, ''), IFNULL(kategorie2, '')", "", {}, KeptBy::subcategory})) {
                // Plain assignment relies on one group per pair; a second group with the same keys
                // would replace the first instead of adding to it.
                for (const KeptGroup& group : *groups) spending.by_pair[{group.keys[0].as_text(), group.keys[1].as_text()}] = group.soll;
                for (const auto& [pair, spent] : spending.by_pair) spending.by_category[pair.first] += spent;
                return spending;
            }
        }
        // Each pair summed in the bookings' index order, the categories from the pairs in their
        // order: the sums of the grouped statement this replaces, to the last bit.
        scan_bookings(c, filter, "IFNULL(kategorie, ''), IFNULL(kategorie2, ''), soll", [&](const db::RowView& row, const std::optional<std::string>&) {
            // Columns 1 to 3 are the three asked for above, in that order. A booking without a
            // debit adds 0 but still creates its pair.
            spending.by_pair[{std::string(row.text(1).value_or("")), std::string(row.text(2).value_or(""))}] += row.number(3).value_or(0.0);
        });
        for (const auto& [pair, spent] : spending.by_pair) spending.by_category[pair.first] += spent;
        return spending;
    });
}

// Categories whose bookings take in more than they pay out over the owner's whole ledger
// (transfers between own accounts left out): salary, refunds, rent received. Spending budgets
// are no measure for them. "Sonstiges" holds whatever no rule assigns, salary and spending
// alike, and stays a category of spending.
std::set<std::string> income_categories(db::Connection& c, const std::string& owner, SumsFrom from) {
    WhereFilter filter;
    filter.owner = owner;
    filter.ohne_umbuchungen = true;
    std::set<std::string> names;
    if (from == SumsFrom::kept_groups) {
        if (const auto groups = kept_groups(c, filter, {"IFNULL(kategorie, '')", "", {}})) {
            for (const KeptGroup& group : *groups) {
                // Strictly greater, as in the HAVING clause below: a category with 200 in and 200
                // out remains one of spending. Both ways must use the same test, or the result
                // would depend on `from`.
                if (group.haben > group.soll) names.insert(group.keys[0].as_text());
            }
            names.erase("Sonstiges");
            return names;
        }
    }
    const WhereClause where = build_where(filter);
    for (const db::Row& row : c.execute("SELECT IFNULL(kategorie, '') FROM buchungen WHERE " + where.text() +
                                            " GROUP BY IFNULL(kategorie, '') HAVING SUM(IFNULL(haben, 0)) > SUM(IFNULL(soll, 0))",
                                        where.params)
                                  .fetchall()) {
        names.insert(row[0].as_text());
    }
    names.erase("Sonstiges");
    return names;
}

// Looks up with find because operator[] would insert the missing key and cannot be used on a const
// map.
double value_or_zero(const std::map<std::string, double>& sums, const std::string& key) {
    const auto found = sums.find(key);
    return found == sums.end() ? 0.0 : found->second;
}

}  // namespace

BudgetOverview fetch_budget_overview(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::optional<int> year,
                                     std::optional<int> month, const std::optional<std::string>& konto, SumsFrom from) {
    // `m` serves the budget lookup only. The filter below gets the month as it was passed, so the
    // two can differ for a month out of range.
    const int m = month_number(month);
    const BudgetIndex index = budget_index(fetch_budgets(c, owner));
    WhereFilter filter;
    filter.owner = owner;
    if (year) filter.year = std::vector<int>{*year};
    if (month) filter.month = std::vector<int>{*month};
    filter.konto = konto;
    filter.ohne_umbuchungen = true;  // moving money between own accounts spends none
    const Spending spending = fetch_spending(c, filter, from);

    std::map<std::string, std::vector<std::string>> subcategories;
    for (const auto& [kategorie, name] : fetch_subcategory_pairs(c, ref_owner, owner)) subcategories[kategorie].push_back(name);
    const auto icons = fetch_category_icons(c, ref_owner);
    // Takes neither year, month nor account: whether a category is one of income does not change
    // with the period shown.
    const std::set<std::string> income = income_categories(c, owner, from);

    BudgetOverview overview;
    // Summed over the spending itself and not over the entries below, so debits of categories
    // absent from the category list are in the total too.
    for (const auto& [kategorie, spent] : spending.by_category) overview.gesamt.spent += spent;
    for (const std::string& kategorie : fetch_categories(c, ref_owner, owner)) {
        BudgetCategoryEntry entry;
        entry.kategorie = kategorie;
        if (const auto icon = icons.find(kategorie); icon != icons.end()) entry.icon = icon->second;
        entry.budget = resolve_budget(index, kategorie, std::string(), m);
        entry.einnahmen = income.contains(kategorie);
        // A budget set before the category became one of income stays stored but counts no more.
        if (entry.budget && *entry.budget != 0 && !entry.einnahmen) overview.gesamt.budget_kategorien += *entry.budget;
        entry.spent = value_or_zero(spending.by_category, kategorie);
        // Only subcategories from the reference pairs get a line. Debits under another subcategory
        // name, or under none, show up in the category's `spent` alone, so the lines may add up to
        // less than the category.
        for (const std::string& name : subcategories[kategorie]) {
            BudgetSubEntry sub{name, resolve_budget(index, kategorie, name, m), 0.0};
            if (const auto found = spending.by_pair.find({kategorie, name}); found != spending.by_pair.end()) sub.spent = found->second;
            if ((sub.budget && *sub.budget != 0) || sub.spent != 0) entry.unter.push_back(std::move(sub));
        }
        overview.kategorien.push_back(std::move(entry));
    }
    // The extra budget is an ordinary budget row under a reserved category name, so it can differ
    // by month like the others. Category budgets of 300 and 200 with an extra of 100 give a total
    // of 600; a budget of 50 on an income category would leave it at 600.
    overview.gesamt.budget_extra = resolve_budget(index, GESAMT_SENTINEL, std::string(), m).value_or(0.0);
    overview.gesamt.budget_gesamt = overview.gesamt.budget_kategorien + overview.gesamt.budget_extra;
    return overview;
}

}  // namespace zentavo::services
