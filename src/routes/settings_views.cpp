/*
 * Turns the rows and settings that the services deliver into the JSON values the settings page is
 * rendered from. Four functions build one part each, for accounts, reference data, configuration
 * and sharing, and small helpers shape a single row or pair. The parts don't depend on one another
 * and no state is kept between calls, so they can be built in any order. Lists are created as
 * empty arrays before they are filled, so an empty read still gives the page a list to loop over.
 * Category pairs are joined into one text by a single helper, which lets form values and stored
 * pairs be compared as strings.
 */
#include "routes/settings_views.h"

#include "routes/category_support.h"

#include <algorithm>
#include <set>

#include "importing/import_data.h"
#include "importing/paperless.h"
#include "services/keyword_rules.h"
#include "util/german.h"
#include "util/money.h"

namespace zentavo::routes {

using nlohmann::json;

namespace {

// An account without an opening balance gets an empty text, which keeps "not set" apart from a
// balance of zero, which is formatted as an amount.
json account_json(const services::Account& account) {
    return {{"id", account.id},
            {"name", account.name},
            {"label", account.label()},
            {"beschreibung", account.beschreibung},
            {"iban", account.iban},
            {"waehrung", account.waehrung},
            {"anfangssaldo", account.anfangssaldo ? util::fmt_eur(*account.anfangssaldo) : std::string()}};
}

// Starting from json::array() matters: a default json is null, and a rule without groups would
// then give null instead of an empty list.
json rule_groups_json(const std::vector<services::KeywordGroup>& groups) {
    json list = json::array();
    for (const auto& group : groups) list.push_back({{"keywords", group.keywords}});
    return list;
}

// The joined text serves both as form value and as comparison key: "Depot" with "ETF" gives
// "Depot|ETF", and a category alone gives "Depot|" with the bar kept. The choices, the selected
// list and the rename list all use it, so a change of format has to happen here for all of them.
std::string pair_text(const std::string& kategorie, const std::string& kategorie2) { return kategorie + "|" + kategorie2; }

// Every pair the investment form can tick: the stored ones first, then each category alone and
// each category with each of its subcategories.
json investment_choices(const std::vector<std::pair<std::string, std::string>>& stored, const std::vector<services::CategoryMaster>& categories,
                        const std::vector<services::SubcategoryMaster>& subcategories) {
    // `selected` decides which choices are ticked, `seen` keeps a pair from being offered twice.
    std::set<std::string> selected, seen;
    for (const auto& [k, k2] : stored) selected.insert(pair_text(k, k2));
    json choices = json::array();
    const auto offer = [&](const std::string& k, const std::string& k2) {
        const std::string value = pair_text(k, k2);
        if (!seen.insert(value).second) return;
        // The size is read before the new entry is added, so indexes start at 0. Duplicates have
        // already returned above, so the numbering has no gaps.
        choices.push_back({{"index", choices.size()}, {"value", value}, {"kategorie", k}, {"kategorie2", k2}, {"selected", selected.count(value) > 0}});
    };
    // Offering the stored pairs first keeps one whose category no longer exists visible, so it can
    // still be unticked. With "Depot|ETF" stored and a category Depot holding ETF and Gold, the
    // result is Depot|ETF (0, ticked), Depot| (1) and Depot|Gold (2).
    for (const auto& [k, k2] : stored) offer(k, k2);
    for (const auto& category : categories) {
        offer(category.name, "");
        for (const auto& sub : subcategories) {
            if (sub.kategorie == category.name) offer(category.name, sub.name);
        }
    }
    return choices;
}

// Missing e-mail, name and last login become empty texts, so the page has no null to handle in
// these fields.
json user_json(const services::UserRow& user) {
    return {{"id", user.id},
            {"email", user.email.value_or("")},
            {"display_name", user.display_name.value_or("")},
            {"display", services::user_display(user)},
            {"is_admin", user.is_admin},
            {"sharing_enabled", user.sharing_enabled},
            {"last_login", user.last_login ? util::german_date_time(*user.last_login) : std::string()}};
}

// Holds the two user ids but no names; sharing_part adds the name of the other side, which differs
// between grants given and received.
json share_json(const services::Share& share) {
    return {{"id", share.id}, {"owner_id", share.owner_id}, {"grantee_id", share.grantee_id}, {"can_write", share.can_write}, {"created_at", util::german_date_time(share.created_at)}};
}

}  // namespace

json accounts_part(const std::vector<services::Account>& konten, const std::optional<services::Account>& edit_konto) {
    json part{{"konten", json::array()}, {"edit_konto", nullptr}};
    for (const auto& account : konten) part["konten"].push_back(account_json(account));
    if (edit_konto) part["edit_konto"] = account_json(*edit_konto);
    // The has_value() test must stay in front, since it guards the access to edit_konto->id. An
    // edited account that is not in the list still fills `edit_konto`, but no row is marked.
    for (json& account : part["konten"]) account["editing"] = edit_konto.has_value() && account["id"] == edit_konto->id;
    return part;
}

json reference_data_part(const ReferenceDataRead& read, const std::vector<std::pair<std::string, std::string>>& investment_pairs) {
    // `edit_mapping` starts as null and stays so unless a rule is being edited, so the page can
    // test the key without checking that it exists.
    json part{{"categories_master", json::array()},
              {"subcategories_master", json::array()},
              {"keyword_mappings", json::array()},
              {"edit_mapping", nullptr},
              {"category_groups", json::array()},
              {"investment_filters", json::array()},
              {"investment_selected", json::array()}};
    for (const auto& category : read.categories) part["categories_master"].push_back({{"id", category.id}, {"name", category.name}, {"icon", category.icon}});
    for (const auto& sub : read.subcategories) {
        part["subcategories_master"].push_back({{"id", sub.id}, {"kategorie", sub.kategorie}, {"name", sub.name}, {"icon", sub.icon}});
    }
    for (const auto& rule : read.keyword_mappings) {
        // The rank is the list's size before the entry is added, plus one: the first rule gets 1.
        // It follows the order in which the rules were read, so sorting them elsewhere changes the
        // ranks shown.
        part["keyword_mappings"].push_back({{"id", rule.id},
                                            {"rang", part["keyword_mappings"].size() + 1},
                                            {"schluesselwort", rule.schluesselwort},
                                            {"kategorie", rule.kategorie},
                                            {"unterkategorie", rule.unterkategorie},
                                            {"display_kw", rule.display_kw},
                                            {"rule_groups", rule_groups_json(rule.rule_groups)},
                                            {"several_groups", rule.rule_groups.size() > 1}});
    }
    // Both forms of the rule are passed: the stored text as it is, and a readable one made by
    // format_kw_rule.
    if (const auto& rule = read.edit_mapping) {
        part["edit_mapping"] = {{"id", rule->id},
                                {"schluesselwort", rule->schluesselwort},
                                {"display_kw", services::format_kw_rule(rule->schluesselwort)},
                                {"kategorie", rule->kategorie},
                                {"unterkategorie", rule->unterkategorie}};
    }
    for (const auto& category : read.categories) {
        json subs = json::array();
        for (const auto& sub : read.subcategories) {
            if (sub.kategorie == category.name) subs.push_back({{"id", sub.id}, {"has_row", true}, {"name", sub.name}, {"icon", sub.icon}});
        }
        // Subcategories that only rules or bookings name are listed too, without a row to change.
        for (const auto& [k, k2] : read.subcategory_pairs) {
            if (k != category.name) continue;
            // The search covers everything gathered so far, including names added by this loop, so
            // a repeated pair is listed once. With a row for Benzin and the pairs Auto|Benzin and
            // Auto|Maut, Auto gets Benzin with its id and Maut with id 0.
            const bool listed = std::any_of(subs.begin(), subs.end(), [&](const json& sub) { return sub["name"] == k2; });
            if (!listed) subs.push_back({{"id", 0}, {"has_row", false}, {"name", k2}, {"icon", ""}});
        }
        // Counted after both loops, so names without a row are included.
        const std::size_t count = subs.size();
        // An id of 0 stands for a category without a row of its own, the same convention as for
        // the subcategories above.
        part["category_groups"].push_back({{"id", category.id},
                                           {"has_row", category.id != 0},
                                           {"name", category.name},
                                           {"icon", category.icon},
                                           {"subcategories", subs},
                                           {"subcategory_count", count}});
    }
    part["subcategory_pairs"] = json::array();
    // This flat list keeps pairs whose category is not among read.categories; the groups above
    // leave those out.
    for (const auto& [k, k2] : read.subcategory_pairs) part["subcategory_pairs"].push_back({{"value", pair_text(k, k2)}, {"kategorie", k}, {"name", k2}});
    part["rule_suggestions"] = json::array();
    for (const auto& suggestion : read.suggestions) part["rule_suggestions"].push_back(suggestion_json(suggestion));
    part["has_rule_suggestions"] = !read.suggestions.empty();
    // The same pairs go out in two shapes: as separate fields, and as joined texts that match the
    // `value` of the choices.
    for (const auto& [k, k2] : investment_pairs) {
        part["investment_filters"].push_back({{"kategorie", k}, {"kategorie2", k2}});
        part["investment_selected"].push_back(pair_text(k, k2));
    }
    // Whatever pairs the caller passes are ticked, so default pairs appear selected just like
    // stored ones.
    part["investment_choices"] = investment_choices(investment_pairs, read.categories, read.subcategories);
    part["keyword_count"] = part["keyword_mappings"].size();
    return part;
}

// The token field is always sent empty, and `token_set` tells the page whether one is stored. The
// form can thus show that a token exists without the secret reaching the browser.
json configuration_part(const base::Config& config) {
    const importing::PaperlessSettings paperless = importing::paperless_settings(config);
    const importing::ImportRules rules = importing::import_rules(config);
    return json{{"paperless_config",
                 {{"enabled", importing::paperless_enabled(config)},
                  {"ip", paperless.ip},
                  {"token", ""},
                  {"token_set", !paperless.token.empty()},
                  {"document_type_id", paperless.document_type_id.value_or("")}}},
                {"import_config",
                 {{"skip_umbuchungen", rules.skip_umbuchungen},
                  {"skip_tr_trades", rules.skip_tr_trades},
                  {"skip_tr_transfers", rules.skip_tr_transfers},
                  {"skip_errors_silently", rules.skip_errors_silently},
                  {"apply_rules", rules.apply_rules}}}};
}

json sharing_part(const SharingRead& read, const Viewer& viewer) {
    // Any mode other than "per_user" is reported as "shared", so the page has just two values to
    // deal with.
    json part{{"shares_given", json::array()},
              {"shares_received", json::array()},
              {"share_user_choices", json::array()},
              {"admin_users", json::array()},
              {"reference_data_mode", read.reference_data_mode == "per_user" ? "per_user" : "shared"}};
    // Falls back to the bare id when the user is not in the list, so a grant keeps a label even if
    // the users could not be read.
    const auto display_of = [&](const std::string& id) {
        const auto found = std::find_if(read.users.begin(), read.users.end(), [&](const auto& user) { return user.id == id; });
        return found == read.users.end() ? id : services::user_display(*found);
    };
    for (const auto& share : read.given) {
        json item = share_json(share);
        item["grantee_display"] = display_of(share.grantee_id);
        part["shares_given"].push_back(item);
    }
    for (const auto& share : read.received) {
        json item = share_json(share);
        item["owner_display"] = display_of(share.owner_id);
        part["shares_received"].push_back(item);
    }
    // The grants are already in the part at this point. After an incomplete read they are still
    // shown, while the two user lists stay empty arrays.
    if (!read.complete) return part;
    for (const auto& user : read.users) {
        // Viewers cannot pick themselves as the receiver of a grant, but administrators do see
        // their own row in the full list, marked by `is_self`. With users A, B and C and
        // administrator A viewing, the choices are B and C and the admin list has all three.
        if (user.id != viewer.user_id) part["share_user_choices"].push_back(user_json(user));
        if (viewer.is_admin) {
            json item = user_json(user);
            item["is_self"] = user.id == viewer.user_id;
            part["admin_users"].push_back(item);
        }
    }
    return part;
}

}  // namespace zentavo::routes
