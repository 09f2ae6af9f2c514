#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

// The items of a household's income tax return (data/steuerposten.json, built into the program)
// and how a data owner's bookings are mapped to them: by category, by subcategory, or booking by
// booking with a share.
namespace zentavo::services {

struct TaxItem {
    std::string posten;    // key, e.g. "handwerkerleistungen"
    std::string formular;  // the form it belongs to, e.g. "Anlage N"
    std::string titel;
    std::string hinweis;   // ends with the reservation that this is information, not tax advice
    bool einnahme = false;   // income: credits count; otherwise payments count and refunds reduce
    bool nur_unbar = false;  // recognised only when paid to an account, never in cash
};

// Every item in the order of the forms; the forms in their order.
const std::vector<TaxItem>& tax_items();
const std::vector<std::string>& tax_forms();
const TaxItem* find_tax_item(std::string_view posten);
// The sentence that every explanation ends with: information, not tax advice.
const std::string& tax_reservation();

// A mapping of a category (empty unterkategorie: the whole category) to an item; an empty
// posten takes a subcategory out of its category's item.
struct CategoryTaxMapping {
    std::string kategorie;
    std::string unterkategorie;
    std::string posten;
    bool operator==(const CategoryTaxMapping&) const = default;
};

// A booking put into an item by hand (posten set, with the share in percent that counts) or
// taken out of every item (posten empty).
struct BookingTaxMapping {
    std::int64_t buchung_id = 0;
    std::string posten;
    double anteil = 100.0;
};

std::vector<CategoryTaxMapping> fetch_category_tax_mappings(db::Connection& c, const std::string& owner);
std::vector<BookingTaxMapping> fetch_booking_tax_mappings(db::Connection& c, const std::string& owner);

// Stores (or, with no posten, removes) the mapping of a category or subcategory. Throws
// ValidationError for an unknown item or an empty category.
void set_category_tax_mapping(db::Connection& c, const std::string& owner, const std::string& kategorie, const std::string& unterkategorie,
                              const std::optional<std::string>& posten);
// Stores (or, with no posten, removes, so the category decides again) the mapping of one of
// the owner's bookings. Throws ValidationError for an unknown item or a share outside 0 to 100,
// NotFound for a booking the owner does not have.
void set_booking_tax_mapping(db::Connection& c, const std::string& owner, std::int64_t buchung_id, const std::optional<std::string>& posten,
                             double anteil);

// The proposed mapping of the starter categories, as shipped.
const std::vector<CategoryTaxMapping>& proposed_tax_mappings();
// Adds the proposals for categories the owner has no mapping for yet; their number.
std::int64_t add_proposed_tax_mappings(db::Connection& c, const std::string& owner);

inline constexpr double DEFAULT_RECEIPT_THRESHOLD = 50.0;
// Above which amount a booking of an item should carry a receipt.
double receipt_threshold(db::Connection& c, const std::string& owner);
// Throws ValidationError for a negative or unreadable amount.
void set_receipt_threshold(db::Connection& c, const std::string& owner, double euros);

}  // namespace zentavo::services
