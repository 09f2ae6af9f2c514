#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

// The history of imports: every import is a batch of bookings, recorded in the transaction that
// writes them, and undone as a whole (its bookings removed, or an update's old values put back).
namespace zentavo::services {

enum class BatchKind { upload, manual, wizard, wizard_update, reimport };

std::string_view batch_kind_name(BatchKind kind);

// The file a batch came from.
struct BatchFile {
    std::string name;
    std::string format;
    std::int64_t size = 0;
    std::string sha256;
};

// A file's size and digest (both left empty when it cannot be read), with the name shown.
BatchFile describe_file(const std::filesystem::path& file, std::string name, std::string format);
BatchFile describe_bytes(std::string_view bytes, std::string name, std::string format);

// Who ran an import, how, and from which file.
struct BatchOrigin {
    BatchKind kind = BatchKind::upload;
    std::string user;  // the user's id; empty for a run without session
    BatchFile file;
    // An update the page sends in parts: the batch of its first part, which the later ones join.
    std::optional<std::int64_t> continues;
};

struct BatchCounts {
    std::int64_t imported = 0;
    std::int64_t duplicates = 0;
    std::int64_t skipped = 0;  // for other reasons than a duplicate
    std::int64_t errors = 0;
};

// Where the bookings of a batch begin. Taken inside the write transaction before the bookings are
// written: the ids after it are the transaction's own (the table counts ids up and never reuses
// them).
std::int64_t last_booking_id(db::Connection& c);

// Records a batch of the owner's bookings written after `after_id` in this transaction; gives
// the batch's id.
std::int64_t record_import_batch(db::Connection& c, const BatchOrigin& origin, const std::optional<std::string>& owner, const BatchCounts& counts,
                                 std::int64_t after_id);

// A booking before an update changed it: the changed fields' old values (text or null) and its
// time of hand edit then.
struct ChangedBooking {
    std::int64_t id = 0;
    nlohmann::json old_values = nlohmann::json::object();
    std::optional<std::string> edited_at;
};

// What an update will change, read before it writes: the named fields' stored values (and the
// hand-edit mark the update sets) of the owner's booking; none when it has no such booking.
std::optional<ChangedBooking> booking_before_update(db::Connection& c, const std::string& owner, std::int64_t id,
                                                    const std::vector<std::string>& fields);

// Records an update batch of the owner in this transaction, or adds to the batch the origin
// continues (a booking already in it keeps its first old values); gives the batch's id. Throws
// NotFound when the batch to continue is not an update of the owner still in place.
std::int64_t record_update_batch(db::Connection& c, const BatchOrigin& origin, const std::string& owner, const BatchCounts& counts,
                                 const std::vector<ChangedBooking>& changed);

// One line of the history.
struct BatchSummary {
    std::int64_t id = 0;
    std::string zeitpunkt;  // "YYYY-MM-DD HH:MM:SS"
    std::string benutzer;   // the user's display name (or id)
    std::string datei;
    std::string format;
    std::string art;
    std::int64_t groesse = 0;
    std::string sha256;
    BatchCounts counts;
    bool rueckgaengig = false;
    std::optional<std::string> rueckgaengig_am;
};

inline constexpr std::int64_t BATCHES_PER_PAGE = 20;

// The owner's batches, newest first, page `page` (from 1) of BATCHES_PER_PAGE.
std::vector<BatchSummary> list_batches(db::Connection& c, const std::optional<std::string>& owner, std::int64_t page);

// A booking of the batch that an undo keeps unless told otherwise.
struct HeldBooking {
    std::int64_t id = 0;
    std::string datum;
    std::string beschreibung;
    double betrag = 0;
};

struct BatchDetail {
    BatchSummary summary;
    std::vector<std::int64_t> buchung_ids;  // the batch's bookings still stored
    std::vector<HeldBooking> shown;         // the first SHOWN_BATCH_BOOKINGS of them
    std::vector<HeldBooking> edited;        // edited by hand since the batch
    std::vector<HeldBooking> with_receipt;  // given a receipt since the batch (created bookings)
};

inline constexpr std::size_t SHOWN_BATCH_BOOKINGS = 100;

// One batch of the owner; none for another owner's or an unknown id.
std::optional<BatchDetail> find_batch(db::Connection& c, const std::optional<std::string>& owner, std::int64_t id);

struct UndoChoice {
    bool also_edited = false;    // remove (or restore) bookings edited by hand since, too
    bool also_receipts = false;  // remove bookings that got a receipt since, with the receipt
};

struct UndoResult {
    std::int64_t removed = 0;  // bookings removed, or restored for an update
    std::int64_t kept = 0;     // bookings left as they are
    std::vector<std::string> removed_receipts;  // receipt references of removed bookings
};

inline constexpr const char* BATCH_NOT_FOUND = "Import nicht gefunden";
inline constexpr const char* BATCH_ALREADY_UNDONE = "Bereits rückgängig gemacht";

// Undoes the owner's batch in one transaction: its created bookings are removed, an update's old
// values put back; what the choice spares is kept. Throws NotFound for another owner's or an
// unknown batch and UserError BATCH_ALREADY_UNDONE for one undone before. The receipt files of
// removed bookings are the caller's to delete once the removal is stored.
UndoResult undo_batch(db::Connection& c, const std::optional<std::string>& owner, std::int64_t id, const UndoChoice& choice);

// The assignment the edit services add to an UPDATE of a booking changed by hand (", bearbeitet_am
// = now"; empty for a ledger without the column): an undo keeps such bookings.
std::string hand_edit_mark(db::Connection& c);
// The same only where the SQL condition `changed` holds (the form changed a value), so that a
// form saved as it was, or with a receipt added, leaves the mark as it was.
std::string hand_edit_mark_when(db::Connection& c, const std::string& changed);

// The batch that created a booking of the owner, for its edit page.
struct BookingOrigin {
    std::string zeitpunkt;
    std::string datei;
};
std::optional<BookingOrigin> booking_origin(db::Connection& c, const std::optional<std::string>& owner, std::int64_t booking_id);
// The same as its edit page says it: "importiert am TT.MM.JJJJ HH:MM aus <datei>".
std::optional<std::string> booking_origin_note(db::Connection& c, const std::optional<std::string>& owner, std::int64_t booking_id);

}  // namespace zentavo::services
