// The starter set of categories and rules: what it adds, that it adds it once, and that its data
// holds together.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "services/keyword_rules.h"
#include "services/reload_category.h"
#include "services/starter_set.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

using nlohmann::json;

// The result of fetchone() is dereferenced unchecked, so the SQL must yield a row; a COUNT(*)
// without GROUP BY does so even when nothing matches.
std::int64_t count(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
    return c.execute(sql, params).fetchone()->at(0).as_int();
}

TEST(StarterSet, AddsOnlyWhatTheOwnerLacksInEitherReferenceMode) {
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    // The empty user_id marks the shared set, the same owner that add_starter_set(c, "") fills.
    // Both rows must be there before the first run, or there would be nothing for it to spare.
    ledger.exec("INSERT INTO category (name, icon, user_id) VALUES ('Lebensmittel', '🥕', '');"
                "INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('[{\"keywords\": [\"rewe\"]}]', 'Essen', '');");
    const StarterSetCounts shared = add_starter_set(c, "");
    // Lower bounds instead of exact numbers let the data file grow without a change here.
    EXPECT_GT(shared.kategorien, 15);
    EXPECT_GT(shared.unterkategorien, 30);
    EXPECT_GT(shared.regeln, 20);
    // The owner's own stays as it was: the icon, and the rule that sends "rewe" elsewhere.
    EXPECT_EQ(c.execute("SELECT icon FROM category WHERE name = 'Lebensmittel' AND user_id = ''").fetchone()->at(0).as_text(), "🥕");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM keyword_category WHERE kategorie = 'Essen'"), 1);

    // A run that finds everything in place reports zero for every kind, which is what a
    // value-initialised StarterSetCounts holds.
    EXPECT_EQ(add_starter_set(c, ""), StarterSetCounts{});
    EXPECT_EQ(starter_set_message(StarterSetCounts{}), "Der Vorschlag war schon vollständig vorhanden; es wurde nichts geändert.");

    // Per-user reference data: anna gets a set of her own, the shared one is untouched.
    const std::int64_t shared_rules = count(c, "SELECT COUNT(*) FROM keyword_category WHERE user_id = ''");
    const StarterSetCounts anna = add_starter_set(c, "anna");
    // If the shared run added 20 categories beside the seeded one, anna's run adds 21.
    EXPECT_EQ(anna.kategorien, shared.kategorien + 1);  // her set has no Lebensmittel yet
    // The reported number is held against the rows in the table, so each counted rule must have
    // been written as one row under her name.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM keyword_category WHERE user_id = 'anna'"), anna.regeln);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM keyword_category WHERE user_id = ''"), shared_rules);
}

TEST(StarterSet, SortsTypicalBookingTextsOfAGermanHousehold) {
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    add_starter_set(c, "");
    // Each pair is a booking text and the category it must end in. The last one expects Sonstiges,
    // where a booking lands that no rule matches.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"REWE Markt GmbH Berlin", "Lebensmittel"},       {"dm-drogerie markt sagt Danke", "Drogerie"},
        {"ARAL Station 123", "Mobilität"},                {"Rundfunk ARD, ZDF, DRadio", "Steuern & Abgaben"},
        {"NETFLIX.COM", "Abos & Medien"},                 {"PayPal Europe Spotify AB", "Abos & Medien"},
        {"Familienkasse Kindergeld", "Einkommen"},        {"Lohn/Gehalt 11/2026", "Einkommen"},
        {"Bargeldauszahlung Geldautomat", "Bargeld"},     {"Amazon Mktp DE", "Einkäufe"},
        {"Vattenfall Europe Sales Strom", "Energie"},     {"Miete Dezember Wohnung 3", "Wohnen"},
        {"Allianz Versicherungs-AG", "Versicherungen"},   {"Schreibwaren Müller", "Sonstiges"},
    };
    db::Params rows;
    std::string values;
    // Builds one INSERT with a value group per case. Every group takes two parameters, id and
    // text, in that order, so 14 cases need 28 entries in rows.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        values += std::string(i == 0 ? "" : ", ") + "(%s, '2026-11-02', %s, 1, 'anna')";
        rows.emplace_back(static_cast<std::int64_t>(i + 1));
        rows.emplace_back(cases[i].first);
    }
    db::transaction(c, [&](db::Connection&) { c.execute("INSERT INTO buchungen (id, datum, beschreibung, soll, user_id) VALUES " + values, rows); });
    // The first owner names the bookings to sort, the second the rules to use: anna's bookings go
    // through the shared rules added above.
    reload_category::run(c, std::string("anna"), "");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(c.execute("SELECT kategorie FROM buchungen WHERE id = %s", {static_cast<std::int64_t>(i + 1)}).fetchone()->at(0).as_text(), cases[i].second)
            << cases[i].first;
    }
}

// Typing mistakes in the data file would give rules a subcategory their category does not have.
TEST(StarterSet, DataFileHoldsTogether) {
    // Malformed JSON makes parse throw, and a missing key makes at() throw, so both fail the test
    // without a check of their own.
    const json set = json::parse(starter_set_text());
    std::set<std::string> names;
    for (const json& kategorie : set.at("kategorien")) {
        const std::string name = kategorie.at("name").get<std::string>();
        EXPECT_TRUE(names.insert(name).second) << name << " zweimal";
        EXPECT_FALSE(kategorie.at("icon").get<std::string>().empty()) << name;
        std::set<std::string> subs;
        // The subcategories are collected before the rules are looked at, because a rule may only
        // name one from its own category.
        for (const json& sub : kategorie.at("unterkategorien")) subs.insert(sub.get<std::string>());
        for (const json& regel : kategorie.at("regeln")) {
            if (regel.contains("unterkategorie")) {
                EXPECT_TRUE(subs.count(regel["unterkategorie"].get<std::string>())) << name << ": " << regel.dump();
            }
            // A rule holds a list of word groups. An empty group ends the test at once; a short
            // word is reported and the loop goes on.
            for (const json& words : regel.at("woerter")) {
                ASSERT_FALSE(words.empty()) << name;
                for (const json& word : words) EXPECT_GE(word.get<std::string>().size(), 3u) << name << ": " << words.dump();
            }
        }
    }
}

}  // namespace
}  // namespace zentavo::services
