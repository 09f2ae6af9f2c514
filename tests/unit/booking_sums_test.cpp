// The sums kept per group of bookings against the bookings themselves: after random sequences of
// every kind of write through the services, after the migration of an older ledger, and after a
// rebuild of sums gone wrong.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <map>
#include <filesystem>
#include <random>

#include "base/paths.h"
#include "db/db.h"
#include "db/migrate.h"
#include "importing/import_data.h"
#include "importing/import_wizard.h"
#include "services/accounts.h"
#include "services/booking_sums.h"
#include "services/budgets.h"
#include "services/charts.h"
#include "services/contracts.h"
#include "services/bookings.h"
#include "services/category_rename.h"
#include "services/data_service.h"
#include "services/import_batches.h"
#include "services/ledger_overview.h"
#include "services/period_analysis.h"
#include "services/reload_category.h"
#include "support/bank_files.h"
#include "support/random_bookings.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "util/dates.h"
#include "util/errors.h"

namespace zentavo::services {
namespace {

namespace fs = std::filesystem;

// anna and ben are written through the services, which read every date they touch; carl keeps
// dates SQLite reads otherwise than their text or not at all, written by plain statements.
const std::vector<std::string> OWNERS{"anna", "ben", "carl"};

// The years as the dashboard reads dates (strftime), straight from the bookings.
std::vector<std::string> years_of_bookings(db::Connection& c, const std::string& owner) {
    std::vector<std::string> years;
    // The statement goes through placeholder formatting, so a literal percent sign is doubled.
    // strftime yields NULL for a date it cannot read, such as 2025-13-01, and the IS NOT NULL
    // condition keeps that from becoming a year.
    for (const auto& row : c.execute("SELECT DISTINCT CAST(strftime('%%Y', datum) AS INTEGER) AS jahr FROM buchungen WHERE user_id = %s "
                                     "AND strftime('%%Y', datum) IS NOT NULL ORDER BY jahr DESC",
                                     {owner})
                               .fetchall()) {
        years.push_back(row[0].as_text());
    }
    return years;
}

// Every kept figure of every owner equals the one read from the bookings.
void expect_kept_figures_right(db::Connection& c, const std::string& step) {
    // The trace adds the step's name to each failure below. The expectations are not fatal, so one
    // wrong figure does not hide those of the other owners.
    SCOPED_TRACE(step);
    // Compares the groups themselves; the loop below then asks the services that read them. The
    // first difference alone is printed, to keep a failure short.
    const std::vector<std::string> wrong = booking_sums_differences(c);
    EXPECT_TRUE(wrong.empty()) << (wrong.empty() ? "" : wrong.front());
    for (const std::string& owner : OWNERS) {
        const LedgerOverview kept = fetch_ledger_overview(c, owner);
        const LedgerTotals grouped = fetch_ledger_totals(c, owner);
        EXPECT_EQ(kept.totals.count, grouped.count) << owner;
        // The grouped statement adds floating-point amounts, the kept sums whole millionths.
        EXPECT_NEAR(kept.totals.saldo, grouped.saldo, 1e-6) << owner;
        EXPECT_NEAR(kept.totals.investment, grouped.investment, 1e-6) << owner;
        EXPECT_EQ(kept.unterkategorien, fetch_distinct_unterkategorien(c, owner)) << owner;
        EXPECT_EQ(kept.years, years_of_bookings(c, owner)) << owner;
        for (const AccountBalance& balance : fetch_account_balances(c, owner)) {
            // A booking may name its account by IBAN or by name. The IFNULL condition keeps
            // bookings without an account away from accounts whose IBAN is empty, as Depot's is.
            // TOTAL gives 0.0 over no rows, where SUM would give NULL.
            const db::Row row = c.execute("SELECT COUNT(*), TOTAL(betrag) FROM buchungen WHERE user_id = %s AND IFNULL(konto, '') <> '' AND (konto = %s OR konto = %s)",
                                          {owner, balance.account.iban, balance.account.name})
                                    .fetchone()
                                    .value();
            EXPECT_EQ(balance.anzahl, row[0].as_int()) << owner << " " << balance.account.label();
            // The shown balance starts from the account's opening amount, which counts as 0 when
            // it is not set.
            EXPECT_NEAR(balance.saldo, balance.account.anfangssaldo.value_or(0.0) + row[1].as_double(), 1e-6) << owner << " " << balance.account.label();
        }
    }
}

// Random writes of every path that changes bookings, seeded so that a failure repeats.
class RandomWrites {
public:
    // The seed fixes the whole sequence of steps and values, provided the ledger starts out the
    // same, since booking_of depends on the rows it finds.
    RandomWrites(db::Connection& c, unsigned seed) : c_(c), random_(seed) {}

    // Picks one of eleven kinds of write and returns its name for the trace. A step that finds no
    // booking changes nothing and still returns its name. The caller commits.
    std::string step() {
        switch (pick(11)) {
            case 0: return enter();
            case 1: return edit();
            case 2: return remove();
            case 3: return bulk();
            case 4: return import();
            case 5: return undo();
            case 6: return wizard_update();
            case 7: return rename();
            case 8: return recategorise();
            case 9: return move_owner();
            default: return odd_dates();
        }
    }

private:
    db::Connection& c_;
    std::mt19937 random_;
    // Runs on across the import steps, so the hashes h0, h1 and so on do not repeat within one
    // sequence.
    int imported_ = 0;

