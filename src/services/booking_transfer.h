#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/import_batches.h"

// All bookings of one data owner as a CSV file, and reading such a file back into an owner's
// bookings (a backup, or a move to another owner or installation).
//
// The file: UTF-8 without byte-order mark, ";" between fields, CR LF line ends, quotes only where
// a field needs them. Header row, then the bookings newest first. Columns: Datum (DD.MM.YYYY),
// Art, Beschreibung, Soll, Haben (two decimals, decimal comma), Kategorie, Unterkategorie, Konto,
// Gegen-IBAN, Erstellt am (DD.MM.YYYY HH:MM:SS), Beleg-Pfad (only where the ledger keeps
// receipts), Geschäftlich ("1"/"0"), Kommentar.
namespace zentavo::services {

struct BookingsFile {
    std::string text;
    std::int64_t count = 0;
};

BookingsFile export_all_bookings(db::Connection& c, const std::string& owner);

// What reading a file did. Nothing is stored when `refusal` is set.
struct TransferImport {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;   // already stored
    std::int64_t failed = 0;    // unreadable rows
    std::int64_t receipts_dropped = 0;  // receipt references that were not the owner's to take
    std::optional<std::string> refusal;  // the file as a whole cannot be used: why, for the user
    std::vector<std::string> failures;   // the first failed rows with their reason, for the log

    bool has_rows() const { return imported + skipped + failed > 0; }
};

// Reads an exported file into the owner's bookings in one transaction. Columns are found by
// their header names; a file without "Geschäftlich", "Kommentar" or "Beleg-Pfad" imports
// without them. A row already stored for the owner (same date, description, debit, credit,
// account and counter-party IBAN; empty matches null) is skipped, as many times as the owner
// had such bookings before: equal rows of one file all arrive in a ledger that had none.
// A receipt reference is taken only when it leads into `receipts_dir` to a file that no other
// owner's booking references. Throws ImportError for a file that is no UTF-8 text, and
// passes database failures on; nothing is stored then. With an origin, the import history
// keeps the stored bookings as one batch, written in the same transaction.
TransferImport import_bookings_csv(db::Connection& c, const std::string& owner, std::string_view bytes, const std::filesystem::path& receipts_dir,
                                   const BatchOrigin* origin = nullptr);

struct FlashText {
    std::string category;
    std::string text;
};
// The message of an import that read rows (or found none).
FlashText import_message(const TransferImport& result);

}  // namespace zentavo::services
