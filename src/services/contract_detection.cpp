/*
 * Finds recurring payments in a list of bookings and describes each as a contract with rhythm,
 * amount, next due day and status. detect_contracts sorts the bookings by date, groups them by a
 * key of direction and payee identity, joins renewed mandates and the user's merges, then hands
 * each group to make_contract. There detect_cadence fits the dates to rows of due days, one
 * fit_cadence per rhythm, and keeps the best fit that passes the thresholds. Groups hold indexes
 * into the sorted bookings, so that vector must not be reordered once grouping has begun, and the
 * cadence functions expect dates in ascending order.
 */
#include "services/contract_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "util/text.h"

namespace zentavo::services {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Shortest rhythm first: better() asks for a real improvement, so of two equally good fits the one
// tried earlier, the shorter rhythm, stays.
constexpr std::array<Rhythmus, 6> ALL_RHYTHMS{Rhythmus::woechentlich,  Rhythmus::monatlich,     Rhythmus::zweimonatlich,
                                             Rhythmus::quartalsweise, Rhythmus::halbjaehrlich, Rhythmus::jaehrlich};

// Shares of dates on due days and of due days with a date that a contract keeps at least.
constexpr double MIN_ON_DUE_DAY = 0.75;
// Both limits are inclusive: 6 bookings on 8 due days give 0.75 and pass.
constexpr double MIN_DUE_DAYS_KEPT = 0.75;
// Payee-text groups: amounts this close to their median, for this share of the bookings.
constexpr double AMOUNT_SPREAD = 0.25;
// With a median of 10.00, amounts from 7.50 to 12.50 count as steady; of 8 amounts 6 must be.
constexpr double MIN_STEADY_AMOUNTS = 0.75;

// Weekly has no month length and gives 0, which must not reach a division: per_year, fit_cadence
// and slot_after handle the weekly rhythm before they use this.
int months_of(Rhythmus rhythmus) {
    switch (rhythmus) {
        case Rhythmus::woechentlich: return 0;
        case Rhythmus::monatlich: return 1;
        case Rhythmus::zweimonatlich: return 2;
        case Rhythmus::quartalsweise: return 3;
        case Rhythmus::halbjaehrlich: return 6;
        case Rhythmus::jaehrlich: return 12;
    }
    return 1;
}

double per_year(Rhythmus rhythmus) { return rhythmus == Rhythmus::woechentlich ? 52.0 : 12.0 / months_of(rhythmus); }

// Half-yearly and yearly rows need two bookings instead of three, since a third would take a year
// or two of history.
std::size_t min_bookings(Rhythmus rhythmus) { return rhythmus == Rhythmus::halbjaehrlich || rhythmus == Rhythmus::jaehrlich ? 2 : 3; }

// Negative when `to` lies before `from`; callers that want a distance take the absolute value.
int days_between(util::Date from, util::Date to) { return static_cast<int>((sys_days(to) - sys_days(from)).count()); }
util::Date plus_days(util::Date date, int count) { return util::Date(sys_days(date) + days(count)); }
// Numbers the months without a gap at the turn of the year: December 2023 is 24287, January 2024
// is 24288. day_of_month_index is the way back.
int month_index(util::Date date) { return static_cast<int>(date.year()) * 12 + static_cast<int>(static_cast<unsigned>(date.month())) - 1; }

util::Date day_of_month_index(int index, unsigned day) {
    const std::chrono::year year(index / 12);
    const std::chrono::month month(static_cast<unsigned>(index % 12 + 1));
    // A day the month lacks becomes its last day: day 31 at index 24289 (February 2024) gives the
    // 29th.
    const unsigned last = static_cast<unsigned>(std::chrono::year_month_day_last(year, std::chrono::month_day_last(month)).day());
    return util::Date(year, month, std::chrono::day(std::min(day, last)));
}

// Rounds down for negative values too, where `/` would round towards zero: -1 by 3 gives -1, not
// 0. Dates before the base month thus get steps of their own instead of sharing step 0.
int floor_div(int value, int divisor) { return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor); }

