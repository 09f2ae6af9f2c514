/*
 * Gathers an owner's bookings of one year into sums per tax item and per form. One query brings
 * the bookings together with their possible mappings by hand, by subcategory and by category; the
 * loop then sends a booking to the business totals, to one item, or nowhere. The form totals are
 * built last, from item sums already rounded to cents, so that step has to stay behind the loop.
 * The receipt threshold is read before the loop because the marks for missing receipts depend on
 * it.
 */
#include "services/tax_year.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "services/beleg.h"
#include "services/filters.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

// Rounds to whole cents, halves away from zero: 6.5967 becomes 6.60. Sums pass through it again,
// since adding doubles leaves traces such as 0.1 + 0.2 not being exactly 0.3.
double cents(double value) { return std::round(value * 100.0) / 100.0; }

// The item a booking belongs to: its own mapping first, then its subcategory's, then its
// category's. An empty key: no item.
struct Resolved {
    std::string posten;
    double anteil = 100.0;
    bool von_hand = false;
};

// The tests are for null, not for empty text, so a stored mapping with an empty posten ends the
// search and keeps the category's item from applying. Only a mapping by hand carries a share; the
// other two leave it at 100.
Resolved resolve(const db::Row& row) {
    if (!row["hand_posten"].is_null()) return {row["hand_posten"].as_text(), row["anteil"].as_double(100.0), true};
    if (!row["sub_posten"].is_null()) return {row["sub_posten"].as_text()};
    if (!row["cat_posten"].is_null()) return {row["cat_posten"].as_text()};
    return {};
}

// Fills what business and item bookings have in common. Share, counted amount and marks stay at
// their defaults here; the item branch of fetch_tax_year sets them afterwards.
TaxBooking booking_of(const db::Row& row, const std::filesystem::path& receipts_dir) {
    TaxBooking booking;
    booking.id = row["id"].as_int();
    booking.datum = row["datum"].as_text();
    booking.beschreibung = row["beschreibung"].as_text();
    booking.kategorie = row["kategorie"].as_text();
    booking.kategorie2 = row["kategorie2"].as_text();
    booking.konto = row["konto"].as_text();
    booking.betrag = cents(row["betrag"].as_double());
    booking.beleg = get_beleg_path(receipts_dir, row["beleg_pfad"].as_text());
    return booking;
}

}  // namespace

// Compares the whole trimmed name, not a part of it: " Kasse " matches, "Kasse Urlaub" does not.
bool is_cash_account(std::string_view konto) {
    static const char* const CASH[] = {"bar", "bargeld", "barzahlung", "kasse", "barkasse", "handkasse", "cash"};
    const std::string name = util::to_lower(util::trim(konto));
    for (const char* cash : CASH) {
        if (name == cash) return true;
    }
    return false;
}

