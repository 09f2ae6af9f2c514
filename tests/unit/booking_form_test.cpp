/*
 * A table of booking forms is put to booking_form_problem, and the field it marks is compared with
 * the expected one. The rows start from one complete form and spoil at most one field, so a wrong
 * answer points at the rule for that field.
 */
#include <gtest/gtest.h>

#include "services/bookings.h"

namespace zentavo::services {
namespace {

// The field a refused form marks, and that the entry form needs an account while the edit form
// does not.
TEST(BookingFormProblem, NamesTheFieldToMark) {
    BookingForm good;
    good.datum = "2026-03-05";
    // The sign is the typographic minus, not the ASCII hyphen, so the complete case also requires
    // that it be accepted.
    good.betrag = "−12,50";
    good.typ = "Ausgaben";
    good.kategorie = "Lebensmittel";
    good.konto = "Bar";
    struct Case {
        const char* name;
        BookingForm form;
        FormKind kind;
        std::optional<std::string> field;
    };
    // Changes a copy, so good stays complete for the rows built after it.
    const auto with = [&](auto change) {
        BookingForm form = good;
        change(form);
        return form;
    };
    const Case cases[] = {
        {"complete", good, FormKind::entry, std::nullopt},
        {"no date", with([](BookingForm& f) { f.datum.clear(); }), FormKind::entry, "datum"},
        {"no amount", with([](BookingForm& f) { f.betrag.clear(); }), FormKind::edit, "betrag"},
        {"no category", with([](BookingForm& f) { f.kategorie.clear(); }), FormKind::entry, "kategorie"},
        {"no account on entry", with([](BookingForm& f) { f.konto.clear(); }), FormKind::entry, "konto"},
        {"no account on edit", with([](BookingForm& f) { f.konto.clear(); }), FormKind::edit, std::nullopt},
        {"words for an amount", with([](BookingForm& f) { f.betrag = "zwölf"; }), FormKind::entry, "betrag"},
        {"two decimal marks", with([](BookingForm& f) { f.betrag = "1.234.56"; }), FormKind::edit, "betrag"},
        {"German date", with([](BookingForm& f) { f.datum = "05.03.2026"; }), FormKind::entry, "datum"},
        {"no such day", with([](BookingForm& f) { f.datum = "2026-02-30"; }), FormKind::edit, "datum"},
    };
    for (const Case& c : cases) {
        const auto problem = booking_form_problem(c.form, c.kind);
        // Wrapping the field in an optional lets one comparison cover both outcomes: a spoiled
        // form that is accepted shows up as nullopt against the expected name.
        EXPECT_EQ(problem ? std::optional(problem->field) : std::nullopt, c.field) << c.name;
        if (problem) {
            EXPECT_FALSE(problem->message.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace zentavo::services