// The sign is dropped and amounts compare as whole cents, so floating-point noise makes no
// difference; anything under half a cent is 0.
long cents(double amount) { return std::lround(std::fabs(amount) * 100.0); }
double round2(double amount) { return static_cast<double>(std::llround(amount * 100.0)) / 100.0; }

// A debit due on the 30th may arrive on the 2nd of the next month, one due on the 1st on the
// 29th before: such dates belong to the month of their due day.
int due_month(util::Date date, unsigned anchor_day) {
    // With anchor day 30, 2 March counts for February (2 + 15 < 30); with anchor day 1, 29
    // February counts for March (29 > 1 + 15).
    const unsigned day = static_cast<unsigned>(date.day());
    if (day + 15 < anchor_day) return month_index(date) - 1;
    if (day > anchor_day + 15) return month_index(date) + 1;
    return month_index(date);
}

// The day most debits came on; of equally frequent days the earliest, since weekends and
// holidays move debits later more often than earlier.
unsigned usual_day(const std::vector<util::Date>& dates) {
    // 32 counters let the day number be the index; entry 0 stays unused. Without dates the result
    // is day 1.
    std::array<int, 32> count{};
    for (const util::Date& date : dates) ++count[static_cast<unsigned>(date.day())];
    unsigned best = 1;
    for (unsigned day = 1; day <= 31; ++day) {
        if (count[day] > count[best]) best = day;
    }
    return best;
}

// One attempt at fitting: due day k is `slot_of(k)`, and the k of a date comes from `step_of`.
template <class SlotOf, class StepOf>
CadenceFit fit_with(const std::vector<util::Date>& dates, Rhythmus rhythmus, SlotOf slot_of, StepOf step_of) {
    // Walks the dates once and gives a due day to at most one booking. This relies on ascending
    // dates, since a step not above the last matched one is skipped.
    CadenceFit fit;
    fit.rhythmus = rhythmus;
    fit.matched.assign(dates.size(), false);
    const int tolerance = tolerance_days(rhythmus);
    std::optional<int> first_step;
    std::optional<int> last_step;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const int step = step_of(dates[i]);
        if (last_step && step <= *last_step) continue;  // a second booking on one due day
        const util::Date slot = slot_of(step);
        // A date too far from its due day leaves last_step alone, so a later date may still match
        // that same due day.
        if (std::abs(days_between(slot, dates[i])) > tolerance) continue;
        fit.matched[i] = true;
        ++fit.matched_count;
        if (!first_step) first_step = step;
        last_step = step;
        fit.last_slot = slot;
    }
    // Counts the due days from the first to the last matched one, missed ones included: matches at
    // steps 2, 3 and 5 give 4 slots for 3 bookings.
    if (first_step) fit.slots = static_cast<std::size_t>(*last_step - *first_step + 1);
    return fit;
}

// Equal scores can come from different fits: of 8 dates, 2 matched on 2 due days and 4 matched on
// 8 both score 0.25. The one with more matches wins.
bool better(const CadenceFit& candidate, const CadenceFit& best) {
    if (candidate.score() != best.score()) return candidate.score() > best.score();
    return candidate.matched_count > best.matched_count;
}

// `count` is the number of all dates given, matched or not. 7 matches among 9 dates over 9 due
// days pass with 0.78 twice; over 10 due days they fail with 0.7.
bool keeps_cadence(const CadenceFit& fit, std::size_t count) {
    if (fit.matched_count < min_bookings(fit.rhythmus) || count == 0 || fit.slots == 0) return false;
    const double on_due_day = static_cast<double>(fit.matched_count) / static_cast<double>(count);
    const double kept = static_cast<double>(fit.matched_count) / static_cast<double>(fit.slots);
    return on_due_day >= MIN_ON_DUE_DAY && kept >= MIN_DUE_DAYS_KEPT;
}

