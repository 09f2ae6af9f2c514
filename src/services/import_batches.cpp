/*
 * Keeps a history of imports and can undo one of them. A batch row holds the file's details and
 * the counts, and link rows tie it to its bookings: a link without `alte_werte` marks a booking
 * the batch created, one with it a booking the batch changed, with the former values as JSON.
 * Created bookings are found by their id, so the highest id must be read before the import, and
 * former values must be read before an update overwrites them. Undoing deletes the created
 * bookings and restores the changed ones, but spares those edited or given a receipt since, unless
 * the user chooses otherwise. Edits are recognised by comparing the booking's `bearbeitet_am` with
 * the one in its link, so statements that edit by hand have to add the mark built at the end.
 */
#include "services/import_batches.h"

#include <fmt/format.h>

#include <system_error>

#include "util/crypto.h"
#include "util/dates.h"
#include "util/errors.h"

namespace zentavo::services {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Milliseconds, so that an edit right after an import is told from the state the import left.
constexpr const char* NOW = "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')";

// An absent owner becomes NULL. The statements that take this value compare with `user_id IS %s`,
// since `= NULL` would match no row.
db::Value owner_value(const std::optional<std::string>& owner) { return owner ? db::Value(*owner) : db::Value(); }

std::optional<std::string> optional_text(const db::Value& value) {
    if (value.is_null()) return std::nullopt;
    return value.as_text();
}

// Seconds are enough for people to read.
std::string shown_time(const std::string& stored) { return stored.substr(0, 19); }

// The time and the undone flag are not among the columns, so the table's defaults fill them. The
// returned row id is what the links refer to.
std::int64_t insert_batch(db::Connection& c, const BatchOrigin& origin, const db::Value& owner, const BatchCounts& counts) {
    const BatchFile& file = origin.file;
    return c
        .execute("INSERT INTO import_batches (benutzer, user_id, datei, format, groesse, sha256, importiert, duplikate, uebersprungen, fehler, art) "
                 "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                 {origin.user, owner, file.name, file.format, file.size, file.sha256, counts.imported, counts.duplicates, counts.skipped,
                  counts.errors, std::string(batch_kind_name(origin.kind))})
        .lastrowid();
}

// summary_of reads these columns by position, so both must change together. The LEFT JOIN keeps
// batches whose user no longer exists; the shown name falls back from display name to email to the
// stored `benutzer`. The text ends in a blank because callers append their WHERE.
constexpr const char* SUMMARY_COLUMNS =
    "SELECT b.id, b.zeitpunkt, COALESCE(NULLIF(u.display_name, ''), NULLIF(u.email, ''), b.benutzer), b.datei, b.format, b.art, b.groesse, "
    "b.sha256, b.importiert, b.duplikate, b.uebersprungen, b.fehler, b.rueckgaengig, b.rueckgaengig_am "
    "FROM import_batches AS b LEFT JOIN users AS u ON u.id = b.benutzer ";

BatchSummary summary_of(const db::Row& row) {
    BatchSummary s;
    s.id = row[0].as_int();
    s.zeitpunkt = shown_time(row[1].as_text());
    s.benutzer = row[2].is_null() ? "" : row[2].as_text();
    s.datei = row[3].as_text();
    s.format = row[4].as_text();
    s.art = row[5].as_text();
    s.groesse = row[6].as_int(0);
    s.sha256 = row[7].as_text();
    // Filled by position: imported, duplicates, skipped, errors, in the order of the selected
    // columns.
    s.counts = {row[8].as_int(0), row[9].as_int(0), row[10].as_int(0), row[11].as_int(0)};
    s.rueckgaengig = row[12].as_int(0) != 0;
    if (const auto undone = optional_text(row[13])) s.rueckgaengig_am = shown_time(*undone);
    return s;
}

// The SQL that finds a batch's bookings still stored (placeholders: the batch, the owner) and
// tells what happened to each since the batch.
struct BatchLinks {
    // Already contains a WHERE, so further conditions are appended with AND. The inner join leaves
    // out links whose booking has been deleted.
    std::string from;
    std::string edited;   // changed by hand since
    std::string receipt;  // a created booking given a receipt since
};