    // Yields 0 to below - 1, so below must be at least 1: with 0 the unsigned subtraction wraps to
    // 4294967295. The standard fixes the engine's numbers but not the distribution's, so a seed
    // may give another sequence with another standard library.
    std::uint32_t pick(std::uint32_t below) { return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random_); }
    // Index 0 or 1, so carl at index 2 is never drawn.
    std::string owner() { return OWNERS[pick(2)]; }  // of the services' writes
    // Days stop at 28, which every month has, so the services are never handed a date that does
    // not exist.
    std::string date() { return fmt::format("{}-{:02}-{:02}", 2023 + pick(3), 1 + pick(12), 1 + pick(28)); }
    std::string category() {
        // The empty name is drawn too, for groups without a category; steps that need a filled one
        // replace it. K1 and Miete are the names rename() takes away, K3 one it may give.
        static const std::vector<std::string> names{"Lebensmittel", "Sparen", "Miete", "K1", "K3", ""};
        return names[pick(static_cast<std::uint32_t>(names.size()))];
    }
    std::string subcategory() {
        static const std::vector<std::string> names{"", "Kapitalanlage", "U1", "Bio"};
        return names[pick(static_cast<std::uint32_t>(names.size()))];
    }
    std::string konto() { return pick(2) == 0 ? "Giro" : "Depot"; }
    // An id of the owner's, or none.
    std::optional<std::int64_t> booking_of(const std::string& who) {
        // The offset reaches the owner's first forty bookings by id. When it lies past the last
        // one no row comes back, and the calling step skips its write.
        const auto row = c_.execute("SELECT id FROM buchungen WHERE user_id = %s ORDER BY id LIMIT 1 OFFSET %s", {who, static_cast<std::int64_t>(pick(40))}).fetchone();
        return row ? std::optional<std::int64_t>((*row)[0].as_int()) : std::nullopt;
    }
    BookingForm form() {
        BookingForm f;
        f.datum = date();
        // Decimal comma and two digits, as typed in the form: 7 and 5 give 7,05.
        f.betrag = fmt::format("{},{:02}", pick(900), pick(100));
        f.typ = pick(3) == 0 ? "Einnahmen" : "Ausgaben";
        f.beschreibung = fmt::format("Buchung {}", pick(1000));
        f.kategorie = category();
        f.kategorie2 = subcategory();
        f.konto = konto();
        return f;
    }