// Expects a single lower-case word. Dropping month names lets "miete januar" and "miete februar"
// end up under one key.
bool is_noise_word(std::string_view word) {
    static const std::set<std::string_view> noise{
        "sagt",     "danke",     "sepa",     "lastschrift", "kartenzahlung", "dauerauftrag", "ueberweisung", "überweisung", "gutschrift",
        "einzug",   "girocard",  "visa",     "debitk",      "januar",        "februar",      "märz",         "maerz",       "april",
        "mai",      "juni",      "juli",     "august",      "september",     "oktober",      "november",     "dezember",    "jan",
        "feb",      "mär",       "mrz",      "apr",         "jun",           "jul",          "aug",          "sep",         "sept",
        "okt",      "nov",       "dez",      "folgelastschrift", "erstlastschrift", "basislastschrift", "lastschrifteinzug"};
    return noise.contains(word);
}

// The shown payee: the text before the purpose and before a card payment's place.
std::string payee_text(std::string_view beschreibung) {
    // "Shop//Ulm | Einkauf" gives "Shop". A separator at the very start is not cut at, as nothing
    // would be left before it.
    std::string_view text = beschreibung;
    if (const auto bar = text.find(" | "); bar != std::string_view::npos && bar > 0) text = text.substr(0, bar);
    if (const auto place = text.find("//"); place != std::string_view::npos && place > 0) text = text.substr(0, place);
    return util::collapse_whitespace(util::strip(text));
}

// Needs "mandat" and one of the listed words in the same text; "gekündigt" alone is not enough.
// Parts of words count, so "widerrufen" matches too.
bool cancelled_mandate(std::string_view beschreibung) {
    const std::string text = util::to_lower(beschreibung);
    if (!util::contains(text, "mandat")) return false;
    for (const char* word : {"widerruf", "gekündigt", "gekuendigt", "erloschen", "storniert"}) {
        if (util::contains(text, word)) return true;
    }
    return false;
}

// Makes different spellings of one identifier equal, so that "ab 12" and "AB12" lead to the same
// group key.
std::string upper_without_blanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t') out += c;
    }
    return util::to_upper(out);
}

// While it has members, the first is the earliest booking and the last the latest. A group without
// members has been merged into another and yields no contract.
struct Group {
    std::string key;
    std::vector<std::size_t> members;  // indices into the bookings, by date
    bool forced = false;               // the user put it together
    bool by_text = false;              // no SEPA identity: amounts must be steady too
};

// Restores the order by date and id after joining, and empties the source so its bookings are not
// counted twice. Target and source must be different groups, or the clear at the end would lose
// the members. One side with a SEPA identity is enough to drop the steady-amount test.
void merge_into(Group& target, Group& source, const std::vector<ContractBooking>& bookings) {
    target.members.insert(target.members.end(), source.members.begin(), source.members.end());
    std::sort(target.members.begin(), target.members.end(), [&](std::size_t a, std::size_t b) {
        return bookings[a].datum != bookings[b].datum ? bookings[a].datum < bookings[b].datum : bookings[a].id < bookings[b].id;
    });
    target.by_text = target.by_text && source.by_text;
    source.members.clear();
}

std::vector<util::Date> dates_of(const Group& group, const std::vector<ContractBooking>& bookings) {
    std::vector<util::Date> dates;
    dates.reserve(group.members.size());
    for (const std::size_t index : group.members) dates.push_back(bookings[index].datum);
    return dates;
}

bool steady_amounts(const std::vector<double>& amounts) {
    if (amounts.empty()) return false;
    std::vector<double> sorted = amounts;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values: 10, 10, 12, 40 has median 12,
    // so 9 to 15 is steady and 3 of 4 just pass.
    const double median = sorted[sorted.size() / 2];
    const auto steady = std::count_if(amounts.begin(), amounts.end(), [&](double a) { return std::fabs(a - median) <= AMOUNT_SPREAD * median; });
    return static_cast<double>(steady) >= MIN_STEADY_AMOUNTS * static_cast<double>(amounts.size());
}