// The receipt condition applies to created bookings and compares with the path noted in the link,
// so a receipt that came with the import does not count as given since. Empty paths are treated as
// NULL. Without the column the condition is "0", which holds for no booking.
BatchLinks batch_links(db::Connection& c) {
    // IS NOT treats two NULLs as equal: a booking without an edit mark on either side counts as
    // unedited, and the first mark set later makes the two differ.
    return {"FROM import_batch_buchungen AS l JOIN buchungen AS b ON b.id = l.buchung_id WHERE l.batch_id = %s AND b.user_id IS %s ",
            "b.bearbeitet_am IS NOT l.bearbeitet_am",
            db::has_beleg_pfad_column(c)
                ? "(l.alte_werte IS NULL AND NULLIF(b.beleg_pfad, '') IS NOT NULL AND NULLIF(b.beleg_pfad, '') IS NOT l.beleg_pfad)"
                : "0"};
}

// The batch's bookings for which `condition` holds, in the order of their ids.
std::vector<HeldBooking> held_bookings(db::Connection& c, const BatchLinks& links, const std::string& condition, const db::Params& batch_and_owner,
                                       std::optional<std::size_t> limit = std::nullopt) {
    // The amount is signed, with NULL taken as 0: a `soll` of 12.50 and no `haben` gives -12.50.
    // The brackets around the condition keep an OR inside it from reaching past the batch and the
    // owner.
    std::string sql = "SELECT b.id, b.datum, b.beschreibung, IFNULL(b.haben, 0) - IFNULL(b.soll, 0) " + links.from + "AND (" + condition + ") ORDER BY b.id";
    if (limit) sql += " LIMIT " + std::to_string(*limit);
    db::Cursor cursor = c.execute(sql, batch_and_owner);
    std::vector<HeldBooking> bookings;
    while (const auto row = cursor.fetchone()) {
        // The value may arrive as a date or as text; both end up as text for display.
        const db::Value& datum = (*row)[1];
        bookings.push_back({(*row)[0].as_int(), datum.is_date() ? util::format_date(datum.as_date()) : datum.as_text(),
                            (*row)[2].is_null() ? "" : (*row)[2].as_text(), (*row)[3].as_double()});
    }
    return bookings;
}

// The fields an update may have changed; only these names enter a statement.
bool is_restorable_field(const std::string& name) {
    // Column names cannot be bound as parameters, so they are checked against this list before
    // they enter the SQL text. A further field that updates may change must be added here, or its
    // old value is neither saved nor restored.
    for (const char* field : {"kategorie", "kategorie2", "art", "kommentar", "beschreibung", "konto", "manually_edit"}) {
        if (name == field) return true;
    }
    return false;
}

// Integers are tested before numbers in general, because is_number() is true for them as well and
// would turn them into doubles. JSON null, and any other kind of value, becomes NULL.
db::Value stored_json_value(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return value.get<double>();
    return db::Value();
}

// Builds one UPDATE from the saved fields, for example "art = %s, kategorie = %s", with the values
// in the same order and the id and owner last. `bearbeitet_am` is not touched, so the test for
// later edits gives the same answer after a restore.
void restore(db::Connection& c, const db::Value& owner, std::int64_t id, const std::string& old_values) {
    // The last argument turns off exceptions: text that is no JSON gives a discarded value, which
    // is no object, and the booking stays as it is.
    const json old = json::parse(old_values, nullptr, false);
    if (!old.is_object()) return;
    std::string assignments;
    db::Params params;
    for (const auto& [name, value] : old.items()) {
        if (!is_restorable_field(name)) continue;
        assignments += (assignments.empty() ? "" : ", ") + name + " = %s";
        params.push_back(stored_json_value(value));
    }
    // With no field left to set, the UPDATE would be invalid SQL.
    if (assignments.empty()) return;
    params.emplace_back(id);
    params.push_back(owner);
    c.execute("UPDATE buchungen SET " + assignments + " WHERE id = %s AND user_id IS %s", params);
}

}  // namespace

// These texts are stored in `art`, and record_update_batch searches for one of them, so changing a
// text would cut off the batches already stored under it.
std::string_view batch_kind_name(BatchKind kind) {
    switch (kind) {
        case BatchKind::upload: return "upload";
        case BatchKind::manual: return "manual";
        case BatchKind::wizard: return "wizard";
        case BatchKind::wizard_update: return "wizard_update";
        case BatchKind::reimport: return "reimport";
    }
    // Reached only for a value outside the enumerators.
    return "upload";
}

