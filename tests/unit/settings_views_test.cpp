// The settings page's parts made from hand-made reads: what each tab shows of what was read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/settings_views.h"

namespace zentavo::routes {
namespace {

using nlohmann::json;

TEST(SettingsAccountsPart, OnlyTheEditedAccountOpensItsForm) {
    const std::vector<services::Account> konten{{1, "Giro", "", "DE01"}, {2, "Tagesgeld", "Sparen", "DE02"}};
    // The results are const, and operator[] on a const json doesn't add a missing key, so every
    // key read here must really be in the part.
    const json editing = accounts_part(konten, services::Account{2, "Tagesgeld", "Sparen", "DE02"});
    EXPECT_EQ(editing["konten"][0]["editing"], false);
    EXPECT_EQ(editing["konten"][1]["editing"], true);
    EXPECT_EQ(editing["edit_konto"]["beschreibung"], "Sparen");

    const json plain = accounts_part(konten, std::nullopt);
    // Without an account to edit, the key is still there and holds null.
    EXPECT_TRUE(plain["edit_konto"].is_null());
    EXPECT_EQ(plain["konten"][1]["editing"], false);
}

TEST(SettingsReferencePart, GroupsAndInvestmentChoicesFromWhatWasRead) {
    ReferenceDataRead read;
    read.categories = {{1, "Wohnen", "🏠"}, {2, "Sparen", ""}};
    // Subcategories are tied to categories by name, not by id. The two of Sparen are deliberately
    // split by one of Wohnen: the group must still collect both, with ETF before Festgeld as read.
    read.subcategories = {{10, "Sparen", "ETF", ""}, {11, "Wohnen", "Miete", ""}, {12, "Sparen", "Festgeld", ""}};
    // Two keyword groups in one rule are what makes several_groups true below.
    read.keyword_mappings = {{5, "miete", "Wohnen", "Miete", "miete", {services::KeywordGroup{{"miete"}}, services::KeywordGroup{{"kaltmiete"}}}}};
    read.edit_mapping = services::StoredKeywordRule{5, "miete", "Wohnen", "Miete"};

    // The second argument holds the stored investment pairs. Depot matches no category that was
    // read, yet it must stay visible and selected.
    const json part = reference_data_part(read, {{"Sparen", "ETF"}, {"Depot", ""}});

    EXPECT_EQ(part["category_groups"][1]["subcategory_count"], 2);
    EXPECT_EQ(part["category_groups"][1]["subcategories"][1]["name"], "Festgeld");
    EXPECT_EQ(part["keyword_count"], 1);
    EXPECT_TRUE(part["keyword_mappings"][0]["several_groups"]);
    EXPECT_EQ(part["edit_mapping"]["display_kw"], "miete");
    // A pair is written as category, bar, subcategory. An empty subcategory keeps the bar, so
    // "Depot|" stands for the category alone.
    EXPECT_EQ(part["investment_selected"], json::array({"Sparen|ETF", "Depot|"}));
    // Stored pairs first, then each category alone and with each subcategory, none twice.
    std::vector<std::string> values;
    // The star folds the selected flag into the text, so a single comparison covers values, order
    // and selection.
    for (const json& choice : part["investment_choices"]) values.push_back(choice["value"].get<std::string>() + (choice["selected"] ? "*" : ""));
    // Sparen|ETF is not repeated under Sparen because it already stands at the front as a stored
    // pair.
    EXPECT_EQ(values, (std::vector<std::string>{"Sparen|ETF*", "Depot|*", "Wohnen|", "Wohnen|Miete", "Sparen|", "Sparen|Festgeld"}));
}

// Categories and subcategories that only rules or bookings name are listed, without the controls
// that need a row; suggestions and the pairs to rename come along.
TEST(SettingsReferencePart, NamesInUseAreListedWithoutRowControls) {
    ReferenceDataRead read;
    // An id of 0 marks a category that has no row of its own, which turns has_row off for
    // Lebensmittel.
    read.categories = {{1, "Wohnen", ""}, {0, "Lebensmittel", ""}};
    read.subcategories = {{11, "Wohnen", "Miete", ""}};
    // Wohnen and Miete also has a row above and must appear once, with its controls. Markt and
    // Strom are known from these pairs alone.
    read.subcategory_pairs = {{"Lebensmittel", "Markt"}, {"Wohnen", "Miete"}, {"Wohnen", "Strom"}};
    services::RuleSuggestion suggestion;
    suggestion.id = 7;
    suggestion.schluesselwort = "REWE";
    suggestion.kategorie = "Lebensmittel";
    read.suggestions = {suggestion};

    const json part = reference_data_part(read, {});

    EXPECT_EQ(part["category_groups"][0]["has_row"], true);
    EXPECT_EQ(part["category_groups"][1]["has_row"], false);
    std::vector<std::string> subs;
    for (const json& group : part["category_groups"]) {
        for (const json& sub : group["subcategories"]) subs.push_back(sub["name"].get<std::string>() + (sub["has_row"] ? "" : "?"));
    }
    // The question mark stands for a missing row. The order follows the categories, not the pairs,
    // so Markt comes last although its pair was read first.
    EXPECT_EQ(subs, (std::vector<std::string>{"Miete", "Strom?", "Markt?"}));
    EXPECT_EQ(part["subcategory_pairs"][2]["value"], "Wohnen|Strom");
    EXPECT_EQ(part["has_rule_suggestions"], true);
    // Compares the whole object, so an added or missing field fails too. The empty unterkategorie
    // and the 0 for treffer were not set on the suggestion above.
    EXPECT_EQ(part["rule_suggestions"][0], json({{"id", 7}, {"schluesselwort", "REWE"}, {"kategorie", "Lebensmittel"}, {"unterkategorie", ""}, {"treffer", 0}}));
}

TEST(SettingsConfigurationPart, TheTokenIsNeverShown) {
    const base::Config config = base::Config::parse(R"({"PAPERLESS": {"enabled": true, "ip": "10.0.0.2", "token": "geheim"}})");
    const json part = configuration_part(config);
    // The page learns only through token_set that a token is stored; its text must not reach the
    // output.
    EXPECT_EQ(part["paperless_config"]["token"], "");
    EXPECT_TRUE(part["paperless_config"]["token_set"]);
    EXPECT_TRUE(part["paperless_config"]["enabled"]);
    EXPECT_EQ(part["paperless_config"]["ip"], "10.0.0.2");
    // Not in the parsed text, so it shows as empty and not as null.
    EXPECT_EQ(part["paperless_config"]["document_type_id"], "");
}

// Keeps a missing email or name apart from an empty one, which the display fallback in the sharing
// test needs. Other fields keep their defaults.
services::UserRow user(const std::string& id, std::optional<std::string> email, std::optional<std::string> display_name) {
    services::UserRow row;
    row.id = id;
    row.email = std::move(email);
    row.display_name = std::move(display_name);
    return row;
}

services::Share share(std::int64_t id, const std::string& owner, const std::string& grantee) {
    services::Share grant;
    grant.id = id;
    grant.owner_id = owner;
    grant.grantee_id = grantee;
    return grant;
}

TEST(SettingsSharingPart, UserListsOnlyFromACompleteRead) {
    const std::string self = "anna";
    SharingRead read;
    // Not a known mode, so the part is expected to fall back to "shared".
    read.reference_data_mode = "irgendwas";
    // Ben has no display name, so his email is shown in its place.
    read.users = {user("anna", std::nullopt, "Anna"), user("ben", "ben@example.org", std::nullopt)};
    read.given = {share(1, "anna", "ben")};
    read.received = {share(2, "carl", "anna")};

    // An incomplete read empties both lists, even for an admin. With a complete read, one of the
    // two users is offered for sharing, and admins also get both in the user list.
    const struct {
        bool complete;
        bool is_admin;
        std::size_t choices;
        std::size_t admin_users;
    } cases[] = {{false, true, 0, 0}, {true, false, 1, 0}, {true, true, 1, 2}};
    for (const auto& c : cases) {
        read.complete = c.complete;
        const json part = sharing_part(read, {.user_id = self, .is_admin = c.is_admin});
        // Adds the current case to any failure message, as all three run through the same checks.
        SCOPED_TRACE(testing::Message() << "complete=" << c.complete << " admin=" << c.is_admin);
        EXPECT_EQ(part["reference_data_mode"], "shared");
        EXPECT_EQ(part["shares_given"][0]["grantee_display"], "ben@example.org");
        // A grantor unknown among the users is shown by id.
        EXPECT_EQ(part["shares_received"][0]["owner_display"], "carl");
        EXPECT_EQ(part["share_user_choices"].size(), c.choices);
        EXPECT_EQ(part["admin_users"].size(), c.admin_users);
    }
}

}  // namespace
}  // namespace zentavo::routes