// A change is one when the old amount held before it and the new one holds after it, where
// there are bookings to tell: a bill that varies every month has none.
std::vector<PriceChange> price_changes(const std::vector<double>& amounts, const std::vector<util::Date>& dates) {
    // `amounts` and `dates` run in parallel. 10, 10, 12, 12 gives one change at the third date;
    // 10, 12, 10 gives none, because 12 neither holds afterwards nor held long enough before.
    std::vector<PriceChange> changes;
    for (std::size_t i = 1; i < amounts.size(); ++i) {
        if (cents(amounts[i]) == cents(amounts[i - 1])) continue;
        const bool new_holds = i + 1 == amounts.size() || cents(amounts[i + 1]) == cents(amounts[i]);
        const bool old_held = i == 1 || cents(amounts[i - 2]) == cents(amounts[i - 1]);
        if (new_holds && old_held) changes.push_back({dates[i], round2(amounts[i - 1]), round2(amounts[i])});
    }
    return changes;
}

// For groups the user confirmed or merged: two bookings on due days are enough and no shares are
// checked. It can still find nothing.
std::optional<CadenceFit> lenient_cadence(const std::vector<util::Date>& dates) {
    std::optional<CadenceFit> best;
    for (const Rhythmus rhythmus : ALL_RHYTHMS) {
        CadenceFit fit = fit_cadence(dates, rhythmus);
        if (fit.matched_count < 2) continue;
        if (!best || better(fit, *best)) best = std::move(fit);
    }
    return best;
}

std::optional<Contract> make_contract(const Group& group, const std::vector<ContractBooking>& bookings, const ContractChoice* choice, util::Date today) {
    if (group.members.empty()) return std::nullopt;
    const std::vector<util::Date> dates = dates_of(group, bookings);
    // The user's word replaces the thresholds: it permits the lenient fit and skips the
    // steady-amount test further down.
    const bool insisted = group.forced || (choice != nullptr && choice->bestaetigt);
    std::optional<CadenceFit> fit = detect_cadence(dates);
    // A creditor may move the debit day (from the 1st to the 15th): the mandate is then a
    // contract from the move on, with the bookings before it. Payee texts are not tried this
    // way: their groups are large and any of their tails might look regular. The tail holds a
    // third of the bookings and four at least, so that the last few of an irregular mandate
    // (a payment service's purchases) do not make one, and all of it keeps the cadence.
    std::size_t start = 0;
    // The third is rounded up: 20 bookings need a tail of 7, so at most 13 are left out in front;
    // up to 12 bookings the minimum of four decides.
    const std::size_t shortest_tail = std::max<std::size_t>(4, (dates.size() + 2) / 3);
    // Leaves out one more date from the front each time, so the longest tail that fits is taken.
    for (std::size_t tail = 1; !fit && !group.by_text && tail + shortest_tail <= dates.size(); ++tail) {
        fit = detect_cadence(std::vector<util::Date>(dates.begin() + static_cast<std::ptrdiff_t>(tail), dates.end()));
        if (fit && fit->matched_count + tail < dates.size()) fit.reset();  // every date of the tail on a due day
        if (fit) start = tail;
    }
    if (!fit && insisted) fit = lenient_cadence(dates);
    if (!fit) return std::nullopt;

    std::vector<double> amounts;
    std::vector<util::Date> matched_dates;
    // fit->matched covers just the tail, hence the shift by `start`. Bookings off the due days do
    // not enter the amounts. Either kind of fit has at least two matches, so amounts.back() below
    // has a value.
    for (std::size_t i = start; i < group.members.size(); ++i) {
        if (!fit->matched[i - start]) continue;
        amounts.push_back(std::fabs(bookings[group.members[i]].betrag));
        matched_dates.push_back(dates[i]);
    }
    if (group.by_text && !insisted && !steady_amounts(amounts)) return std::nullopt;

    // Name, category, account and identifiers come from the newest booking, on a due day or not;
    // the amount comes from the newest one that matched a due day.
    const ContractBooking& latest = bookings[group.members.back()];
    Contract contract;
    contract.schluessel = group.key;
    contract.id = contract_id(group.key);
    contract.einnahme = latest.betrag > 0;
    contract.name = payee_text(latest.beschreibung);
    // Needed when only blanks stand before the " | ": the payee text is then empty although the
    // description is not.
    if (contract.name.empty()) contract.name = util::first_chars(util::strip(latest.beschreibung), 60);
    if (contract.name.empty()) contract.name = !latest.glaeubiger_id.empty() ? latest.glaeubiger_id : latest.gegen_iban;
    contract.kategorie = latest.kategorie.empty() ? "Sonstiges" : latest.kategorie;
    contract.konto = latest.konto;
    contract.glaeubiger_id = latest.glaeubiger_id;
    contract.mandatsreferenz = latest.mandatsreferenz;
    contract.gegen_iban = latest.gegen_iban;
    contract.rhythmus = fit->rhythmus;
    contract.betrag = round2(amounts.back());
    // Calculated from the rounded amount, so it agrees with the one shown: 9.99 each quarter gives
    // 39.96.
    contract.jahresbetrag = round2(contract.betrag * per_year(fit->rhythmus));
    // First and last date and the booking ids span the whole group, including bookings before the
    // tail.
    contract.erste_buchung = dates.front();
    contract.letzte_buchung = dates.back();
    contract.preisaenderungen = price_changes(amounts, matched_dates);
    for (const std::size_t index : group.members) contract.buchung_ids.push_back(bookings[index].id);

    // Due days that passed by more than the tolerance without a booking: one is a missed
    // debit, two mean the contract has ended.
    const int tolerance = tolerance_days(fit->rhythmus);
    // Counting starts at the last matched due day, not at the last booking. With a monthly debit
    // due on the 3rd, a banking day, the 7th is still within the tolerance of 4 and the 8th makes
    // one passed due day.
    util::Date due = slot_after(*fit, fit->last_slot, 1);
    int passed = 0;
    contract.stichtag = fit->anchor_day;
    contract.termin = due;
    while (passed < 2 && days_between(next_banking_day(due), today) > tolerance) {
        ++passed;
        due = slot_after(*fit, due, 1);
    }
    // `termin` stays on the first open due day, so an overdue contract shows the date it missed
    // rather than the one after.
    if (passed < 2) contract.naechste_faelligkeit = next_banking_day(contract.termin);
    contract.status = passed == 0 ? VertragStatus::aktiv : passed == 1 ? VertragStatus::ueberfaellig : VertragStatus::beendet;
    const bool cancelled = std::any_of(group.members.begin(), group.members.end(), [&](std::size_t i) { return cancelled_mandate(bookings[i].beschreibung); });
    // A cancellation text in any booking, or the user's choice, overrides the status worked out
    // from the calendar. The next due day must go with it.
    if (cancelled || (choice != nullptr && choice->beendet)) contract.status = VertragStatus::beendet;
    if (contract.status == VertragStatus::beendet) contract.naechste_faelligkeit.reset();

    if (choice != nullptr) {
        if (choice->name && !choice->name->empty()) contract.name = *choice->name;
        contract.bestaetigt = choice->bestaetigt;
        contract.ausgeblendet = choice->ausgeblendet;
    }
    return contract;
}

}  // namespace