BatchFile describe_file(const fs::path& file, std::string name, std::string format) {
    BatchFile described{std::move(name), std::move(format), 0, ""};
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return described;
    try {
        // The digest comes first: if it throws, the size is still 0, so the two are either both
        // set or both missing.
        described.sha256 = util::file_sha256_hex(file);
        described.size = static_cast<std::int64_t>(size);
    } catch (const std::runtime_error&) {
        // The history then shows the file without size and digest; the import itself reports
        // a file it cannot read.
    }
    return described;
}

BatchFile describe_bytes(std::string_view bytes, std::string name, std::string format) {
    return BatchFile{std::move(name), std::move(format), static_cast<std::int64_t>(bytes.size()), util::sha256_hex(bytes)};
}

// Must be read before the import inserts its bookings, to serve as `after_id` of
// record_import_batch. An empty table gives 0, and MAX yields a row even then, so value() has one
// to read.
std::int64_t last_booking_id(db::Connection& c) { return c.execute("SELECT IFNULL(MAX(id), 0) FROM buchungen").fetchone().value()[0].as_int(); }

// Links the owner's bookings with an id above `after_id`: with 120 given and bookings 121 to 125
// added, five links result. Any other booking the owner gains in between would be linked too, so
// nothing else may insert for that owner meanwhile. An import that added nothing still leaves a
// batch with its counts.
std::int64_t record_import_batch(db::Connection& c, const BatchOrigin& origin, const std::optional<std::string>& owner, const BatchCounts& counts,
                                 std::int64_t after_id) {
    const db::Value stored_owner = owner_value(owner);
    const std::int64_t batch = insert_batch(c, origin, stored_owner, counts);
    // The receipt path is copied into the link as the state against which later receipts are told
    // apart.
    c.execute(fmt::format("INSERT INTO import_batch_buchungen (batch_id, buchung_id, beleg_pfad) SELECT %s, id, {} FROM buchungen "
                          "WHERE id > %s AND user_id IS %s",
                          db::has_beleg_pfad_column(c) ? "NULLIF(beleg_pfad, '')" : "NULL"),
              {batch, after_id, stored_owner});
    return batch;
}

