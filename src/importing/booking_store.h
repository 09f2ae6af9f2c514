#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "importing/parsed_transaction.h"
#include "services/booking_sums.h"

// The bookings of one owner as an import sees them: whether a transaction is stored already,
// and storing a new one. Used by the import run and by the wizard's execute step.
namespace zentavo::importing {

// Columns that older ledgers may lack.
struct BookingColumns {
    bool import_hash = false;
    bool geschaeftlich = false;
    bool kommentar = false;
    bool referenzen = false;  // the table buchung_referenzen
    // erzeugt_am takes the local time by default (as new ledgers do): a statement of several
    // rows binds it, computed once, since a function in the statement keeps SQLite preparing
    // to undo it half-way, with a journal of every page it changes.
    bool erzeugt_am_local_time = false;
};

// Probes the ledger's buchungen table for the columns above.
BookingColumns probe_booking_columns(db::Connection& connection);

class KnownHashes;

// Its statements are prepared once per run.
class BookingStore {
public:
    BookingStore(db::Connection& connection, const BookingColumns& columns, const std::optional<std::string>& owner);
    ~BookingStore();

    // Reads all of the owner's import hashes in one pass over the owner/hash index, so that
    // `has` answers rows with a hash from memory instead of one index search each; false (and
    // nothing kept) when the ledger may hold more than `limit`. Worth it for a file that is
    // large beside the ledger. Valid until the next write: `forget_hashes` before storing.
    bool load_hashes(std::size_t limit);
    void forget_hashes();
    // What the hashes read in take in memory (0 when none are).
    std::size_t known_hashes_bytes() const;

    // A booking of the owner with the transaction's key: its import hash, or without one its
    // date, description, amounts and account.
    bool has(const ParsedTransaction& t);

    // Stores a transaction that was not in the ledger before this file; false when an earlier
    // row of the same file has its key. Throws db::Error when the row cannot be stored.
    bool add(const ParsedTransaction& t);

    // Rows that `add_many` takes: an owner's rows with an import hash, whose repeats the unique
    // owner/hash index finds by itself.
    bool batchable(const ParsedTransaction& t) const { return owner_ && keyed_by_hash(t); }
    // Stores such rows like `add`, one after the other, but up to BATCH_ROWS to a statement;
    // `stored[i]` tells what `add` would have answered for rows[i]. Throws db::Error when the
    // rows cannot be stored (the transaction is then to be rolled back).
    void add_many(std::span<const ParsedTransaction> rows, std::vector<bool>& stored);
    static constexpr std::size_t BATCH_ROWS = 64;

    const std::optional<std::string>& owner() const { return owner_; }

    // The kept sums of the bookings stored from `start_sums` on, for the import's pause of the
    // sums' triggers: added up as they are stored, so that no pass reads them back.
    void start_sums() { stored_sums_.clear(); }
    const services::StoredBookingSums& stored_sums() const { return stored_sums_; }

    // Bookings ever stored in the ledger, of every owner (its id counter).
    std::int64_t bookings_ever_stored();

    // Many rows are written faster without the bookings' indexes, made again after them: sorted
    // once instead of entered row by row at random places, which at a million rows is most of
    // an import's time. Only for rows that all carry an import hash (no look-up by content
    // needs an index meanwhile) and whose keys neither the ledger nor an earlier row of the
    // same rows hold (the caller has checked both): the unique owner/hash index then holds
    // before the commit exactly what it would have held. False (and nothing changed) when the
    // ledger has no such index. A rollback brings them back with everything else.
    bool set_indexes_aside();
    // During the sums' pause (services/booking_sums.h), with the indexes aside: the triggers the
    // pause stops go too, so that no row asks them whether it holds.
    void set_paused_triggers_aside();
    // Makes the indexes and triggers again in the open transaction; throws db::Error when two
    // bookings of an owner share a key after all (the transaction is then to be rolled back).
    void restore_indexes();

private:
    // Texts bound to an insert, cut to the columns' limits; they live until the statement ran.
    struct BoundTexts {
        std::string datum, art, gegen_iban, kategorie2, kommentar;
    };
    // The values of one row in the order of insert_text; `comment_column`: with the comment
    // (null when the row has none).
    void row_values(const ParsedTransaction& t, BoundTexts& texts, bool comment_column, std::vector<db::BoundValue>& values) const;
    // A row stored with these texts bound, into the kept sums' count.
    void count_stored(const ParsedTransaction& t, const BoundTexts& texts);
    static std::string insert_text(const BookingColumns& columns, bool comment);
    static std::string batch_insert_text(const BookingColumns& columns, std::size_t rows);
    void add_batch(std::span<const ParsedTransaction> rows, std::span<bool> stored);
    // The SEPA references beside the booking `id`.
    void add_references(std::int64_t id, const BookingReferences& references);
    bool keyed_by_hash(const ParsedTransaction& t) const { return columns_.import_hash && !t.import_hash.empty(); }
    db::BoundValue owner_value() const { return owner_ ? db::BoundValue(std::string_view(*owner_)) : db::BoundValue(nullptr); }

    db::Connection& connection_;
    BookingColumns columns_;
    const std::optional<std::string>& owner_;
    std::optional<db::Statement> by_hash_;
    db::Statement by_content_;
    db::Statement insert_;
    std::optional<db::Statement> insert_with_comment_;
    std::optional<db::Statement> insert_references_;
    std::optional<db::Statement> insert_batch_;  // BATCH_ROWS rows
    std::unique_ptr<KnownHashes> hashes_;
    std::vector<BoundTexts> batch_texts_;
    std::vector<db::BoundValue> batch_values_;
    std::vector<std::pair<std::string, std::string>> indexes_aside_;   // name, definition
    std::vector<std::pair<std::string, std::string>> triggers_aside_;  // name, definition
    services::StoredBookingSums stored_sums_;
};

}  // namespace zentavo::importing