// The return after the switch serves values outside the enumerators; status_name and
// tolerance_days end the same way.
std::string_view rhythmus_name(Rhythmus rhythmus) {
    switch (rhythmus) {
        case Rhythmus::woechentlich: return "woechentlich";
        case Rhythmus::monatlich: return "monatlich";
        case Rhythmus::zweimonatlich: return "zweimonatlich";
        case Rhythmus::quartalsweise: return "quartalsweise";
        case Rhythmus::halbjaehrlich: return "halbjaehrlich";
        case Rhythmus::jaehrlich: return "jaehrlich";
    }
    return "monatlich";
}

std::string_view status_name(VertragStatus status) {
    switch (status) {
        case VertragStatus::aktiv: return "aktiv";
        case VertragStatus::ueberfaellig: return "ueberfaellig";
        case VertragStatus::beendet: return "beendet";
    }
    return "aktiv";
}

// Counts on both sides of a due day: fit_with uses it to accept a booking, make_contract to decide
// when a due day has passed.
int tolerance_days(Rhythmus rhythmus) {
    switch (rhythmus) {
        case Rhythmus::woechentlich: return 2;
        case Rhythmus::monatlich: return 4;
        case Rhythmus::zweimonatlich: return 5;
        case Rhythmus::quartalsweise: return 6;
        case Rhythmus::halbjaehrlich:
        case Rhythmus::jaehrlich: return 7;
    }
    return 4;
}

