#include "importing/booking_store.h"

#include <array>
#include <span>

#include "importing/import_phases.h"
#include "util/dates.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

constexpr std::size_t ART_LIMIT = 50;
constexpr std::size_t TEXT_LIMIT = 255;
constexpr std::size_t COMMENT_LIMIT = 1000;

}  // namespace

BookingColumns probe_booking_columns(db::Connection& connection) {
    return BookingColumns{db::has_column(connection, "import_hash"), db::has_column(connection, "geschaeftlich"),
                          db::has_column(connection, "kommentar"), db::has_column(connection, "buchung_id", "buchung_referenzen")};
}

BookingStore::BookingStore(db::Connection& connection, const BookingColumns& columns, const std::optional<std::string>& owner)
    : columns_(columns),
      owner_(owner),
      by_content_(connection.prepare("SELECT 1 FROM buchungen WHERE user_id IS %s AND datum = %s AND beschreibung = %s AND soll = %s "
                                     "AND haben = %s AND konto = %s LIMIT 1")),
      insert_(connection.prepare(insert_text(columns, false))) {
    // Older ledgers lack the comment or the hash column.
    if (columns.kommentar) insert_with_comment_.emplace(connection.prepare(insert_text(columns, true)));
    if (columns.import_hash) {
        by_hash_.emplace(connection.prepare("SELECT 1 FROM buchungen WHERE user_id IS %s AND import_hash = %s AND import_hash <> '' LIMIT 1"));
    }
    if (columns.referenzen) {
        insert_references_.emplace(connection.prepare(
            "INSERT INTO buchung_referenzen (buchung_id, end_to_end_id, mandatsreferenz, glaeubiger_id) VALUES (last_insert_rowid(), %s, %s, %s)"));
    }
}

bool BookingStore::has(const ParsedTransaction& t) {
    const TimedPhase looking_up(ImportPhase::lookup);
    const db::BoundValue owner = owner_value();
    if (keyed_by_hash(t)) {
        // The "<> ''" term lets SQLite use the unique index on (user_id, import_hash).
        const db::BoundValue values[] = {owner, std::string_view(t.import_hash)};
        return by_hash_->run(values);
    }
    const std::string datum = util::format_date(t.datum);
    const db::BoundValue values[] = {owner, std::string_view(datum), std::string_view(t.beschreibung), t.soll, t.haben, std::string_view(t.konto)};
    return by_content_.run(values);
}

bool BookingStore::add(const ParsedTransaction& t) {
    // Where the unique index holds the key, the insert itself finds the earlier row.
    const bool checked_by_index = owner_ && keyed_by_hash(t);
    if (!checked_by_index && has(t)) return false;
    const TimedPhase inserting(ImportPhase::insert);
    const std::string datum = util::format_date(t.datum);
    const std::string art = util::first_chars(t.art, ART_LIMIT);
    const std::string gegen_iban = util::first_chars(t.gegen_iban, TEXT_LIMIT);
    const std::string kategorie2 = util::first_chars(t.kategorie2, TEXT_LIMIT);
    const std::string kommentar = util::first_chars(t.kommentar, COMMENT_LIMIT);
    const std::string_view kategorie = t.kategorie.empty() ? std::string_view("Sonstiges") : std::string_view(t.kategorie);
    std::array<db::BoundValue, 13> values{std::string_view(datum), std::string_view(art), std::string_view(t.beschreibung), t.soll, t.haben,
                                          kategorie, std::string_view(t.konto), std::string_view(gegen_iban), owner_value(),
                                          std::string_view(kategorie2)};
    std::size_t count = 10;
    if (columns_.import_hash) values[count++] = std::string_view(t.import_hash);
    if (columns_.geschaeftlich) values[count++] = std::int64_t{0};
    const bool comment = columns_.kommentar && !t.kommentar.empty();
    if (comment) values[count++] = std::string_view(kommentar);
    db::Statement& insert = comment ? *insert_with_comment_ : insert_;
    insert.run(std::span(values.data(), count));
    if (insert.changes() == 0) return false;
    if (insert_references_ && !t.referenzen.empty()) add_references(t.referenzen);
    return true;
}

void BookingStore::add_references(const BookingReferences& references) {
    const std::string end_to_end_id = util::first_chars(references.end_to_end_id, TEXT_LIMIT);
    const std::string mandatsreferenz = util::first_chars(references.mandatsreferenz, TEXT_LIMIT);
    const std::string glaeubiger_id = util::first_chars(references.glaeubiger_id, TEXT_LIMIT);
    const db::BoundValue values[] = {std::string_view(end_to_end_id), std::string_view(mandatsreferenz), std::string_view(glaeubiger_id)};
    insert_references_->run(values);
}

// The INSERT of one booking; its text depends only on the columns present. A second row with
// the same owner and import hash is left out by the unique index.
std::string BookingStore::insert_text(const BookingColumns& columns, bool comment) {
    std::string names = "datum, art, beschreibung, soll, haben, kategorie, konto, gegen_iban, user_id, kategorie2";
    std::size_t count = 10;
    if (columns.import_hash) names += ", import_hash", ++count;
    if (columns.geschaeftlich) names += ", geschaeftlich", ++count;
    if (comment) names += ", kommentar", ++count;
    std::string placeholders;
    for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "%s" : ", %s";
    return "INSERT INTO buchungen (" + names + ") VALUES (" + placeholders + ")" + (columns.import_hash ? " ON CONFLICT DO NOTHING" : "");
}

}  // namespace zentavo::importing