TaxYear fetch_tax_year(db::Connection& c, const std::string& owner, int jahr, const std::filesystem::path& receipts_dir) {
    if (jahr < 1900 || jahr > 9999) throw ValidationError("Bitte ein Jahr zwischen 1900 und 9999 angeben.");
    TaxYear year;
    year.jahr = jahr;
    WhereFilter filter;
    filter.owner = owner;
    filter.year = std::vector<int>{jahr};
    year.jahresueberblick = fetch_analysis_data(c, filter, jahr - 1);
    year.beleg_schwelle = receipt_threshold(c, owner);

    // Leads from an item's key to its position in year.posten, so the loop finds the item without
    // a search through the list. Positions stay valid while the vector grows, which pointers into
    // it would not.
    std::map<std::string, std::size_t, std::less<>> index;
    for (const TaxItem& item : tax_items()) {
        index.emplace(item.posten, year.posten.size());
        year.posten.emplace_back().item = &item;
    }
    // Dates as text compare in calendar order, so the year is a range on the owner/date index.
    const std::vector<db::Row> rows =
        c.execute("SELECT b.id, strftime('%%Y-%%m-%%d', b.datum) AS datum, b.beschreibung, IFNULL(b.betrag, 0) AS betrag, b.kategorie, b.kategorie2, "
                  "b.konto, b.beleg_pfad, IFNULL(b.geschaeftlich, 0) AS geschaeftlich, hand.posten AS hand_posten, hand.anteil AS anteil, "
                  "sub.posten AS sub_posten, cat.posten AS cat_posten "
                  "FROM buchungen AS b "
                  "LEFT JOIN steuer_buchung AS hand ON hand.buchung_id = b.id AND hand.user_id = b.user_id "
                  "LEFT JOIN steuer_zuordnung AS sub ON sub.user_id = b.user_id AND sub.kategorie = b.kategorie "
                  "  AND sub.unterkategorie = b.kategorie2 AND b.kategorie2 <> '' "
                  "LEFT JOIN steuer_zuordnung AS cat ON cat.user_id = b.user_id AND cat.kategorie = b.kategorie AND cat.unterkategorie = '' "
                  "WHERE b.user_id = %s AND b.datum >= %s AND b.datum < %s ORDER BY b.datum, b.id",
                  {owner, fmt::format("{:04}-01-01", jahr), fmt::format("{:04}-01-01", jahr + 1)})
            .fetchall();
    for (const db::Row& row : rows) {
        // Tested before any mapping is looked at, so a business booking stays out of the items
        // even when it was put into one by hand.
        if (row["geschaeftlich"].as_int() != 0) {
            TaxBooking booking = booking_of(row, receipts_dir);
            BusinessBookings& business = year.geschaeftlich;
            if (booking.betrag >= 0) business.einnahmen += booking.betrag;
            else business.ausgaben -= booking.betrag;
            ++business.anzahl;
            business.buchungen.push_back(std::move(booking));
            continue;
        }
        const Resolved resolved = resolve(row);
        const auto found = index.find(resolved.posten);
        if (found == index.end()) continue;  // no item, or one this program no longer knows
        TaxItemYear& item = year.posten[found->second];
        TaxBooking booking = booking_of(row, receipts_dir);
        booking.anteil = resolved.anteil;
        booking.von_hand = resolved.von_hand;
        const double counted = booking.betrag * resolved.anteil / 100.0;
        // The sign is turned for expense items: a payment of -200.00 at 50 percent counts as
        // 100.00, while a refund of 30.00 at 100 percent counts as -30.00 and lowers the sum. Each
        // booking is rounded before it is added, so the sum agrees with the listed amounts: three
        // times 3.3033 gives 9.90, not 9.91.
        booking.angesetzt = cents(item.item->einnahme ? counted : -counted);
        // Income is shown by the bank's statements, not by receipts: only payments are marked.
        booking.ohne_beleg = !item.item->einnahme && !booking.beleg && std::fabs(booking.betrag) > year.beleg_schwelle;
        booking.bar_bezahlt = item.item->nur_unbar && is_cash_account(booking.konto);
        item.summe += booking.angesetzt;
        ++item.anzahl;
        // The mark compares the full booked amount, not the share: with a threshold of 50, a
        // payment of 80.00 at 50 percent is marked although 40.00 counts. An amount of exactly
        // 50.00 is not marked.
        if (booking.ohne_beleg) ++item.ohne_beleg;
        if (booking.bar_bezahlt) ++item.bar_bezahlt;
        item.buchungen.push_back(std::move(booking));
    }
    BusinessBookings& business = year.geschaeftlich;
    business.einnahmen = cents(business.einnahmen);
    business.ausgaben = cents(business.ausgaben);
    business.summe = cents(business.einnahmen - business.ausgaben);

    for (const std::string& form : tax_forms()) year.formulare.push_back(TaxFormTotal{.formular = form});
    for (TaxItemYear& item : year.posten) {
        item.summe = cents(item.summe);
        for (TaxFormTotal& form : year.formulare) {
            // An item adds to the total of the form it names, as income or as expense, and the two
            // are not set off against each other.
            if (form.formular != item.item->formular) continue;
            (item.item->einnahme ? form.einnahmen : form.ausgaben) += item.summe;
            form.anzahl += item.anzahl;
        }
    }
    for (TaxFormTotal& form : year.formulare) {
        form.einnahmen = cents(form.einnahmen);
        form.ausgaben = cents(form.ausgaben);
    }
    return year;
}

}  // namespace zentavo::services