// The day is passed separately because `from` may have been shortened: from 28 February with day
// 31, one month on is 31 March again.
util::Date month_slot(util::Date from, int months, unsigned day) { return day_of_month_index(month_index(from) + months, day); }

namespace {

// Easter Sunday of `year` (the Gregorian computus).
util::Date easter_sunday(int year) {
    // Integer divisions throughout, each value built on earlier ones. For 2024, h = 4, l = 5 and m
    // = 0 give 123, so month 3 and day 30 + 1: 31 March.
    const int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    const int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
    return util::Date(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)), std::chrono::day(static_cast<unsigned>(day)));
}

bool closing_day(util::Date date) {
    const unsigned month = static_cast<unsigned>(date.month()), day = static_cast<unsigned>(date.day());
    if ((month == 1 && day == 1) || (month == 5 && day == 1) || (month == 12 && (day == 25 || day == 26))) return true;
    // Good Friday lies 2 days before Easter Sunday and Easter Monday 1 after. Other public
    // holidays count as banking days here; weekends are tested in next_banking_day.
    const int from_easter = days_between(easter_sunday(static_cast<int>(date.year())), date);
    return from_easter == -2 || from_easter == 1;
}

}  // namespace

util::Date next_banking_day(util::Date date) {
    // Each new day is tested again, since closing days can follow one another: from Good Friday,
    // 29 March 2024, the result is Tuesday, 2 April.
    for (;;) {
        const std::chrono::weekday weekday{sys_days(date)};
        if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday && !closing_day(date)) return date;
        date = plus_days(date, 1);
    }
}

// Share of dates on a due day times share of due days with a date: 9 of 10 dates over 12 due days
// give 0.9 × 0.75 = 0.675.
double CadenceFit::score() const {
    if (matched.empty() || slots == 0) return 0.0;
    return static_cast<double>(matched_count) / static_cast<double>(matched.size()) * static_cast<double>(matched_count) / static_cast<double>(slots);
}

CadenceFit fit_cadence(const std::vector<util::Date>& dates, Rhythmus rhythmus) {
    if (dates.empty()) {
        CadenceFit none;
        none.rhythmus = rhythmus;
        return none;
    }
    std::optional<CadenceFit> best;
    // The first dates may be one-off payments before the contract began: each of them is tried
    // as the start of the row of due days.
    if (rhythmus == Rhythmus::woechentlich) {
        for (std::size_t start = 0; start < std::min<std::size_t>(3, dates.size()); ++start) {
            const util::Date anchor = dates[start];
            // A date goes to the nearest week from the anchor: 17 days on is step 2, due at day
            // 14, and the 3 days between exceed the weekly tolerance of 2.
            CadenceFit fit = fit_with(
                dates, rhythmus, [&](int step) { return plus_days(anchor, 7 * step); },
                [&](util::Date date) { return static_cast<int>(std::lround(days_between(anchor, date) / 7.0)); });
            if (!best || better(fit, *best)) best = std::move(fit);
        }
        return *best;
    }
    const int months = months_of(rhythmus);
    const unsigned anchor_day = usual_day(dates);
    const int first_month = due_month(dates.front(), anchor_day);
    // The phase is the month of the cycle in which the debits fall: a quarterly row is tried from
    // three successive months, a monthly one just once.
    for (int phase = 0; phase < months; ++phase) {
        const int base = first_month + phase;
        // Adding months / 2 rounds to the nearest due month: for quarterly, offsets -1 to 1 from
        // the base belong to step 0 and 2 to 4 to step 1.
        CadenceFit fit = fit_with(
            dates, rhythmus, [&](int step) { return day_of_month_index(base + step * months, anchor_day); },
            [&](util::Date date) { return floor_div(due_month(date, anchor_day) - base + months / 2, months); });
        fit.anchor_day = anchor_day;
        if (!best || better(fit, *best)) best = std::move(fit);
    }
    return *best;
}

util::Date slot_after(const CadenceFit& fit, util::Date slot, int steps) {
    if (fit.rhythmus == Rhythmus::woechentlich) return plus_days(slot, 7 * steps);
    return month_slot(slot, months_of(fit.rhythmus) * steps, fit.anchor_day);
}

