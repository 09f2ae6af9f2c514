/*
 * Feeds made-up bookings to detect_contracts and compares the contracts it finds: cadence, next
 * due date, status, amounts and price changes. A ledger collects bookings with running ids, and
 * the tests pass them on together with the user's choices and a fixed day as today, so no result
 * depends on the clock. Small ledgers with a single payee test the cadence and the status; a
 * generated household of three years tests that contracts are told apart from shopping. The last
 * test takes the keys from a first run and applies choices under them in a second one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "services/contract_detection.h"

namespace zentavo::services {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

util::Date date(int y, unsigned m, unsigned d) { return util::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}; }
// Dereferences the parsed result without a check, so the text must be a valid ISO date.
util::Date iso(const char* text) { return *util::parse_iso_date(text); }

// The first weekday on or after `d`: what a bank does with a debit due on a weekend.
util::Date weekday_on_or_after(util::Date d) {
    // Day steps and weekdays are computed on sys_days, because a calendar date has no addition of
    // days.
    sys_days day(d);
    while (std::chrono::weekday(day) == std::chrono::Saturday || std::chrono::weekday(day) == std::chrono::Sunday) day += days(1);
    return util::Date(day);
}
// Limits the day to the length of the month: the 30th of February becomes 29 February in 2024 and
// 28 February in 2025.
util::Date clamped(int y, unsigned m, unsigned d) {
    const unsigned last = static_cast<unsigned>(std::chrono::year_month_day_last(std::chrono::year(y), std::chrono::month_day_last(std::chrono::month(m))).day());
    return date(y, m, std::min(d, last));
}

// Ids are given in the order of adding, starting at 1, and stay with their booking when the list
// is shuffled or reversed later.
struct Ledger {
    std::vector<ContractBooking> bookings;
    std::int64_t next_id = 1;

    // The defaults describe a booking on "Girokonto" that has neither an IBAN nor a creditor nor a
    // mandate, so such a payee can be recognised by its text alone.
    void add(util::Date when, double betrag, std::string text, std::string konto = "Girokonto", std::string iban = "", std::string glaeubiger = "",
             std::string mandat = "") {
        bookings.push_back({next_id++, when, betrag, std::move(text), "Fix", std::move(konto), std::move(iban), std::move(glaeubiger), std::move(mandat)});
    }
};

// The dash lets the tables of expected values write "no due date" as plain text.
std::string iso_text(const std::optional<util::Date>& d) { return d ? util::format_date(*d) : "-"; }

// ---- the cadence of one group ---------------------------------------------------------------

struct CadenceCase {
    const char* what;
    std::vector<const char*> dates;
    // Without a rhythm the loop checks that nothing was found and does not look at the next date.
    std::optional<Rhythmus> rhythmus;  // none: no contract
    const char* next = "";             // next expected date, the day after the last booking
};

// The dates contain the shifts banks make, so the gaps between bookings are uneven although the
// agreed day is the same. The expected next date shows whether that day was recovered, for it is
// shifted again by the same rules.
TEST(ContractCadence, MonthEndsWeekendsAndLeapYears) {
    // Two rows traced: 15 June and 15 September 2024 fall on a weekend, so the debits come on the
    // 17th and the 16th, and the next one is still expected on 15 November. Easter 2027 is on 28
    // March, so a debit due on Good Friday, the 26th, passes the weekend and Easter Monday and is
    // expected on the 30th. Two debits are enough for a half-yearly rhythm but too few for a
    // monthly one.
    const std::vector<CadenceCase> cases = {
        {"the 31st through shorter months", {"2023-01-31", "2023-02-28", "2023-03-31", "2023-04-30", "2023-05-31"}, Rhythmus::monatlich, "2023-06-30"},
        {"a row that resumes after nine months counts from its restart",
         {"2024-01-29", "2024-02-29", "2024-03-29", "2024-04-29", "2025-01-29", "2025-02-28", "2025-03-31", "2025-04-29"}, Rhythmus::monatlich,
         "2025-05-29"},
        {"the 29th through a leap February", {"2024-01-29", "2024-02-29", "2024-03-29", "2024-04-29"}, Rhythmus::monatlich, "2024-05-29"},
        {"the 30th in a common February", {"2025-01-30", "2025-02-28", "2025-03-31", "2025-04-30"}, Rhythmus::monatlich, "2025-05-30"},
        {"yearly across a leap day", {"2023-03-01", "2024-03-01", "2025-03-03"}, Rhythmus::jaehrlich, "2026-03-02"},
        {"weekends move the 15th to Monday", {"2024-06-17", "2024-07-15", "2024-08-15", "2024-09-16", "2024-10-15"}, Rhythmus::monatlich, "2024-11-15"},
        {"the 1st paid on the last day before", {"2024-01-31", "2024-03-01", "2024-04-01", "2024-04-30", "2024-06-03"}, Rhythmus::monatlich, "2024-07-01"},
        {"Good Friday and Easter Monday move the 26th", {"2026-11-26", "2026-12-28", "2027-01-26", "2027-02-26"}, Rhythmus::monatlich, "2027-03-30"},
        {"the debit day moved from the 1st to the 15th",
         {"2024-02-01", "2024-03-01", "2024-04-02", "2024-05-02", "2024-06-03", "2024-07-15", "2024-08-15", "2024-09-16", "2024-10-15", "2024-11-15"},
         Rhythmus::monatlich, "2024-12-16"},
        {"an irregular mandate ending in three monthly debits",
         {"2024-01-03", "2024-01-20", "2024-02-14", "2024-03-20", "2024-05-02", "2024-06-03", "2024-07-02"}, std::nullopt},
        {"quarterly", {"2024-01-15", "2024-04-15", "2024-07-15", "2024-10-15"}, Rhythmus::quartalsweise, "2025-01-15"},
        {"every two months", {"2024-01-20", "2024-03-20", "2024-05-20", "2024-07-22"}, Rhythmus::zweimonatlich, "2024-09-20"},
        {"half-yearly from two debits", {"2024-01-10", "2024-07-10"}, Rhythmus::halbjaehrlich, "2025-01-10"},
        {"weekly", {"2024-05-03", "2024-05-10", "2024-05-17", "2024-05-24", "2024-05-31"}, Rhythmus::woechentlich, "2024-06-07"},
        {"two monthly debits are too few", {"2024-01-10", "2024-02-10"}, std::nullopt},
        {"irregular days", {"2024-01-03", "2024-01-19", "2024-02-02", "2024-03-07", "2024-03-09", "2024-04-22"}, std::nullopt},
        {"a one-off payment before the monthly debits", {"2023-12-19", "2024-01-05", "2024-02-05", "2024-03-05", "2024-04-05", "2024-05-06"},
         Rhythmus::monatlich, "2024-06-05"},
    };
    for (const CadenceCase& c : cases) {
        Ledger ledger;
        // One amount, creditor and mandate for all dates keep the bookings in a single group, so
        // the dates alone decide the result.
        for (const char* d : c.dates) ledger.add(iso(d), -20.0, "Anbieter", "Girokonto", "", "DE00ZZZ00000000001", "M-1");
        // On the day after the last booking no further debit can be missing yet, which is why the
        // status below is expected to be active.
        const util::Date today = util::Date(sys_days(iso(c.dates.back())) + days(1));
        const auto contracts = detect_contracts(ledger.bookings, {}, today);
        if (!c.rhythmus) {
            EXPECT_TRUE(contracts.empty()) << c.what << ": " << (contracts.empty() ? "" : rhythmus_name(contracts[0].rhythmus));
            // Skips the checks below, which index into a list that should be empty here.
            continue;
        }
        ASSERT_EQ(contracts.size(), 1u) << c.what;
        EXPECT_EQ(contracts[0].rhythmus, *c.rhythmus) << c.what;
        EXPECT_EQ(iso_text(contracts[0].naechste_faelligkeit), c.next) << c.what;
        EXPECT_EQ(contracts[0].status, VertragStatus::aktiv) << c.what;
    }
}

TEST(ContractCadence, StatusFollowsTheDueDaysThatPassed) {
    struct Case {
        const char* today;
        VertragStatus status;
        const char* next;
    };
    // Monthly on the 10th; the last debit on 10 April 2024, so 10 May is due next.
    const std::vector<Case> cases = {
        {"2024-05-14", VertragStatus::aktiv, "2024-05-10"},         // within the tolerance
        {"2024-05-15", VertragStatus::ueberfaellig, "2024-05-10"},  // missed
        {"2024-06-14", VertragStatus::ueberfaellig, "2024-05-10"},
        {"2024-06-15", VertragStatus::beendet, "-"},  // two cadences without a debit
    };
    for (const Case& c : cases) {
        Ledger ledger;
        // Four debits, from January to April, are the same in each case; just the day passed as
        // today changes.
        for (unsigned m = 1; m <= 4; ++m) ledger.add(date(2024, m, 10), -9.99, "Zeitung", "Girokonto", "", "DE00ZZZ00000000002", "Z-7");
        const auto contracts = detect_contracts(ledger.bookings, {}, iso(c.today));
        ASSERT_EQ(contracts.size(), 1u) << c.today;
        EXPECT_EQ(contracts[0].status, c.status) << c.today;
        EXPECT_EQ(iso_text(contracts[0].naechste_faelligkeit), c.next) << c.today;
    }
}

// The part after the bar is dropped, as are numbers, month names and a place written behind "//".
// "München" stays because it is part of the name itself, and "whg" stays although its number goes.
TEST(ContractCadence, PayeeTextsLoseDatesNumbersAndPlaces) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"REWE Markt GmbH//Berlin/DE | 2024-03-04T10:22 Kartenzahlung girocard", "rewe markt gmbh"},
        {"REWE SAGT DANKE 4711 | Karte 1234", "rewe"},
        {"Miete Januar 2024 Whg 3", "miete whg"},
        {"Stadtwerke München | Abschlag 03/2024 Kd-Nr 884412", "stadtwerke münchen"},
    };
    for (const auto& [text, payee] : cases) EXPECT_EQ(normalised_counterparty(text), payee) << text;
}

// ---- a three-year household -----------------------------------------------------------------

constexpr const char* ARD = "DE35ZZZ00000000001";
constexpr const char* KFZ = "DE98ZZZ09999999999";
constexpr const char* NETFLIX = "NL12ZZZ123456780000";
constexpr const char* FITNESS = "DE11ZZZ00000011111";
// Both mandates of the electricity contract carry this one creditor, which links them across the
// change of mandate and account.
constexpr const char* STROM = "DE22ZZZ00000222222";
constexpr const char* VERSICHERUNG = "DE33ZZZ00000333333";

// Builds the bookings of 2024 to 2026. The counts expected later follow from the conditions in
// here, so a change to one of them means a change to the table of expected contracts as well.
Ledger household() {
    Ledger ledger;
    for (int y = 2024; y <= 2026; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            ledger.add(weekday_on_or_after(date(y, m, 1)), -950.0, "Hausverwaltung Krause | Miete Wohnung 3 OG", "Girokonto", "DE02100500000012345678");
            // The remainder 2 picks February, May, August and November: four debits a year, twelve
            // in all.
            if (m % 3 == 2) ledger.add(weekday_on_or_after(date(y, m, 15)), -55.08, "Rundfunk ARD ZDF DRadio | Beitragsnummer 123456789", "Girokonto", "", ARD, "RB-123456789");
            // Year and month are joined into one number, May 2025 being 202505, so a plain
            // comparison finds the month in which the price goes up.
            ledger.add(weekday_on_or_after(date(y, m, 5)), y * 100 + static_cast<int>(m) < 202505 ? -12.99 : -13.99, "Netflix International B.V. | Abo", "Girokonto", "",
                       NETFLIX, "NFLX-778");
            // Ends with August 2025: 12 and 8 debits make 20, and with no further ones the
            // contract must count as ended by December 2026.
            if (y * 100 + static_cast<int>(m) <= 202508) ledger.add(weekday_on_or_after(date(y, m, 1)), -29.90, "FitX GmbH | Mitgliedsbeitrag", "Girokonto", "", FITNESS, "FIT-42");
            // From March 2025 on the same creditor debits another account under a new mandate. The
            // detection has to see one contract with 36 bookings, not two.
            const bool old_bank = y * 100 + static_cast<int>(m) < 202503;
            ledger.add(weekday_on_or_after(date(y, m, 10)), -85.0, "Stadtwerke | Abschlag Strom", old_bank ? "Girokonto Alt" : "Girokonto", "", STROM,
                       old_bank ? "STROM-ALT-1" : "STROM-NEU-2");
            // Paid on the 30th, on the Friday before when that is a weekend day.
            util::Date salary = clamped(y, m, 30);
            while (std::chrono::weekday(sys_days(salary)) == std::chrono::Saturday || std::chrono::weekday(sys_days(salary)) == std::chrono::Sunday) salary = util::Date(sys_days(salary) - days(1));
            // Leaves out the salary of 30 December 2026, which lies after the day the test takes
            // as today. This makes 35 bookings instead of 36, and that day is the next one due.
            if (salary <= date(2026, 12, 20)) ledger.add(salary, 3200.0, "Arbeitgeber GmbH | Gehalt", "Girokonto", "DE44300500000001234567");
            // The amount changes with the first payment of 2025, which gives one price change
            // dated 8 January 2025.
            ledger.add(weekday_on_or_after(date(y, m, 8)), y == 2024 ? 250.0 : 255.0, "Familienkasse | Kindergeld KG-Nr 123FK456789", "Girokonto", "DE55760000000076001601");
        }
        // The text contains the year and so differs in each booking; creditor and mandate hold the
        // three together.
        ledger.add(weekday_on_or_after(date(y, 3, 1)), -89.90, "HUK Haftpflicht | Beitrag " + std::to_string(y), "Girokonto", "", VERSICHERUNG, "HP-9001");
        ledger.add(weekday_on_or_after(date(y, 6, 14)), -160.0, "Bundeskasse Kfz-Steuer | B-AB 1234", "Girokonto", "", KFZ, "KFZ-B-AB-1234");
    }
    // Shopping: two or three times a week at the same shops, any amount; a Saturday market
    // every week; now and then a parcel.
    std::mt19937 random(20240101);
    // The engine gives the same numbers everywhere for a fixed seed, but the distributions may
    // differ between standard libraries. The expectations must therefore not depend on single
    // purchases, just on none of them becoming a contract.
    std::uniform_real_distribution<double> amount(4.0, 140.0);
    std::uniform_int_distribution<int> gap(1, 4);
    const std::vector<std::string> shops = {"REWE Markt GmbH//Berlin/DE", "EDEKA Center//Berlin/DE", "ALDI SUED//Berlin"};
    // Steps of one to four days up to 19 December 2026, the day before the one taken as today.
    for (sys_days day = sys_days(date(2024, 1, 2)); day <= sys_days(date(2026, 12, 19)); day += days(gap(random))) {
        const std::string& shop = shops[static_cast<std::size_t>(random() % shops.size())];
        // Date and card number make nearly every text different, so the shops form groups only
        // after the payee text has been normalised. The amount is rounded to cents and negative,
        // as money going out.
        ledger.add(util::Date(day), -std::round(amount(random) * 100) / 100, shop + " | " + util::format_date(util::Date(day)) + " Kartenzahlung girocard " + std::to_string(random() % 9999));
    }
    // 6 January 2024 is a Saturday, and steps of seven days keep to it. The rhythm is perfectly
    // weekly, so the changing amounts have to keep the market from being taken for a contract.
    for (sys_days day = sys_days(date(2024, 1, 6)); day <= sys_days(date(2026, 12, 19)); day += days(7)) {
        ledger.add(util::Date(day), -std::round(amount(random) * 100) / 100, "Wochenmarkt Schmidt | Karte");
    }
    // The gaps are 24, 37, 50 or 63 days. All parcels share a creditor and a mandate, which shows
    // that these alone do not make a contract.
    for (sys_days day = sys_days(date(2024, 1, 20)); day <= sys_days(date(2026, 12, 19)); day += days(11 + gap(random) * 13)) {
        ledger.add(util::Date(day), -std::round(amount(random) * 100) / 100, "AMAZON PAYMENTS EUROPE | 302-" + std::to_string(random()), "Girokonto", "",
                   "LU96ZZZ0000000000000000058", "AMZ-KUNDE-1");
    }
    // A cancelled debit of the gym mandate comes back once: no contract of its own.
    ledger.add(date(2025, 9, 3), 29.90, "FitX GmbH | Rücklastschrift", "Girokonto", "", FITNESS, "FIT-42");
    // Mixes the bookings so that the detection cannot rely on getting them in order of date.
    std::shuffle(ledger.bookings.begin(), ledger.bookings.end(), random);
    return ledger;
}

struct Expected {
    const char* name;
    bool einnahme;
    Rhythmus rhythmus;
    double betrag;
    // Yearly cost at the latest price: 13.99 times 12 is 167.88, and 55.08 times 4 is 220.32.
    double jahresbetrag;
    const char* next;
    VertragStatus status;
    std::size_t bookings;
    std::vector<PriceChange> changes;
};

TEST(ContractDetection, FindsEveryContractOfAThreeYearHouseholdAndNoShopping) {
    const Ledger ledger = household();
    // Lies after the last booking and before the salary due on 30 December.
    const util::Date today = date(2026, 12, 20);
    const auto contracts = detect_contracts(ledger.bookings, {}, today);

    // A map keeps its keys sorted, so the names taken from it can be compared with the sorted
    // names found. Stadtwerke is expected on the 11th because 10 January 2027 is a Sunday.
    const std::map<std::string, Expected> expected = {
        // 1 January is a closing day of the payment system: the rent comes on the Monday after.
        {"Hausverwaltung Krause", {"", false, Rhythmus::monatlich, 950.0, 11400.0, "2027-01-04", VertragStatus::aktiv, 36, {}}},
        {"Rundfunk ARD ZDF DRadio", {"", false, Rhythmus::quartalsweise, 55.08, 220.32, "2027-02-15", VertragStatus::aktiv, 12, {}}},
        {"Netflix International B.V.",
         {"", false, Rhythmus::monatlich, 13.99, 167.88, "2027-01-05", VertragStatus::aktiv, 36, {{date(2025, 5, 5), 12.99, 13.99}}}},
        {"FitX GmbH", {"", false, Rhythmus::monatlich, 29.90, 358.80, "-", VertragStatus::beendet, 20, {}}},
        {"Stadtwerke", {"", false, Rhythmus::monatlich, 85.0, 1020.0, "2027-01-11", VertragStatus::aktiv, 36, {}}},
        {"Arbeitgeber GmbH", {"", true, Rhythmus::monatlich, 3200.0, 38400.0, "2026-12-30", VertragStatus::aktiv, 35, {}}},
        {"Familienkasse", {"", true, Rhythmus::monatlich, 255.0, 3060.0, "2027-01-08", VertragStatus::aktiv, 36, {{date(2025, 1, 8), 250.0, 255.0}}}},
        {"HUK Haftpflicht", {"", false, Rhythmus::jaehrlich, 89.90, 89.90, "2027-03-01", VertragStatus::aktiv, 3, {}}},
        {"Bundeskasse Kfz-Steuer", {"", false, Rhythmus::jaehrlich, 160.0, 160.0, "2027-06-14", VertragStatus::aktiv, 3, {}}},
    };
    std::vector<std::string> found;
    for (const Contract& contract : contracts) found.push_back(contract.name);
    std::vector<std::string> wanted;
    for (const auto& [name, _] : expected) wanted.push_back(name);
    std::sort(found.begin(), found.end());
    // Compares the full lists, so a shop taken for a contract shows up here, and so does a
    // contract that was split in two and appears twice.
    EXPECT_EQ(found, wanted);

    for (const Contract& contract : contracts) {
        const auto e = expected.find(contract.name);
        // A name that was not expected has already been reported by the comparison of the lists.
        if (e == expected.end()) continue;
        const Expected& want = e->second;
        EXPECT_EQ(contract.einnahme, want.einnahme) << contract.name;
        EXPECT_EQ(contract.rhythmus, want.rhythmus) << contract.name;
        EXPECT_DOUBLE_EQ(contract.betrag, want.betrag) << contract.name;
        EXPECT_DOUBLE_EQ(contract.jahresbetrag, want.jahresbetrag) << contract.name;
        EXPECT_EQ(iso_text(contract.naechste_faelligkeit), want.next) << contract.name;
        EXPECT_EQ(contract.status, want.status) << contract.name;
        // For the gym this is 20: the returned debit of September 2025 must not be counted.
        EXPECT_EQ(contract.buchung_ids.size(), want.bookings) << contract.name;
        // The sizes have to agree before the loop uses the same index on both lists.
        ASSERT_EQ(contract.preisaenderungen.size(), want.changes.size()) << contract.name;
        for (std::size_t i = 0; i < want.changes.size(); ++i) {
            EXPECT_EQ(contract.preisaenderungen[i].ab, want.changes[i].ab) << contract.name;
            EXPECT_DOUBLE_EQ(contract.preisaenderungen[i].alt, want.changes[i].alt) << contract.name;
            EXPECT_DOUBLE_EQ(contract.preisaenderungen[i].neu, want.changes[i].neu) << contract.name;
        }
    }
    // The renewed mandate continues the old one: the newest mandate, the account it is paid from now.
    const auto strom = std::find_if(contracts.begin(), contracts.end(), [](const Contract& c) { return c.name == "Stadtwerke"; });
    // Must hold before the iterator is dereferenced below.
    ASSERT_NE(strom, contracts.end());
    EXPECT_EQ(strom->mandatsreferenz, "STROM-NEU-2");
    EXPECT_EQ(strom->konto, "Girokonto");
    // The first booking comes from the old mandate, while mandate and account above come from the
    // new one. Together they show that both parts were joined.
    EXPECT_EQ(util::format_date(strom->erste_buchung), "2024-01-10");
}

// The first run supplies the keys and the second applies the choices to the same bookings in
// reverse order. If a key depended on the order, the choices would no longer find their contracts.
TEST(ContractDetection, ChoicesApplyUnderTheGroupsKeyWhateverTheOrderOfBookings) {
    Ledger ledger;
    for (unsigned m = 1; m <= 6; ++m) ledger.add(date(2024, m, 3), -10.0, "Cloud Speicher | Abo", "Girokonto", "", "DE00ZZZ00000000009", "C-1");
    for (unsigned m = 1; m <= 6; ++m) ledger.add(date(2024, m, 12), -7.0, "Musikdienst | Abo", "Girokonto", "", "DE00ZZZ00000000008", "M-1");
    // A new provider of the same service after a change: another creditor, so no automatic join.
    for (unsigned m = 7; m <= 12; ++m) ledger.add(date(2024, m, 12), -7.5, "Musikdienst Neu | Abo", "Karte", "", "DE00ZZZ00000000007", "M-2");
    const util::Date today = date(2024, 12, 20);
    const auto before = detect_contracts(ledger.bookings, {}, today);
    ASSERT_EQ(before.size(), 3u);
    const std::string cloud = before[0].schluessel;
    const std::string musik = before[1].schluessel;
    const std::string musik_neu = before[2].schluessel;
    // The last debit was on 3 June, so by 20 December more than two due days have passed.
    EXPECT_EQ(before[0].status, VertragStatus::beendet);

    // The first contract is hidden, the new music service gets a name, and the old one is merged
    // into the new one under the latter's key.
    std::vector<ContractChoice> choices = {
        {.schluessel = cloud, .name = std::nullopt, .beendet = false, .bestaetigt = false, .ausgeblendet = true, .zusammengefuehrt_in = std::nullopt},
        {.schluessel = musik_neu, .name = "Musik", .beendet = false, .bestaetigt = false, .ausgeblendet = false, .zusammengefuehrt_in = std::nullopt},
        {.schluessel = musik, .name = std::nullopt, .beendet = false, .bestaetigt = false, .ausgeblendet = false, .zusammengefuehrt_in = musik_neu},
    };
    std::reverse(ledger.bookings.begin(), ledger.bookings.end());
    const auto after = detect_contracts(ledger.bookings, choices, today);
    // Merging turns three contracts into two. The hidden one is still returned, marked as hidden,
    // so leaving it out of a display is up to the caller.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].schluessel, cloud);
    EXPECT_TRUE(after[0].ausgeblendet);
    EXPECT_EQ(after[1].schluessel, musik_neu);
    // The contract merged into keeps its id and key although older bookings are added to it.
    EXPECT_EQ(after[1].id, before[2].id);
    EXPECT_EQ(after[1].name, "Musik");
    // Six bookings of the old service and six of the new one.
    EXPECT_EQ(after[1].buchung_ids.size(), 12u);
    EXPECT_EQ(after[1].status, VertragStatus::aktiv);
    ASSERT_EQ(after[1].preisaenderungen.size(), 1u);
    // The step from 7.0 to 7.5 appears once the two are joined, dated with the first debit of the
    // new service.
    EXPECT_EQ(after[1].preisaenderungen[0].ab, date(2024, 7, 12));

    // The latest debit was on 12 December, so the dates alone say active. The user's mark goes
    // before them.
    choices[1].beendet = true;
    EXPECT_EQ(detect_contracts(ledger.bookings, choices, today)[1].status, VertragStatus::beendet);
}

}  // namespace
}  // namespace zentavo::services