// Has to run before the update, as it reads the values about to be replaced. Gives nullopt when
// the booking does not exist or belongs to someone else. Names outside the restorable fields are
// skipped silently.
std::optional<ChangedBooking> booking_before_update(db::Connection& c, const std::string& owner, std::int64_t id,
                                                    const std::vector<std::string>& fields) {
    std::string columns = "manually_edit, bearbeitet_am";
    for (const std::string& field : fields) {
        if (is_restorable_field(field)) columns += ", " + field;
    }
    const auto row = c.execute("SELECT " + columns + " FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
    if (!row) return std::nullopt;
    ChangedBooking before;
    before.id = id;
    before.edited_at = optional_text((*row)[1]);
    before.old_values["manually_edit"] = (*row)[0].as_int(0);
    // The first two columns are the fixed ones handled above, so the requested fields start at
    // index 2. NULL is saved as JSON null, so that an undo brings back NULL and not an empty text.
    for (std::size_t i = 2; i < row->size(); ++i) {
        const db::Value& value = (*row)[i];
        before.old_values[row->keys()[i]] = value.is_null() ? json(nullptr) : json(value.as_text());
    }
    return before;
}

std::int64_t record_update_batch(db::Connection& c, const BatchOrigin& origin, const std::string& owner, const BatchCounts& counts,
                                 const std::vector<ChangedBooking>& changed) {
    std::int64_t batch = 0;
    // Later rounds of an update can join an existing batch, which adds to its imported and error
    // counts instead of creating a new row.
    if (origin.continues) {
        batch = *origin.continues;
        const db::Cursor joined = c.execute(
            "UPDATE import_batches SET importiert = importiert + %s, fehler = fehler + %s WHERE id = %s AND user_id = %s AND art = %s AND rueckgaengig = 0",
            {counts.imported, counts.errors, batch, owner, std::string(batch_kind_name(BatchKind::wizard_update))});
        // No row changed means that the batch is unknown, belongs to another owner, is of another
        // kind or has been undone. Links must not be added to such a batch.
        if (joined.rowcount() == 0) throw NotFound(BATCH_NOT_FOUND);
    } else {
        batch = insert_batch(c, origin, db::Value(owner), counts);
    }
    // OR IGNORE skips a link that would break a uniqueness rule of the table. The earlier link
    // then stands, with the values from before the first change.
    db::Statement link = c.prepare("INSERT OR IGNORE INTO import_batch_buchungen (batch_id, buchung_id, alte_werte, bearbeitet_am) VALUES (%s, %s, %s, %s)");
    for (const ChangedBooking& booking : changed) {
        // The bound value is a view into this text, so the string must live until the statement
        // has run.
        const std::string old_values = booking.old_values.dump();
        const db::BoundValue values[] = {batch, booking.id, std::string_view(old_values),
                                         booking.edited_at ? db::BoundValue(std::string_view(*booking.edited_at)) : db::BoundValue(nullptr)};
        link.run(values);
    }
    return batch;
}

std::vector<BatchSummary> list_batches(db::Connection& c, const std::optional<std::string>& owner, std::int64_t page) {
    // Pages count from 1, and smaller numbers are treated as 1. Page 3 skips two pages' worth of
    // batches.
    const std::int64_t offset = (std::max<std::int64_t>(page, 1) - 1) * BATCHES_PER_PAGE;
    db::Cursor cursor =
        c.execute(std::string(SUMMARY_COLUMNS) + "WHERE b.user_id IS %s ORDER BY b.id DESC LIMIT %s OFFSET %s", {owner_value(owner), BATCHES_PER_PAGE, offset});
    std::vector<BatchSummary> batches;
    while (const auto row = cursor.fetchone()) batches.push_back(summary_of(*row));
    return batches;
}

std::optional<BatchDetail> find_batch(db::Connection& c, const std::optional<std::string>& owner, std::int64_t id) {
    const db::Params batch_and_owner{id, owner_value(owner)};
    const auto row = c.execute(std::string(SUMMARY_COLUMNS) + "WHERE b.id = %s AND b.user_id IS %s", batch_and_owner).fetchone();
    if (!row) return std::nullopt;
    BatchDetail detail;
    detail.summary = summary_of(*row);
    const BatchLinks links = batch_links(c);
    // Collects the ids of the batch's bookings still stored, without the limit that applies to the
    // entries shown below.
    c.execute("SELECT b.id " + links.from + "ORDER BY b.id", batch_and_owner).for_each([&](const db::RowView& found) {
        detail.buchung_ids.push_back(found.value(0).as_int());
    });
    detail.shown = held_bookings(c, links, "1", batch_and_owner, SHOWN_BATCH_BOOKINGS);
    // An undone batch cannot be undone again, so there is nothing to warn about and both lists
    // stay empty.
    if (!detail.summary.rueckgaengig) {
        detail.edited = held_bookings(c, links, links.edited, batch_and_owner);
        detail.with_receipt = held_bookings(c, links, links.receipt, batch_and_owner);
    }
    return detail;
}

// The steps run in one transaction, so an exception on the way leaves neither half-restored
// bookings nor a false mark. Their order matters: count, restore, collect receipts, delete, tidy
// the links, set the mark.
UndoResult undo_batch(db::Connection& c, const std::optional<std::string>& owner, std::int64_t id, const UndoChoice& choice) {
    return db::transaction(c, [&](db::Connection&) {
        // Comes before the first read, since the undone flag checked below must still hold when it
        // is set at the end.
        c.begin_write();
        const db::Params batch_and_owner{id, owner_value(owner)};
        const auto batch = c.execute("SELECT rueckgaengig FROM import_batches WHERE id = %s AND user_id IS %s", batch_and_owner).fetchone();
        if (!batch) throw NotFound(BATCH_NOT_FOUND);
        if ((*batch)[0].as_int(0) != 0) throw UserError(BATCH_ALREADY_UNDONE);
        const BatchLinks links = batch_links(c);
        // What the user's choice spares: an edit since, a receipt given since (it stays with its
        // booking unless the user lets both go).
        const std::string kept = fmt::format("(({}) AND {} = 0) OR (({}) AND {} = 0)", links.edited, choice.also_edited ? 1 : 0, links.receipt,
                                             choice.also_receipts ? 1 : 0);
        // Counted before anything is deleted. A flag chosen by the user turns its part of `kept`
        // into "1 = 0", which spares nothing. Both parts consist of IS tests and yield 0 or 1, not
        // NULL, so NOT (kept) selects exactly the remaining bookings.
        const db::Row counted =
            c.execute("SELECT COUNT(*), IFNULL(SUM(CASE WHEN " + kept + " THEN 1 ELSE 0 END), 0) " + links.from, batch_and_owner).fetchone().value();
        UndoResult result;
        result.kept = counted[1].as_int();
        // With 10 bookings of which 3 are kept, 7 count as removed, whether they are deleted or
        // restored to their old values.
        result.removed = counted[0].as_int() - result.kept;
        // The rows are fetched completely first, because restore() writes to the table this
        // statement reads.
        for (const db::Row& update : c.execute("SELECT b.id, l.alte_werte " + links.from + "AND l.alte_werte IS NOT NULL AND NOT (" + kept + ")",
                                               batch_and_owner)
                                         .fetchall()) {
            restore(c, batch_and_owner[1], update[0].as_int(), update[1].as_text());
        }
        // Must run before the DELETE, which takes the paths away with the rows. The paths are
        // handed to the caller; no file is touched here.
        c.execute("SELECT b.beleg_pfad " + links.from + "AND " + links.receipt + " AND NOT (" + kept + ")", batch_and_owner)
            .for_each([&](const db::RowView& found) { result.removed_receipts.push_back(found.value(0).as_text()); });
        // Deletes the bookings the batch created. Changed ones existed before it and have just
        // been restored.
        c.execute("DELETE FROM buchungen WHERE id IN (SELECT b.id " + links.from + "AND l.alte_werte IS NULL AND NOT (" + kept + "))", batch_and_owner);
        // The links of bookings gone (now, or by hand before) go as well: the batch lists what is left.
        c.execute("DELETE FROM import_batch_buchungen WHERE batch_id = %s AND NOT EXISTS (SELECT 1 FROM buchungen WHERE buchungen.id = buchung_id)", {id});
        // The mark is set even when some bookings were kept, so those cannot be removed by a
        // second undo.
        c.execute(fmt::format("UPDATE import_batches SET rueckgaengig = 1, rueckgaengig_am = {} WHERE id = %s", NOW), {id});
        return result;
    });
}

// If several batches claim to have created the booking, the oldest is taken. Gives nullopt when no
// creating batch is linked.
std::optional<BookingOrigin> booking_origin(db::Connection& c, const std::optional<std::string>& owner, std::int64_t booking_id) {
    // The batch that created it: an update's link carries the old values.
    const auto row = c.execute("SELECT b.zeitpunkt, b.datei FROM import_batch_buchungen AS l JOIN import_batches AS b ON b.id = l.batch_id "
                               "WHERE l.buchung_id = %s AND l.alte_werte IS NULL AND b.user_id IS %s ORDER BY b.id LIMIT 1",
                               {booking_id, owner_value(owner)})
                         .fetchone();
    if (!row) return std::nullopt;
    return BookingOrigin{shown_time((*row)[0].as_text()), (*row)[1].as_text()};
}

std::optional<std::string> booking_origin_note(db::Connection& c, const std::optional<std::string>& owner, std::int64_t booking_id) {
    const std::optional<BookingOrigin> origin = booking_origin(c, owner, booking_id);
    // "YYYY-MM-DD HH:MM" has 16 characters. A shorter text would make substr() throw or cut the
    // time short.
    if (!origin || origin->zeitpunkt.size() < 16) return std::nullopt;
    const std::string& t = origin->zeitpunkt;  // YYYY-MM-DD HH:MM:SS
    // "2025-03-15 09:30:12" is shown as "15.03.2025 09:30".
    return fmt::format("importiert am {}.{}.{} {} aus {}", t.substr(8, 2), t.substr(5, 2), t.substr(0, 4), t.substr(11, 5), origin->datei);
}

// Begins with a comma, so it must follow at least one assignment in the SET list of an UPDATE.
// Without the column it is empty and the statement works unchanged.
std::string hand_edit_mark(db::Connection& c) { return db::has_column(c, "bearbeitet_am") ? fmt::format(", bearbeitet_am = {}", NOW) : ""; }

// `changed` is an SQL condition. The right-hand sides of an UPDATE see the row as it was before,
// so it can compare old values with new ones. If it does not hold, the former mark stays, and
// saving a booking unchanged does not count as an edit.
std::string hand_edit_mark_when(db::Connection& c, const std::string& changed) {
    if (!db::has_column(c, "bearbeitet_am")) return "";
    return fmt::format(", bearbeitet_am = CASE WHEN {} THEN {} ELSE bearbeitet_am END", changed, NOW);
}

}  // namespace zentavo::services