// The two shares keep rhythms apart: twelve monthly dates match only 4 quarterly due days (4 of
// 12), and three yearly dates fill 3 of 25 monthly ones.
std::optional<CadenceFit> detect_cadence(const std::vector<util::Date>& dates) {
    std::optional<CadenceFit> best;
    for (const Rhythmus rhythmus : ALL_RHYTHMS) {
        CadenceFit fit = fit_cadence(dates, rhythmus);
        if (!keeps_cadence(fit, dates.size())) continue;
        if (!best || better(fit, *best)) best = std::move(fit);
    }
    return best;
}

// Keeps up to five words and drops those with a digit, so changing invoice numbers do not split a
// payee: "Strom 0815 Januar Abschlag" gives "strom abschlag". Dropped words do not count towards
// the five, and the result may be empty.
std::string normalised_counterparty(std::string_view beschreibung) {
    const std::string lower = util::to_lower(payee_text(beschreibung));
    std::string result;
    std::size_t words = 0;
    std::size_t i = 0;
    while (i < lower.size() && words < 5) {
        // Bytes from 0x80 up belong to UTF-8 letters such as umlauts and must not break a word.
        const auto is_word_char = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80; };
        while (i < lower.size() && !is_word_char(lower[i])) ++i;
        const std::size_t start = i;
        bool digit = false;
        while (i < lower.size() && is_word_char(lower[i])) {
            digit = digit || std::isdigit(static_cast<unsigned char>(lower[i])) != 0;
            ++i;
        }
        const std::string_view word(lower.data() + start, i - start);
        if (word.empty() || digit || is_noise_word(word)) continue;
        if (!result.empty()) result += ' ';
        result += word;
        ++words;
    }
    return result;
}

std::vector<util::Date> due_dates(const Contract& contract, util::Date until) {
    std::vector<util::Date> dates;
    if (contract.status == VertragStatus::beendet || !contract.naechste_faelligkeit || !contract.termin.ok()) return dates;
    CadenceFit fit;
    fit.rhythmus = contract.rhythmus;
    fit.anchor_day = contract.stichtag;
    // Steps from the unshifted due day and moves just the returned date to a banking day, so a
    // weekend does not displace the due days after it. slot_after reads only the two fields set
    // above.
    for (util::Date due = contract.termin; next_banking_day(due) <= until; due = slot_after(fit, due, 1)) dates.push_back(next_banking_day(due));
    return dates;
}

// FNV-1a hash of the key: the same key gives the same id in each run, and a changed key format
// would change the ids.
std::int64_t contract_id(std::string_view schluessel) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : schluessel) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // 53 bits fit exactly into a double, so the id survives readers that hold numbers that way; 0
    // is never given out.
    const auto id = static_cast<std::int64_t>(hash & ((1ULL << 53) - 1));
    return id == 0 ? 1 : id;
}

