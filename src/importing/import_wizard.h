#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "importing/column_mapper.h"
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

// ---- reading ------------------------------------------------------------------------------

struct BankFormat;
struct ImportRules;

// The bank format whose built-in layout `mapping` assigns, when `file` is of that format; null
// otherwise.
const BankFormat* bank_reader_for(const std::filesystem::path& file, const FieldMapping& mapping);

// The preview file's transactions. A bank's export read with that bank's built-in layout is
// read by the bank's own reader, under the import settings `rules`: the wizard then stores the
// very description, account and key the upload stores, and the two find each other's bookings.
// Any other assignment reads the table by its columns (parse_with_mapping).
MappedReadResult read_preview_file(const std::filesystem::path& file, const FieldMapping& mapping, const MappedReadOptions& options,
                                   const ImportRules& rules);

// ---- duplicates -----------------------------------------------------------------------------

// A row the owner has in all likelihood through another way in (the upload of the bank's file, an
// other assignment): a stored booking of the same date and amount whose counterparty or purpose
// is the row's, under another key.
struct ProbableDuplicate {
    std::size_t index = 0;  // of the transaction
    std::int64_t buchung_id = 0;
    std::string stored_beschreibung;
};

struct WizardCheck {
    std::int64_t fresh = 0;  // rows that would be stored
    std::int64_t known = 0;  // rows the owner has by their key
    std::vector<ProbableDuplicate> probable;
};

// What an import of the transactions would do for `owner`, without storing anything. Each stored
// booking stands for one row at most, so a file with two identical purchases and a ledger with
// one of them reports one.
WizardCheck check_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions);

// ---- execute ------------------------------------------------------------------------------

struct WizardImportCounts {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t errors = 0;
    std::int64_t categorised = 0;  // stored bookings that a rule gave their category
    std::int64_t probable = 0;     // probable duplicates left out
};

class ImportCategoriser;

// Stores the transactions as bookings of `owner` in one transaction, leaving out those the
// owner has already (by import hash, or by content where there is none) and those at the
// indices `left_out` (probable duplicates the user did not tick); a categoriser gives them the
// category of their first matching rule. With an origin, the import history keeps them as one
// batch, written in the same transaction.
WizardImportCounts import_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                                       const ImportCategoriser* categoriser = nullptr, const std::set<std::size_t>& left_out = {},
                                       const services::BatchOrigin* origin = nullptr);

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