    std::string enter() {
        BookingForm f = form();
        // The form check refuses an empty category, so the step fills one in; otherwise it would
        // test the refusal instead of a write.
        if (f.kategorie.empty()) f.kategorie = "Sonstiges";
        insert_manual_booking(c_, owner(), f);
        return "enter";
    }
    std::string edit() {
        const std::string who = owner();
        // The booking is looked up under the same owner the update is made for, so who is drawn
        // once and kept.
        if (const auto id = booking_of(who)) {
            BookingForm f = form();
            if (f.kategorie.empty()) f.kategorie = "Sonstiges";
            update_booking(c_, who, *id, f, BelegChange::keep);
        }
        return "edit";
    }
    std::string remove() {
        const std::string who = owner();
        if (const auto id = booking_of(who)) delete_booking(c_, who, *id);
        return "delete";
    }
    std::string bulk() {
        const std::string who = owner();
        std::vector<std::int64_t> ids;
        // The five draws are independent: the list may hold one id twice, or be empty for an owner
        // without bookings, and the sums must stay right in both cases.
        for (int i = 0; i < 5; ++i) {
            if (const auto id = booking_of(who)) ids.push_back(*id);
        }
        switch (pick(3)) {
            case 0: apply_bulk_action(c_, who, ids, BulkAction::set_kategorie, category().empty() ? "Sparen" : category()); break;
            case 1: apply_bulk_action(c_, who, ids, BulkAction::set_kategorie2, subcategory()); break;
            default: apply_bulk_action(c_, who, ids, BulkAction::remove); break;
        }
        return "bulk";
    }
    std::string import() {
        const std::string who = owner();
        std::vector<importing::ParsedTransaction> rows;
        // The number of rows, 1 to 6, is drawn once in the loop's head; drawn in the condition it
        // would change with every pass.
        for (std::uint32_t i = 0, n = 1 + pick(6); i < n; ++i) {
            importing::ParsedTransaction row;
            // Dereferenced without a check, as date() builds nothing but real calendar days.
            row.datum = *util::parse_iso_date(date());
            row.beschreibung = fmt::format("Import {}", imported_);
            // Amounts of a tenth of a cent, as some exports write them.
            (pick(4) == 0 ? row.haben : row.soll) = static_cast<double>(pick(100000)) / 1000.0;
            row.kategorie = category();
            row.kategorie2 = subcategory();
            row.konto = konto();
            // The counter moves on here, after the description has used it, so both carry the same
            // number and no two rows share a hash.
            row.import_hash = fmt::format("h{}", imported_++);
            rows.push_back(row);
        }
        const BatchOrigin origin{BatchKind::wizard, who, {"liste.csv", "Import-Assistent", 0, ""}, std::nullopt};
        importing::import_transactions(c_, who, rows, nullptr, {}, &origin);
        return "import";
    }
    std::string undo() {
        const std::string who = owner();
        // Takes the owner's newest batch that is not marked as undone, so repeated undo steps do
        // not pick a marked one again.
        const auto row = c_.execute("SELECT id FROM import_batches WHERE user_id = %s AND rueckgaengig = 0 ORDER BY id DESC LIMIT 1", {who}).fetchone();
        // The first choice is drawn, so both ways of undoing come up in a sequence.
        if (row) undo_batch(c_, who, (*row)[0].as_int(), UndoChoice{pick(2) == 0, false});
        return "undo";
    }
    std::string wizard_update() {
        const std::string who = owner();
        std::vector<importing::BookingUpdate> updates;
        for (int i = 0; i < 3; ++i) {
            // Category and account change in one update, which can move a booking out of two kinds
            // of group at once. The same booking may be drawn again within the batch, with other
            // values.
            if (const auto id = booking_of(who)) updates.push_back({*id, {{"kategorie", category()}, {"konto", konto()}}});
        }
        const BatchOrigin origin{BatchKind::wizard_update, who, {"liste.csv", "Import-Assistent", 0, ""}, std::nullopt};
        importing::apply_updates(c_, who, updates, &origin);
        return "wizard update";
    }
    std::string rename() {
        // The old and new names come from separate pairs, so a category is never renamed to
        // itself. K3 may already have bookings, in which case two sets of groups have to be
        // merged.
        const std::string from = pick(2) == 0 ? "K1" : "Miete", to = pick(2) == 0 ? "K3" : "Wohnen";
        // A category nothing names is refused; that is no write.
        try {
            rename_category(c_, RenameScope{"", std::nullopt, true}, from, to);
        } catch (const ValidationError&) {
        }
        return "rename";
    }
    std::string recategorise() {
        // The test's keyword rule is for Buchung, the word form() puts into its descriptions, so
        // entered bookings give this step something to sort.
        reload_category::run(c_, owner(), "");
        return "recategorise";
    }
    std::string odd_dates() {
        // A day past the month's end, a month 13, a date with a time behind it, and one ordinary
        // date.
        static const std::vector<std::string> dates{"2025-02-30", "2025-13-01", "2025-03-15 10:00:00", "2024-12-31"};
        if (const auto id = booking_of("carl")) {
            switch (pick(3)) {
                // A NULL amount has to count as nothing in the sums while the booking itself still
                // counts.
                case 0: c_.execute("UPDATE buchungen SET datum = %s, soll = NULL WHERE id = %s", {dates[pick(4)], *id}); break;
                // Adds a tenth of a cent, which sums kept in cents would lose. Where haben is NULL
                // the addition leaves it NULL. The category becomes NULL, which is not the same
                // stored value as the empty text.
                case 1: c_.execute("UPDATE buchungen SET haben = haben + 0.001, kategorie = NULL WHERE id = %s", {*id}); break;
                // No step gives carl new bookings, so his may run out; booking_of then returns
                // none and the step does nothing.
                default: c_.execute("DELETE FROM buchungen WHERE id = %s", {*id}); break;
            }
        }
        return "odd dates";
    }
    std::string move_owner() {
        const std::string who = owner();
        // A single statement that must lower one owner's sums and raise the other's.
        if (const auto id = booking_of(who)) c_.execute("UPDATE buchungen SET user_id = %s WHERE id = %s", {who == "anna" ? "ben" : "anna", *id});
        return "owner";
    }
};

// Three seeds, each with its own ledger and 150 steps, and a full comparison after every step, so
// a failure names the write that caused it.
TEST(BookingSums, RandomWriteSequencesKeepEveryFigureRight) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        test::TempLedger ledger;
        db::Connection& c = ledger.c;
        test::insert_random_bookings(c, "anna", 120, seed);
        // The offsets give the owners different bookings; with one seed for all, figures mixed up
        // between owners would be harder to notice.
        test::insert_random_bookings(c, "ben", 40, seed + 100);
        test::insert_random_bookings(c, "carl", 60, seed + 200);
        // Puts real days in place of the two impossible dates and cuts the rest to ten characters.
        // Carl keeps his as they are, for odd_dates() and the strftime comparison.
        c.execute("UPDATE buchungen SET datum = CASE datum WHEN '2025-02-30' THEN '2025-02-28' WHEN '2025-13-01' THEN '2025-12-01' ELSE substr(datum, 1, 10) END "
                  "WHERE user_id <> 'carl'");
        ledger.exec("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('Buchung', 'Lebensmittel', 'Bio', '')");
        // One account without an IBAN, one with an IBAN, and one of another owner, so both ways of
        // matching in the balances are used. Depot is kept in dollars.
        c.execute("INSERT INTO konten (name, iban, waehrung, user_id) VALUES ('Depot', '', 'USD', 'anna'), ('Giro', 'DE07', 'EUR', 'anna'), "
                  "('Karte', '', 'EUR', 'carl')");
        c.commit();
        // Checked before the first step, so that sums already wrong after the plain inserts are
        // not blamed on a service.
        expect_kept_figures_right(c, "start");
        RandomWrites writes(c, seed);
        for (int i = 0; i < 150; ++i) {
            const std::string what = writes.step();
            // Committed step by step, so that no step's writes are left in the transaction of the
            // next.
            c.commit();
            expect_kept_figures_right(c, fmt::format("{} {}", i, what));
            // Sums that are wrong once tend to stay wrong, so the run ends at the first bad step
            // instead of repeating the failure up to 150 times.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The dashboard's sums read from the kept groups against those of a pass over the bookings, for
// the filters the groups can answer; a filter they cannot answer is left to the pass.
TEST(BookingSums, TheDashboardOfPlainFiltersReadsTheGroupsWithTheSameFigures) {
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    test::insert_random_bookings(c, "anna", 3000);
    // Own accounts: a counterparty DE05 is a transfer; the card account is kept in dollars.
    c.execute("INSERT INTO konten (name, iban, waehrung, user_id) VALUES ('Giro', 'DE05', 'EUR', 'anna'), ('Karte', '', 'USD', 'anna')");
    c.commit();
    const auto filter = [](std::vector<int> years, std::vector<int> months) {
        WhereFilter f;
        f.owner = "anna";
        f.year = std::move(years);
        f.month = std::move(months);
        return f;
    };
    // A whole year is given as its twelve months, next to a choice of months and the same month in
    // two years.
    std::vector<std::pair<std::string, WhereFilter>> cases{
        {"a year", filter({2025}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}, {"two months", filter({2025}, {3, 12})}, {"two years", filter({2024, 2025}, {2})}};
    // The argument is an element of the vector being extended. The standard library has to make
    // this work even when the storage moves, and the new entry is an independent copy, so the
    // changes below leave cases[0] alone.
    cases.emplace_back("without transfers, euro only", cases[0].second);
    cases.back().second.ohne_umbuchungen = true;
    cases.back().second.nur_euro = true;
    cases.emplace_back("an account and a category", cases[0].second);
    cases.back().second.konto = "Giro";
    cases.back().second.kategorie_filter = "K3";
    cases.emplace_back("categories left out", cases[1].second);
    cases.back().second.exclude_kat = std::vector<std::string>{"K1", "K2"};
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        // An empty optional means that the groups cannot answer. It is fatal here, since the lines
        // below read through it.
        const std::optional<DashboardSums> kept = kept_dashboard_sums(c, f);
        ASSERT_TRUE(kept);
        const DashboardSums scanned = fetch_dashboard_sums(c, f);
        EXPECT_EQ(kept->count, scanned.count);
        EXPECT_EQ(kept_booking_count(c, f), scanned.count);
        // The lists must have equal length before they are walked by index; comparing by position
        // also checks that both sides sort alike.
        ASSERT_EQ(kept->categories.size(), scanned.categories.size());
        for (std::size_t i = 0; i < scanned.categories.size(); ++i) {
            EXPECT_EQ(kept->categories[i].kategorie, scanned.categories[i].kategorie);
            EXPECT_NEAR(kept->categories[i].haben, scanned.categories[i].haben, 1e-6);
            EXPECT_NEAR(kept->categories[i].soll, scanned.categories[i].soll, 1e-6);
        }
        ASSERT_EQ(kept->months.size(), scanned.months.size());
        for (std::size_t i = 0; i < scanned.months.size(); ++i) {
            EXPECT_EQ(kept->months[i].period, scanned.months[i].period);
            EXPECT_NEAR(kept->months[i].saldo, scanned.months[i].saldo, 1e-6);
        }
        // Sums equal in exact arithmetic may part in the pass's last bits: compared by IBAN.
        std::map<std::string, double> deposits;
        for (const Deposit& d : scanned.deposits) deposits[d.iban] = d.betrag;
        ASSERT_EQ(kept->deposits.size(), scanned.deposits.size());
        for (const Deposit& d : kept->deposits) {
            // Asked before the lookup, because operator[] would add a missing IBAN with 0 and hide
            // that it is missing.
            ASSERT_TRUE(deposits.count(d.iban)) << d.iban;
            EXPECT_NEAR(d.betrag, deposits[d.iban], 1e-6) << d.iban;
        }
        const std::optional<std::vector<MonthCategorySums>> groups = kept_month_category_sums(c, f);
        ASSERT_TRUE(groups);
        double haben = 0;
        // Adding the groups of all months and categories must give the same income as adding the
        // categories of the pass, so no booking is lost or counted twice between the two
        // divisions.
        for (const MonthCategorySums& group : *groups) haben += group.haben;
        double scanned_haben = 0;
        for (const CategorySum& category : scanned.categories) scanned_haben += category.haben;
        EXPECT_NEAR(haben, scanned_haben, 1e-6);
    }
    // Each entry changes one field of a filter that the groups did answer above, so a refusal can
    // only come from that field.
    for (const auto& [name, change] : std::vector<std::pair<std::string, std::function<void(WhereFilter&)>>>{
             {"all years", [](WhereFilter& f) { f.year.reset(); }},
             {"a day", [](WhereFilter& f) { f.datum = "2025-03-15"; }},
             {"a subcategory", [](WhereFilter& f) { f.kategorie2_filter = "U1"; }},
             {"a text", [](WhereFilter& f) { f.beschreibung_filter = "Miete"; }},
             {"an amount", [](WhereFilter& f) { f.betrag_min = 10.0; }},
         }) {
        WhereFilter f = cases[0].second;
        change(f);
        EXPECT_FALSE(kept_dashboard_sums(c, f)) << name;
        // The count has to refuse along with the sums; a count from the groups beside sums from a
        // pass would mix two sources.
        EXPECT_FALSE(kept_booking_count(c, f)) << name;
    }
}

// The chart, pivot, budget and calendar answers read from the kept groups against the same
// answers read from the bookings: equal to the cent, for every source, metric and filter the
// pages send.
TEST(BookingSums, ChartsPivotBudgetAndCalendarReadTheGroupsWithTheSameFigures) {
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    test::insert_random_bookings(c, "anna", 3000);
    c.execute("INSERT INTO konten (name, iban, waehrung, user_id) VALUES ('Giro', 'DE05', 'EUR', 'anna'), ('Karte', '', 'USD', 'anna')");
    // One budget on a category and one on a subcategory, so the overview has entries of both
    // levels to compare.
    c.execute("INSERT INTO kategorie_budget (user_id, kategorie, unterkategorie, monat, budget) VALUES ('anna', 'K1', '', 0, 50), ('anna', 'K2', 'U1', 3, 20)");
    c.commit();
    const auto expect_near = [](const std::vector<double>& kept, const std::vector<double>& scanned) {
        // A fatal check in a lambda leaves the lambda, not the test; it still keeps the loop from
        // reading past the shorter list.
        ASSERT_EQ(kept.size(), scanned.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], scanned[i], 1e-6) << i;
    };
    // Empty years stand for every year, and empty months leave the months unrestricted.
    const auto query = [](std::string source, ChartMetric metric, std::vector<int> years, std::vector<int> months) {
        ChartQuery q;
        q.source = std::move(source);
        q.metric = metric;
        q.years = std::move(years);
        q.months = std::move(months);
        return q;
    };
    std::vector<std::pair<std::string, ChartQuery>> charts{
        {"categories of a year", query("kategorie", ChartMetric::soll, {2025}, {})},
        {"categories of every year", query("kategorie", ChartMetric::haben, {}, {})},
        {"subcategories of two months", query("unterkategorie", ChartMetric::soll, {2025}, {3, 12})},
        {"accounts, balance", query("konto", ChartMetric::saldo, {2024, 2025}, {})},
        {"months of every year", query("monat", ChartMetric::saldo, {}, {})},
        {"months of one category", query("kategorie_monat", ChartMetric::soll, {2025}, {})},
    };
    // Copies an entry already in the list and then changes the copy through back(), so the entry
    // it came from keeps its values.
    charts.emplace_back("subcategories of a category, transfers too", charts[2].second);
    charts.back().second.kategorie = "K2";
    charts.back().second.umbuchungen = true;
    charts.emplace_back("categories of an account", charts[0].second);
    charts.back().second.konto = "Giro";
    for (const auto& [name, q] : charts) {
        SCOPED_TRACE(name);
        // The same function answers both times. The first call leaves the source at its default,
        // the second asks for the bookings, so a difference can only come from where the sums were
        // read.
        const ChartSeries kept = fetch_chart_data(c, "anna", q), scanned = fetch_chart_data(c, "anna", q, SumsFrom::bookings);
        // The labels are compared in order, which is what allows the values to be paired by index
        // afterwards.
        EXPECT_EQ(kept.labels, scanned.labels);
        EXPECT_EQ(kept.selections, scanned.selections);
        EXPECT_EQ(kept.step, scanned.step);
        expect_near(kept.values, scanned.values);
    }
    for (const auto& [name, year, konto] : std::vector<std::tuple<std::string, std::optional<int>, std::optional<std::string>>>{
             {"pivot of a year", 2025, std::nullopt}, {"pivot of every year", std::nullopt, std::nullopt}, {"pivot of an account", 2024, "Karte"}}) {
        SCOPED_TRACE(name);
        const MonthlyPivot kept = fetch_monthly_pivot(c, "anna", year, konto), scanned = fetch_monthly_pivot(c, "anna", year, konto, SumsFrom::bookings);
        ASSERT_EQ(kept.size(), scanned.size());
        // Equal sizes and every scanned category found in the kept pivot together mean that
        // neither side has a category of its own. The months inside are treated the same way.
        for (const auto& [kategorie, months] : scanned) {
            ASSERT_TRUE(kept.contains(kategorie)) << kategorie;
            ASSERT_EQ(kept.at(kategorie).size(), months.size()) << kategorie;
            // at() throws when the kept side lacks the month, where operator[] would not be
            // allowed on the const map.
            for (const auto& [month, sum] : months) EXPECT_NEAR(kept.at(kategorie).at(month), sum, 1e-6) << kategorie << " " << month;
        }
    }
    for (const auto& [name, year, metric, konto] : std::vector<std::tuple<std::string, int, ChartMetric, std::optional<std::string>>>{
             {"heat map of a year", 2025, ChartMetric::soll, std::nullopt}, {"heat map of an account, balance", 2024, ChartMetric::saldo, "Giro"}}) {
        SCOPED_TRACE(name);
        const HeatMap kept = fetch_calendar_year(c, "anna", year, metric, konto), scanned = fetch_calendar_year(c, "anna", year, metric, konto, SumsFrom::bookings);
        ASSERT_EQ(kept.days.size(), scanned.days.size());
        // The largest value is a separate field of the answer, so it is compared by itself and not
        // just through the days.
        EXPECT_NEAR(kept.max, scanned.max, 1e-6);
        for (std::size_t i = 0; i < kept.days.size(); ++i) {
            EXPECT_EQ(kept.days[i].date, scanned.days[i].date);
            EXPECT_EQ(kept.days[i].count, scanned.days[i].count) << kept.days[i].date;
            EXPECT_NEAR(kept.days[i].value, scanned.days[i].value, 1e-6) << kept.days[i].date;
        }
    }
    // February 2025 holds a date past the month's end, which no day of the calendar shows.
    for (const auto& [name, year, month, konto] : std::vector<std::tuple<std::string, int, int, std::optional<std::string>>>{
             {"calendar of a month", 2025, 3, std::nullopt}, {"calendar of a short month", 2025, 2, std::nullopt}, {"calendar of an account", 2024, 12, "Karte"}}) {
        SCOPED_TRACE(name);
        const CalendarMonth kept = fetch_calendar_month(c, std::string("anna"), year, month, konto);
        const CalendarMonth scanned = fetch_calendar_month(c, std::string("anna"), year, month, konto, SumsFrom::bookings);
        ASSERT_EQ(kept.days.size(), scanned.days.size());
        // The month's totals are checked apart from its days: a booking dated 2025-02-30 could be
        // counted in the totals by one source alone without any day differing.
        EXPECT_NEAR(kept.einnahmen, scanned.einnahmen, 1e-6);
        EXPECT_NEAR(kept.ausgaben, scanned.ausgaben, 1e-6);
        for (std::size_t i = 0; i < kept.days.size(); ++i) {
            EXPECT_NEAR(kept.days[i].einnahmen, scanned.days[i].einnahmen, 1e-6) << kept.days[i].date;
            EXPECT_NEAR(kept.days[i].ausgaben, scanned.days[i].ausgaben, 1e-6) << kept.days[i].date;
        }
    }
    for (const auto& [name, year, month, konto] : std::vector<std::tuple<std::string, std::optional<int>, std::optional<int>, std::optional<std::string>>>{
             {"budget of a month", 2025, 3, std::nullopt}, {"budget of a year", 2024, std::nullopt, std::nullopt},
             {"budget of every year", std::nullopt, std::nullopt, std::nullopt}, {"budget of an account", 2025, 3, "Giro"}}) {
        SCOPED_TRACE(name);
        // The overview takes the year and month as optionals, so the four cases cover a month, a
        // year, every year and a single account.
        const BudgetOverview kept = fetch_budget_overview(c, "anna", "anna", year, month, konto);
        const BudgetOverview scanned = fetch_budget_overview(c, "anna", "anna", year, month, konto, SumsFrom::bookings);
        EXPECT_NEAR(kept.gesamt.spent, scanned.gesamt.spent, 1e-6);
        ASSERT_EQ(kept.kategorien.size(), scanned.kategorien.size());
        for (std::size_t i = 0; i < kept.kategorien.size(); ++i) {
            const BudgetCategoryEntry &a = kept.kategorien[i], &b = scanned.kategorien[i];
            EXPECT_EQ(a.kategorie, b.kategorie);
            EXPECT_EQ(a.einnahmen, b.einnahmen) << a.kategorie;
            EXPECT_NEAR(a.spent, b.spent, 1e-6) << a.kategorie;
            // Fatal, because the loop below reads both lists with one index.
            ASSERT_EQ(a.unter.size(), b.unter.size()) << a.kategorie;
            for (std::size_t j = 0; j < a.unter.size(); ++j) {
                EXPECT_EQ(a.unter[j].name, b.unter[j].name);
                EXPECT_NEAR(a.unter[j].spent, b.unter[j].spent, 1e-6) << a.kategorie << " " << a.unter[j].name;
            }
        }
    }
}

// An imported file's rows reach the sums in one step per file, beside bookings already kept;
// the same file again adds nothing, and the pause never outlives the run.
TEST(BookingSums, AFileImportAddsItsRowsPerFile) {
    test::TempLedger ledger;
    test::insert_random_bookings(ledger.c, "anna", 40);
    const auto run = [&] {
        // Written before each run, so the second import meets the same content whatever the first
        // one did with the file.
        test::write_text(ledger.paths().import_dir() / "konto.csv", test::ing_export(30, "Laden"));
        importing::RunOptions options;
        options.owner = "anna";
        ::testing::internal::CaptureStdout();
        importing::run_import(ledger.database(), importing::run_setup(ledger.paths(), ledger.ledger().config.current()), options);
        ::testing::internal::GetCapturedStdout();
    };
    // The contracts' stamp moves with a file that brought bookings, and a booking written after
    // an import moves it again: the pause ended with the import.
    const auto stamp = [&] {
        const std::int64_t value = contract_stamp(ledger.c, "anna");
        // Ends a transaction the read may have opened on this connection, so that none is left
        // open while run() writes through the database.
        ledger.c.commit();
        return value;
    };
    const struct {
        std::int64_t count;
        bool stamp_moves;
    } runs[] = {{70, true}, {70, false}};
    // The 40 bookings and the file's 30 rows make 70. The second run finds the same rows, so the
    // count stays at 70 and the stamp must not move.
    for (const auto& expected : runs) {
        const std::int64_t before = stamp();
        run();
        EXPECT_EQ(kept_ledger_totals(ledger.c, std::string("anna")).count, expected.count);
        // A row left in this table would mean that the pause is still on and that later writes
        // miss the sums.
        EXPECT_EQ(ledger.c.execute("SELECT COUNT(*) FROM buchung_summen_pause").fetchone()->at(0).as_int(), 0);
        EXPECT_EQ(stamp() != before, expected.stamp_moves);
        expect_kept_figures_right(ledger.c, "imported");
    }
    const std::int64_t before = stamp();
    // A plain statement outside the import: it moves the stamp only if single writes are followed
    // again.
    ledger.c.execute("INSERT INTO buchungen (datum, soll, user_id) VALUES ('2024-05-01', 1, 'anna')");
    EXPECT_NE(stamp(), before);
}

// An import adds up its rows' millionths itself: each amount as SQLite rounds it when it reads the
// stored booking, halves, fractions of a cent and large amounts included.
TEST(BookingSums, AnAmountInMillionthsIsWhatSQLiteRoundsItTo) {
    test::TempLedger ledger;
    // Picked for the edges: both zeros, halves of a millionth on either side of zero, a sum with a
    // binary remainder and large amounts. As a plain example, 12345.675 is 12345675000 millionths.
    std::vector<double> amounts{0.0, -0.0, 0.5, 0.0000005, -0.0000005, 0.0000015, 1.0000005, -2.0000025, 12345.675, 0.1 + 0.2, 1e9 + 0.1234565, -99999999.99};
    std::mt19937_64 random(38);
    std::uniform_real_distribution<double> any(-100000.0, 100000.0);
    // Every draw is used three times: as it is, rounded to cents, and rounded to seven decimals.
    // The last ends in a tenth of a millionth, so some of these fall on or next to a half, where
    // rounding is decided.
    for (int i = 0; i < 2000; ++i) {
        const double amount = any(random);
        amounts.push_back(amount);
        amounts.push_back(std::round(amount * 100.0) / 100.0);
        amounts.push_back(std::round(amount * 1e7) / 1e7);
    }
    // A REAL column stores the bound double unchanged, so SQLite rounds the very value that
    // micro_amount is given.
    ledger.c.execute("CREATE TEMP TABLE betraege (betrag REAL)");
    for (const double amount : amounts) {
        ledger.c.execute("INSERT INTO betraege (betrag) VALUES (%s)", {amount});
        // SQLite itself supplies the expected figure; last_insert_rowid picks the row just
        // inserted on this connection.
        const std::int64_t expected =
            ledger.c.execute("SELECT CAST(ROUND(IFNULL(betrag, 0) * 1000000) AS INTEGER) FROM betraege WHERE rowid = last_insert_rowid()").fetchone()->at(0).as_int();
        // Seventeen significant digits are enough to identify a double exactly, so a failing
        // amount can be put back into the list.
        ASSERT_EQ(micro_amount(amount), expected) << fmt::format("{:.17g}", amount);
    }
    // 1e300 times a million does not fit into 64 bits, so the answer is empty instead of a wrapped
    // number.
    EXPECT_FALSE(micro_amount(1e300));
}

// The writer's own sums go in where it can be sure of them; a booking it cannot add up (a date
// before the year 1, an amount beyond 2^52 millionths) has the file's rows read back instead.
TEST(BookingSums, ThePausedRowsAddUpToTheGroupedStatementsFigures) {
    // The last two cases are those the writer has to give up: year 0, and 1e12, which is 1e18
    // millionths against a limit of about 4.5e15. The tiny 0.005 is 5000 millionths and causes no
    // trouble.
    const struct {
        int year;
        double soll, haben;
        bool added_by_writer;
    } cases[] = {{2024, 12.5, 0.0, true}, {2024, 0.0, 0.005, true}, {0, 1.0, 0.0, false}, {2024, 0.0, 1e12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        test::TempLedger ledger;
        test::insert_random_bookings(ledger.c, "anna", 10);
        // The order matters: the pause starts inside the write transaction, the rows are inserted
        // and added, the sums resume with the value the pause returned, and only then is it
        // committed. Bookings and sums so become visible together.
        ledger.c.begin_write();
        const std::int64_t after = pause_booking_sums(ledger.c);
        StoredBookingSums stored;
        // One category comes twice, so its group has to add up two rows instead of keeping the
        // last.
        for (const char* kategorie : {"Lebensmittel", "Sonstiges", "Lebensmittel"}) {
            const util::Date datum{std::chrono::year{c.year}, std::chrono::month{3}, std::chrono::day{5}};
            ledger.c.execute("INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, konto, gegen_iban, user_id) VALUES (%s, %s, %s, %s, '', 'Giro', '', 'anna')",
                             {util::format_date(datum), c.soll, c.haben, std::string(kategorie)});
            // Must be given the same values as the INSERT above, empty texts included; otherwise
            // the added sums would belong to another group than the stored row.
            stored.add(std::string("anna"), datum, kategorie, "", "Giro", "", c.soll, c.haben);
        }
        EXPECT_EQ(stored.usable(), c.added_by_writer);
        resume_booking_sums(ledger.c, after, stored);
        ledger.c.commit();
        // The figures must be right in all four cases, whether the writer's sums were used or the
        // rows were read back.
        expect_kept_figures_right(ledger.c, "resumed");
    }
}

// A rollback takes the sums' change with it: they are written in the bookings' transaction.
TEST(BookingSums, ARolledBackWriteLeavesTheSumsAsTheyWere) {
    test::TempLedger ledger;
    test::insert_random_bookings(ledger.c, "anna", 30);
    const LedgerTotals before = kept_ledger_totals(ledger.c, std::string("anna"));
    ledger.c.execute("DELETE FROM buchungen WHERE id <= 10");
    // Sums written outside this transaction would now lack the deleted bookings, although the
    // bookings are back.
    ledger.c.rollback();
    const LedgerTotals after = kept_ledger_totals(ledger.c, std::string("anna"));
    EXPECT_EQ(after.count, before.count);
    // Compared exactly: the same stored whole numbers are read twice, so there is no rounding to
    // allow for.
    EXPECT_EQ(after.saldo, before.saldo);
    expect_kept_figures_right(ledger.c, "rolled back");
}

TEST(BookingSums, ARebuildMendsSumsGoneWrongAndNamesThem) {
    test::TempLedger ledger;
    test::insert_random_bookings(ledger.c, "anna", 30);
    // Damage of two kinds: a figure off, and a group of no booking.
    ledger.exec("UPDATE buchung_summen SET haben_mikro = haben_mikro + 1 WHERE rowid = (SELECT MIN(rowid) FROM buchung_summen);"
                "INSERT INTO buchung_summen (user_id, monat, kategorie, anzahl) VALUES ('anna', '1999-01-01', 'Geist', 1)");
    // Looking for differences must not mend them: the rebuild that follows has to find the same
    // two.
    EXPECT_EQ(booking_sums_differences(ledger.c).size(), 2u);
    const std::vector<std::string> wrong = rebuild_booking_sums(ledger.c);
    ledger.c.commit();
    ASSERT_EQ(wrong.size(), 2u);
    // The text names the table and the group's key; the two key parts that the inserted row leaves
    // out appear as dashes.
    EXPECT_NE(std::find(wrong.begin(), wrong.end(), "buchung_summen: anna | 1999-01-01 | Geist | – | –"), wrong.end());
    expect_kept_figures_right(ledger.c, "rebuilt");
}

// A ledger of the time before the kept sums gets them from its bookings.
TEST(BookingSumsMigration, AnOlderLedgerGetsItsSumsFromItsBookings) {
    // Declared before the database, so the folder outlives it.
    test::TempDir dir;
    const fs::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(shipped)) {
        // File names are compared as text, which works because the numbers have a fixed width: a
        // name starting with 018 sorts before 019, and one that starts with 019 and goes on sorts
        // after it.
        if (entry.path().filename().string() < "019") fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    const db::Database database(dir.path() / "ledger.db");
    // Called twice on the same database and folder; the second call finds the earlier migrations
    // already applied and runs those added since.
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        db::migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    // The bookings go in while the ledger has no kept sums, so whatever is found later must have
    // come from the migration.
    database.with_connection([](db::Connection& c) {
        test::insert_random_bookings(c, "anna", 80);
        test::insert_random_bookings(c, "ben", 20, 9);
    });
    for (const auto& entry : fs::directory_iterator(shipped)) {
        // The exact opposite of the first condition, so no file is copied twice; copy_file throws
        // by default when the target exists.
        if (entry.path().filename().string() >= "019") fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    migrate();
    database.with_connection([](db::Connection& c) {
        expect_kept_figures_right(c, "migrated");
        // The differences alone would also be empty for a ledger that lost its bookings; the count
        // shows that the 80 are still there.
        EXPECT_EQ(kept_ledger_totals(c, std::string("anna")).count, 80);
    });
}

}  // namespace
}  // namespace zentavo::services
