/*
 * Provides the catalogue of tax items and stores how an owner's categories and bookings are
 * assigned to them. The catalogue is parsed once from built-in JSON, and everything that hands out
 * items, forms or proposals refers to that one object. Assignments and the receipt threshold live
 * in the database per owner; the setters check their input against the catalogue and the allowed
 * ranges before they write.
 */
#include "services/tax_items.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "services/tax_items_data.h"
#include "util/errors.h"

namespace zentavo::services {

namespace {

using nlohmann::json;

struct Catalogue {
    std::string reservation;
    std::vector<std::string> forms;
    std::vector<TaxItem> items;
    std::vector<CategoryTaxMapping> proposals;
};

// Items come out grouped by form, in the order the file lists the forms.
Catalogue read_catalogue() {
    // Keys read with at() are required and throw when absent; those read with value() have a
    // default.
    const json file = json::parse(TAX_ITEMS_JSON);
    Catalogue catalogue;
    catalogue.reservation = file.at("vorbehalt").get<std::string>();
    const std::string& reservation = catalogue.reservation;
    catalogue.forms = file.at("formulare").get<std::vector<std::string>>();
    for (const std::string& form : catalogue.forms) {
        for (const json& entry : file.at("posten")) {
            // The entries are scanned once per form, which produces the grouping. An entry whose
            // form is not in "formulare" matches no pass and does not appear in the catalogue.
            if (entry.at("formular").get<std::string>() != form) continue;
            // The reservation text is appended to each hint. Without "art" an item counts as an
            // expense, and without "nur_unbar" that flag is false.
            catalogue.items.push_back(TaxItem{entry.at("posten").get<std::string>(), form, entry.at("titel").get<std::string>(),
                                              entry.at("hinweis").get<std::string>() + " " + reservation,
                                              entry.value("art", "ausgabe") == "einnahme", entry.value("nur_unbar", false)});
        }
    }
    for (const json& entry : file.at("vorschlag")) {
        // A proposal without a subcategory gets an empty one, which stands for the whole category.
        catalogue.proposals.push_back({entry.at("kategorie").get<std::string>(), entry.value("unterkategorie", ""), entry.at("posten").get<std::string>()});
    }
    return catalogue;
}

// Never changed after it is built, so references and item pointers taken from it stay valid while
// the program runs.
const Catalogue& catalogue() {
    static const Catalogue parsed = read_catalogue();
    return parsed;
}

void require_item(const std::string& posten) {
    if (find_tax_item(posten) == nullptr) throw ValidationError(fmt::format("Unbekannter Steuerposten: {}", posten));
}

}  // namespace

const std::vector<TaxItem>& tax_items() { return catalogue().items; }
const std::vector<std::string>& tax_forms() { return catalogue().forms; }
const std::string& tax_reservation() { return catalogue().reservation; }
const std::vector<CategoryTaxMapping>& proposed_tax_mappings() { return catalogue().proposals; }

// Returns a pointer into the shared catalogue, which the caller must not delete, or null for an
// unknown item.
const TaxItem* find_tax_item(std::string_view posten) {
    for (const TaxItem& item : tax_items()) {
        if (item.posten == posten) return &item;
    }
    return nullptr;
}

// An empty subcategory sorts first, so a category's own row comes before those of its
// subcategories.
std::vector<CategoryTaxMapping> fetch_category_tax_mappings(db::Connection& c, const std::string& owner) {
    std::vector<CategoryTaxMapping> mappings;
    for (const db::Row& row : c.execute("SELECT kategorie, unterkategorie, posten FROM steuer_zuordnung WHERE user_id = %s "
                                        "ORDER BY kategorie, unterkategorie",
                                        {owner})
                                  .fetchall()) {
        mappings.push_back({row[0].as_text(), row[1].as_text(), row[2].as_text()});
    }
    return mappings;
}

std::vector<BookingTaxMapping> fetch_booking_tax_mappings(db::Connection& c, const std::string& owner) {
    std::vector<BookingTaxMapping> mappings;
    for (const db::Row& row : c.execute("SELECT buchung_id, posten, anteil FROM steuer_buchung WHERE user_id = %s ORDER BY buchung_id", {owner}).fetchall()) {
        mappings.push_back({row[0].as_int(), row[1].as_text(), row[2].as_double()});
    }
    return mappings;
}

// No value for posten removes the assignment; a value inserts or replaces the row for this owner,
// category and subcategory.
void set_category_tax_mapping(db::Connection& c, const std::string& owner, const std::string& kategorie, const std::string& unterkategorie,
                              const std::optional<std::string>& posten) {
    if (kategorie.empty()) throw ValidationError("Bitte eine Kategorie angeben.");
    // An empty item is kept only for a subcategory: it takes it out of its category's item. For
    // a whole category it means the same as no row.
    if (!posten || (posten->empty() && unterkategorie.empty())) {
        c.execute("DELETE FROM steuer_zuordnung WHERE user_id = %s AND kategorie = %s AND unterkategorie = %s", {owner, kategorie, unterkategorie});
        return;
    }
    // The empty item is not in the catalogue, so it has to bypass the check.
    if (!posten->empty()) require_item(*posten);
    c.execute("INSERT INTO steuer_zuordnung (user_id, kategorie, unterkategorie, posten) VALUES (%s, %s, %s, %s) "
              "ON CONFLICT (user_id, kategorie, unterkategorie) DO UPDATE SET posten = excluded.posten",
              {owner, kategorie, unterkategorie, *posten});
}

void set_booking_tax_mapping(db::Connection& c, const std::string& owner, std::int64_t buchung_id, const std::optional<std::string>& posten,
                             double anteil) {
    // NaN is neither below 0 nor above 100, so the range tests alone would let it through. The
    // share is checked even when the assignment is being removed.
    if (!std::isfinite(anteil) || anteil < 0.0 || anteil > 100.0) {
        throw ValidationError("Der Anteil muss zwischen 0 und 100 % liegen.");
    }
    if (posten && !posten->empty()) require_item(*posten);
    // The upsert below finds conflicts by booking id alone. Without this ownership test, it could
    // overwrite the assignment of another owner's booking.
    if (!c.execute("SELECT 1 FROM buchungen WHERE id = %s AND user_id = %s", {buchung_id, owner}).fetchone()) {
        throw NotFound("Buchung nicht gefunden");
    }
    if (!posten) {
        c.execute("DELETE FROM steuer_buchung WHERE buchung_id = %s AND user_id = %s", {buchung_id, owner});
        return;
    }
    // An empty item is stored as a row of its own, unlike a missing one, which deletes the row.
    // Its share is set to 100 whatever was passed in.
    c.execute("INSERT INTO steuer_buchung (buchung_id, user_id, posten, anteil) VALUES (%s, %s, %s, %s) "
              "ON CONFLICT (buchung_id) DO UPDATE SET posten = excluded.posten, anteil = excluded.anteil",
              {buchung_id, owner, *posten, posten->empty() ? 100.0 : anteil});
}

std::int64_t add_proposed_tax_mappings(db::Connection& c, const std::string& owner) {
    std::int64_t added = 0;
    for (const CategoryTaxMapping& proposal : proposed_tax_mappings()) {
        // An existing assignment wins over the proposal, including one with an empty item. Ignored
        // rows count 0, so the result is the number of rows added.
        added += c.execute("INSERT OR IGNORE INTO steuer_zuordnung (user_id, kategorie, unterkategorie, posten) VALUES (%s, %s, %s, %s)",
                           {owner, proposal.kategorie, proposal.unterkategorie, proposal.posten})
                     .rowcount();
    }
    return added;
}

double receipt_threshold(db::Connection& c, const std::string& owner) {
    const auto row = c.execute("SELECT beleg_schwelle FROM steuer_einstellungen WHERE user_id = %s", {owner}).fetchone();
    return row ? row->at(0).as_double(DEFAULT_RECEIPT_THRESHOLD) : DEFAULT_RECEIPT_THRESHOLD;
}

void set_receipt_threshold(db::Connection& c, const std::string& owner, double euros) {
    if (!std::isfinite(euros) || euros < 0.0) throw ValidationError("Die Belegschwelle muss ein Betrag ab 0 € sein.");
    // Rounded to whole cents: 149.999 becomes 14999.9, then 15000, and is stored as 150.0.
    c.execute("INSERT INTO steuer_einstellungen (user_id, beleg_schwelle) VALUES (%s, %s) "
              "ON CONFLICT (user_id) DO UPDATE SET beleg_schwelle = excluded.beleg_schwelle",
              {owner, std::round(euros * 100.0) / 100.0});
}

}  // namespace zentavo::services
