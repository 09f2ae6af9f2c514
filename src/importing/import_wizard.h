#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "importing/parsed_transaction.h"
#include "services/import_batches.h"

// The import wizard's work on the ledger: its preview files, importing the rows read by a
// confirmed assignment, comparing them with stored bookings and overwriting chosen fields.
namespace zentavo::importing {

// ---- preview files ------------------------------------------------------------------------

inline constexpr const char* INVALID_PREVIEW_PATH = "Ungültiger Dateipfad";

// The folder of one user's preview files, below the import folder. The import run never takes
// preview files, and no request reaches another user's folder.
std::filesystem::path preview_dir(const std::filesystem::path& import_folder, const std::string& user_id);

// ".preview_" + 12 hex digits + ".csv" or ".xlsx": the only names a preview ever has.
bool is_preview_name(std::string_view name);
// A fresh name for an upload whose (lower-case) extension is `extension`.
std::string new_preview_name(std::string_view extension);

// The preview file `name` names in `folder`. Throws ValidationError INVALID_PREVIEW_PATH for
// anything but a preview name, and ValidationError `missing_text` when there is no such file.
std::filesystem::path existing_preview(const std::filesystem::path& folder, std::string_view name, const std::string& missing_text);

// ---- execute ------------------------------------------------------------------------------

struct WizardImportCounts {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t errors = 0;
    std::int64_t categorised = 0;  // stored bookings that a rule gave their category
};

class ImportCategoriser;

// Stores the transactions as bookings of `owner` in one transaction, leaving out those the
// owner has already (by import hash, or by content where there is none); a categoriser gives
// them the category of their first matching rule. With an origin, the import history keeps them
// as one batch, written in the same transaction.
WizardImportCounts import_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                                       const ImportCategoriser* categoriser = nullptr, const services::BatchOrigin* origin = nullptr);

// ---- diff and update ----------------------------------------------------------------------

struct UpdateField {
    std::string_view field;
    std::string_view label;
    bool risky;
};

inline constexpr std::array<UpdateField, 6> UPDATE_ALLOWED_FIELDS{{
    {"kategorie", "Kategorie", false},
    {"kategorie2", "Unterkategorie", false},
    {"art", "Buchungsart", false},
    {"kommentar", "Kommentar", false},
    {"beschreibung", "Beschreibung", true},
    {"konto", "Konto (IBAN)", true},
}};

bool is_update_field(std::string_view name);
nlohmann::ordered_json update_fields_json();

// How a file row finds its stored booking: "hash", "content" or "hash_or_content".
bool is_match_mode(std::string_view match_by);

// Compares the rows with the owner's stored bookings: `matched` (with old -> new per selected
// field), `unmatched`, `no_change` and `update_fields_meta`. An empty file value never clears
// a stored one.
nlohmann::ordered_json diff_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                                         const std::vector<std::string>& update_fields, std::string_view match_by);

struct BookingUpdate {
    std::int64_t buchung_id = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct UpdateCounts {
    std::int64_t updated = 0;
    std::int64_t errors = 0;
    std::int64_t batch = 0;  // the import history's batch (with an origin)
};

// Overwrites the allowed fields of the owner's bookings and marks them as edited by hand. Only
// bookings of `owner` change, and only those count as updated. With an origin, the import
// history keeps the changed bookings with their old values as one batch, written in the same
// transaction, so that the update can be undone.
UpdateCounts apply_updates(db::Connection& connection, const std::string& owner, const std::vector<BookingUpdate>& updates,
                           const services::BatchOrigin* origin = nullptr);

}  // namespace zentavo::importing
