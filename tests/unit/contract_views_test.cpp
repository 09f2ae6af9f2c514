// The fixed-cost card and the contract answer made from hand-made contracts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/contract_views.h"

namespace zentavo::routes {
namespace {

using nlohmann::json;

// The parse result is dereferenced unchecked, so pass only well-formed dates that exist.
util::Date iso(const char* text) { return *util::parse_iso_date(text); }

// termin keeps the nominal date given in `next`, stichtag its day of the month, and
// naechste_faelligkeit that date after next_banking_day. The yearly amount is twelve times betrag.
// Tests that need another status overwrite fields afterwards.
services::Contract monthly(std::int64_t id, const char* name, double betrag, const char* next, bool einnahme = false) {
    services::Contract contract;
    contract.id = id;
    contract.name = name;
    contract.einnahme = einnahme;
    contract.konto = "Giro";
    contract.rhythmus = services::Rhythmus::monatlich;
    contract.betrag = betrag;
    contract.jahresbetrag = betrag * 12;
    contract.termin = iso(next);
    contract.stichtag = static_cast<unsigned>(contract.termin.day());
    contract.naechste_faelligkeit = services::next_banking_day(contract.termin);
    contract.erste_buchung = contract.letzte_buchung = iso("2024-01-01");
    return contract;
}

TEST(FixkostenView, CountsRunningDebitsAndForecastsTwoMonthEnds) {
    std::vector<services::Contract> contracts = {
        monthly(1, "Miete", 950.0, "2026-12-01"),  // overdue: still expected
        monthly(2, "Netflix", 13.99, "2027-01-05"),
        monthly(3, "Gehalt", 3000.0, "2026-12-30", true),
        monthly(4, "Alt", 20.0, "2026-12-24"),
        monthly(5, "Versteckt", 5.0, "2026-12-22"),
    };
    contracts[0].status = services::VertragStatus::ueberfaellig;
    contracts[3].status = services::VertragStatus::beendet;
    // monthly() has already filled in a due date, so an ended contract needs it cleared by hand.
    contracts[3].naechste_faelligkeit.reset();
    contracts[4].ausgeblendet = true;
    const json view = fixkosten_view(contracts, {{"Giro", 1000.0}, {"Spar", 500.0}}, iso("2026-12-19"));

    // Two debits count: 950 + 13.99 = 963.99. The income, the ended contract and the hidden one
    // are left out.
    EXPECT_EQ(view["monatlich_text"], "963,99");
    EXPECT_EQ(view["vertraege"], 2);
    std::vector<std::string> next;
    for (const json& line : view["naechste"]) next.push_back(line["datum_text"].get<std::string>() + " " + line["name"].get<std::string>() + " " + line["betrag_text"].get<std::string>());
    // Rent appears twice: with its overdue date, and for January, where the 1st is a holiday on a
    // Friday, so the payment moves to Monday the 4th.
    EXPECT_EQ(next, (std::vector<std::string>{"01.12. Miete −950,00", "04.01. Miete −950,00", "05.01. Netflix −13,99"}));

    ASSERT_EQ(view["prognose"].size(), 2u);
    EXPECT_EQ(view["prognose"][0]["titel"], "Ende Dezember");
    EXPECT_EQ(view["prognose"][0]["saldo_text"], "3.550,00");  // 1500 + 3000 - 950
    EXPECT_EQ(view["prognose"][1]["titel"], "Ende Januar");
    // January: rent and Netflix, but the salary of Saturday 30 January comes on 1 February.
    EXPECT_EQ(view["prognose"][1]["saldo_text"], "2.586,01");
    // monthly() puts its contracts on Giro, so Spar still holds its 500 at the end of January.
    EXPECT_EQ(view["prognose"][1]["konten"][1]["saldo_text"], "500,00");
}

TEST(ContractJson, AnEndedContractHasNoNextDate) {
    services::Contract contract = monthly(7, "Fitness", 29.9, "2025-09-01");
    contract.status = services::VertragStatus::beendet;
    contract.naechste_faelligkeit.reset();
    contract.preisaenderungen = {{iso("2025-01-01"), 24.9, 29.9}};
    const json answer = contract_json(contract);
    // The key must be present with a null value, because a const json may not be indexed with a
    // missing key.
    EXPECT_TRUE(answer["naechste_faelligkeit"].is_null());
    EXPECT_EQ(answer["status"], "beendet");
    EXPECT_EQ(answer["art"], "ausgabe");
    EXPECT_EQ(answer["preisaenderungen"], json::parse(R"([{"ab":"2025-01-01","alt":24.9,"neu":29.9}])"));
}

}  // namespace
}  // namespace zentavo::routes
