#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db.h"

// The starter set: categories with subcategories, icons and keyword rules for a German household,
// shipped with the program (data/starter_set.json). Offered at the first-run setup and in the
// settings; it only adds what the reference owner does not have yet.
namespace zentavo::services {

struct StarterSetCounts {
    std::int64_t kategorien = 0;
    std::int64_t unterkategorien = 0;
    std::int64_t regeln = 0;
    bool operator==(const StarterSetCounts&) const = default;
};

// Adds the starter set's categories (with their icons), subcategories and rules that the reference
// owner `ref_owner` lacks, in one transaction; nothing of the owner's own is changed or removed.
// Rules come after the owner's own (which therefore keep winning) in the order of the file.
StarterSetCounts add_starter_set(db::Connection& c, const std::string& ref_owner);

// The starter set as shipped: the text of data/starter_set.json.
std::string_view starter_set_text();

// "3 Kategorien, 10 Unterkategorien und 40 Regeln übernommen." / "… war schon vollständig vorhanden."
std::string starter_set_message(const StarterSetCounts& counts);

}  // namespace zentavo::services
