#pragma once

#include <optional>
#include <string>

#include "db/db.h"
#include "importing/parsed_transaction.h"

// The bookings of one owner as an import sees them: whether a transaction is stored already,
// and storing a new one. Used by the import run and by the wizard's execute step.
namespace zentavo::importing {

// Columns that older ledgers may lack.
struct BookingColumns {
    bool import_hash = false;
    bool geschaeftlich = false;
    bool kommentar = false;
    bool referenzen = false;  // the table buchung_referenzen
};

// Probes the ledger's buchungen table for the columns above.
BookingColumns probe_booking_columns(db::Connection& connection);

// Its statements are prepared once per run.
class BookingStore {
public:
    BookingStore(db::Connection& connection, const BookingColumns& columns, const std::optional<std::string>& owner);

    // A booking of the owner with the transaction's key: its import hash, or without one its
    // date, description, amounts and account.
    bool has(const ParsedTransaction& t);

    // Stores a transaction that was not in the ledger before this file; false when an earlier
    // row of the same file has its key. Throws db::Error when the row cannot be stored.
    bool add(const ParsedTransaction& t);

private:
    static std::string insert_text(const BookingColumns& columns, bool comment);
    // The SEPA references beside the booking stored last.
    void add_references(const BookingReferences& references);
    bool keyed_by_hash(const ParsedTransaction& t) const { return columns_.import_hash && !t.import_hash.empty(); }
    db::BoundValue owner_value() const { return owner_ ? db::BoundValue(std::string_view(*owner_)) : db::BoundValue(nullptr); }

    BookingColumns columns_;
    const std::optional<std::string>& owner_;
    std::optional<db::Statement> by_hash_;
    db::Statement by_content_;
    db::Statement insert_;
    std::optional<db::Statement> insert_with_comment_;
    std::optional<db::Statement> insert_references_;
};

}  // namespace zentavo::importing