std::vector<Contract> detect_contracts(std::vector<ContractBooking> bookings, const std::vector<ContractChoice>& choices, util::Date today) {
    std::sort(bookings.begin(), bookings.end(), [](const ContractBooking& a, const ContractBooking& b) { return a.datum != b.datum ? a.datum < b.datum : a.id < b.id; });

    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    // Creditor and direction -> the mandate groups of that creditor, for renewed mandates.
    std::map<std::string, std::vector<std::size_t>> mandates_of_creditor;
    for (std::size_t i = 0; i < bookings.size(); ++i) {
        const ContractBooking& booking = bookings[i];
        if (cents(booking.betrag) == 0) continue;
        // Debits and credits never share a group, so a refund does not disturb the row of its
        // payee's debits.
        const std::string direction = booking.betrag < 0 ? "a|" : "e|";
        const std::string creditor = upper_without_blanks(booking.glaeubiger_id);
        const std::string mandate = util::strip(booking.mandatsreferenz);
        std::string key;
        bool by_text = false;
        // The most specific identity available decides, and the prefix keeps the kinds of key
        // apart. The user's choices are looked up by these keys, so their format has to stay
        // stable.
        if (!creditor.empty() && !mandate.empty()) {
            key = "m|" + direction + creditor + "|" + mandate;
        } else if (!creditor.empty()) {
            key = "g|" + direction + creditor;
        } else {
            const std::string payee = normalised_counterparty(booking.beschreibung);
            const std::string iban = upper_without_blanks(booking.gegen_iban);
            by_text = true;
            if (!iban.empty()) {
                key = "i|" + direction + iban + "|" + payee;
            } else if (!payee.empty()) {
                key = "t|" + direction + payee;
            } else {
                continue;
            }
        }
        // groups.size() is the index the new group is about to get, so the push_back has to follow
        // before anything else is added.
        auto [found, added] = group_of.try_emplace(key, groups.size());
        if (added) {
            groups.push_back(Group{.key = key, .members = {}, .forced = false, .by_text = by_text});
            if (key[0] == 'm') mandates_of_creditor[direction + creditor].push_back(found->second);
        }
        groups[found->second].members.push_back(i);
    }

    // Where groups went, by key: a renewed mandate joins its predecessor, a merged group the
    // one the user chose.
    std::unordered_map<std::string, std::string> moved_to;
    // Follows a key through successive moves to the group that holds its bookings now; the hop
    // limit ends the walk even if keys led in a circle.
    const auto resolve = [&](std::string key) {
        for (int hops = 0; hops < 64; ++hops) {
            const auto next = moved_to.find(key);
            if (next == moved_to.end()) break;
            key = next->second;
        }
        return key;
    };

    // A creditor's new mandate after a change of bank details continues the old one when it
    // begins after the old one's last debit and the two together keep one cadence.
    for (auto& [creditor, members] : mandates_of_creditor) {
        if (members.size() < 2) continue;
        std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            return bookings[groups[a].members.front()].datum < bookings[groups[b].members.front()].datum;
        });
        std::size_t chain = members.front();
        for (std::size_t k = 1; k < members.size(); ++k) {
            Group& next = groups[members[k]];
            const Group& head = groups[chain];
            const bool follows = bookings[next.members.front()].datum > bookings[head.members.back()].datum;
            bool joined = false;
            if (follows) {
                // Tried on copies, because merge_into empties its source and a rejected join must
                // leave both groups as they were.
                Group trial = head;
                Group copy = next;
                merge_into(trial, copy, bookings);
                if (detect_cadence(dates_of(trial, bookings))) {
                    moved_to[next.key] = head.key;
                    merge_into(groups[chain], next, bookings);
                    joined = true;
                }
            }
            // A mandate that does not join becomes the one later mandates are compared with; after
            // a join, the grown group stays the head.
            if (!joined) chain = members[k];
        }
    }

    // Points into `choices`; if a key occurs twice, the later choice counts.
    std::unordered_map<std::string, const ContractChoice*> choice_of;
    for (const ContractChoice& choice : choices) choice_of[choice.schluessel] = &choice;
    for (const ContractChoice& choice : choices) {
        if (!choice.zusammengefuehrt_in) continue;
        // Both keys are resolved first, so the order of merges does not matter: with B already in
        // C, a choice of A into B puts A into C. Equal results mean they are already together.
        const std::string source = resolve(choice.schluessel);
        const std::string target = resolve(*choice.zusammengefuehrt_in);
        if (source == target) continue;
        const auto from = group_of.find(source);
        const auto into = group_of.find(target);
        if (from == group_of.end() || into == group_of.end()) continue;
        moved_to[source] = target;
        merge_into(groups[into->second], groups[from->second], bookings);
        groups[into->second].forced = true;
    }

    std::vector<Contract> contracts;
    for (const Group& group : groups) {
        const auto choice = choice_of.find(group.key);
        auto contract = make_contract(group, bookings, choice == choice_of.end() ? nullptr : choice->second, today);
        if (contract) contracts.push_back(std::move(*contract));
    }
    // Contracts that begin on the same day keep the order of their groups, so equal input gives an
    // equal list.
    std::stable_sort(contracts.begin(), contracts.end(), [](const Contract& a, const Contract& b) { return a.erste_buchung < b.erste_buchung; });
    return contracts;
}

}  // namespace zentavo::services
