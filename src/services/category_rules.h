#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/keyword_rules.h"

namespace zentavo::services {

struct CategoryRule {
    std::int64_t id = 0;
    std::string schluesselwort;
    std::string kategorie;
    std::string unterkategorie;  // empty: the rule leaves the subcategory as it is
    std::int64_t position = 0;
};

// A reference owner's category rules, read once, in the one order every user of them tries them
// (the position the user set): the re-categorisation, its dry run and preview, the import and
// the rule check all agree on which rule wins.
class CategoryRules {
public:
    CategoryRules(db::Connection& c, const std::string& ref_owner);

    // The first rule that matches `text` and the booking's signed amount; null when none does.
    const CategoryRule* first_match(std::string_view text, std::optional<double> betrag = std::nullopt) const;
    const CategoryRule* first_match(std::string_view text, const BookingFacts& facts) const;
    // Every rule that matches, in the order they are tried.
    std::vector<const CategoryRule*> all_matches(std::string_view text, std::optional<double> betrag = std::nullopt) const;
    std::vector<const CategoryRule*> all_matches(std::string_view text, const BookingFacts& facts) const;
    bool empty() const { return rules_.empty(); }
    const std::vector<CategoryRule>& rules() const { return rules_; }

private:
    std::vector<CategoryRule> rules_;
    RuleMatcher matcher_;
};

struct SubcategoryRule {
    std::int64_t id = 0;
    std::string schluesselwort, kategorie, unterkategorie;
    std::int64_t position = 0;
};

// A reference owner's subcategory rules, read once in their order: a rule applies only to
// bookings of its category, and the first of those that matches gives the subcategory.
class SubcategoryRules {
public:
    SubcategoryRules(db::Connection& c, const std::string& ref_owner);

    // The first rule of `kategorie` that matches `text`; null when none does.
    const SubcategoryRule* first_match(std::string_view kategorie, std::string_view text, std::optional<double> betrag = std::nullopt) const;
    const SubcategoryRule* first_match(std::string_view kategorie, std::string_view text, const BookingFacts& facts) const;
    // Every rule of `kategorie` that matches `text`, in the order they are tried.
    std::vector<const SubcategoryRule*> all_matches(std::string_view kategorie, std::string_view text, std::optional<double> betrag = std::nullopt) const;
    std::vector<const SubcategoryRule*> all_matches(std::string_view kategorie, std::string_view text, const BookingFacts& facts) const;
    const std::vector<SubcategoryRule>& rules() const { return rules_; }

private:
    struct OfCategory {
        std::vector<std::size_t> rules;  // indexes into rules_, in order
        RuleMatcher matcher;
    };
    std::vector<SubcategoryRule> rules_;
    std::map<std::string, OfCategory, std::less<>> by_category_;
};

// What the rules' conditions ask of a stored booking beside its text and amount, read by every
// run over the bookings in the same way: a query over `buchungen` puts RULE_FACTS_JOIN after its
// FROM and the columns of `rule_facts_columns()` into its select list, and reads them back with
// `read_from` starting at their first column. The account's name comes from the owner's
// accounts, read once (`account_names`), not per booking.
inline constexpr const char* RULE_FACTS_JOIN = " LEFT JOIN buchung_referenzen AS regel_referenz ON regel_referenz.buchung_id = buchungen.id";
std::string rule_facts_columns();

// The names an owner gave its accounts, by the IBAN a booking names its account by.
using AccountNames = std::map<std::string, std::string, std::less<>>;
AccountNames account_names(db::Connection& c, const std::optional<std::string>& owner);

struct StoredBookingFacts {
    std::string gegen_iban, glaeubiger_id, mandatsreferenz, konto;
    std::string_view konto_name;  // in the AccountNames given to read_from

    void read_from(const db::Row& row, std::size_t first_column, const AccountNames& names);
    void read_from(const db::RowView& row, std::size_t first_column, const AccountNames& names);
    BookingFacts with(std::optional<double> betrag) const { return {betrag, gegen_iban, glaeubiger_id, mandatsreferenz, konto, konto_name}; }
};

}  // namespace zentavo::services
