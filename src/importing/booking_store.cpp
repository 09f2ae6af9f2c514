#include "importing/booking_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>

#include "base/logging.h"
#include "importing/import_phases.h"
#include "util/dates.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

constexpr std::size_t ART_LIMIT = 50;
constexpr std::size_t TEXT_LIMIT = 255;
constexpr std::size_t COMMENT_LIMIT = 1000;

}  // namespace

// The owner's import hashes for many look-ups. A hash as the readers make it (64 lower-case hex
// digits) is kept as its 32 bytes, in one array, found through an open-addressed table of
// positions; any other text is kept as itself beside them. Each slot carries more of its
// digest beside the position, so a probe reads a digest only where that part agrees: one cache
// miss per look-up. About 45 bytes a hash, a million of them in 45 MB.
class KnownHashes {
public:
    // Room for about `texts` hashes, so that reading them in moves nothing.
    void reserve(std::size_t texts) {
        digests_.reserve(texts);
        if ((texts + 1) * 4 > slots_.size() * 3) grow_to(texts + 1);
    }
    void insert(std::string_view text) {
        Digest digest;
        if (!digest_of(text, digest)) {
            others_.emplace(text);
            return;
        }
        if (contains(digest)) return;
        if ((digests_.size() + 1) * 4 > slots_.size() * 3) grow_to(digests_.size() + 1);
        digests_.push_back(digest);
        place(static_cast<std::uint32_t>(digests_.size()));
    }
    // What they take in memory, about.
    std::size_t bytes() const { return digests_.capacity() * sizeof(Digest) + slots_.size() * sizeof(Slot) + others_.size() * 96; }
    bool contains(std::string_view text) const {
        Digest digest;
        if (!digest_of(text, digest)) return others_.count(std::string(text)) > 0;
        return contains(digest);
    }

private:
    using Digest = std::array<unsigned char, 32>;
    struct Slot {
        std::uint32_t entry = 0;  // 1-based; 0 marks a free slot
        std::uint32_t tag = 0;    // the digest's bytes 8 to 11
    };
    // The bytes of 64 lower-case hex digits (only that spelling, so that each text has one).
    // Every row of a file and every stored hash passes here: a table lookup per digit, and one
    // test for all of them at the end, instead of a chain of comparisons per digit.
    static bool digest_of(std::string_view text, Digest& digest) {
        if (text.size() != 64) return false;
        static constexpr std::array<unsigned char, 256> NIBBLES = [] {
            std::array<unsigned char, 256> values{};
            values.fill(0x10);  // no lower-case hex digit
            for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - '0');
            for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
            return values;
        }();
        unsigned bad = 0;
        for (std::size_t i = 0; i < 32; ++i) {
            const unsigned high = NIBBLES[static_cast<unsigned char>(text[2 * i])];
            const unsigned low = NIBBLES[static_cast<unsigned char>(text[2 * i + 1])];
            bad |= high | low;
            digest[i] = static_cast<unsigned char>((high << 4) | (low & 15));
        }
        return (bad & 0x10) == 0;
    }
    // A digest's bytes are evenly spread already: its first eight place it, the next four tag it.
    static std::uint64_t place_of(const Digest& digest) {
        std::uint64_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
    static std::uint32_t tag_of(const Digest& digest) {
        std::uint32_t value = 0;
        std::memcpy(&value, digest.data() + 8, sizeof value);
        return value;
    }
    bool contains(const Digest& digest) const {
        if (slots_.empty()) return false;
        const auto tag = tag_of(digest);
        for (std::size_t slot = place_of(digest) & mask();; slot = (slot + 1) & mask()) {
            if (slots_[slot].entry == 0) return false;
            if (slots_[slot].tag == tag && digests_[slots_[slot].entry - 1] == digest) return true;
        }
    }
    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::uint32_t n) {
        const Digest& digest = digests_[n - 1];
        std::size_t slot = place_of(digest) & mask();
        while (slots_[slot].entry != 0) slot = (slot + 1) & mask();
        slots_[slot] = Slot{n, tag_of(digest)};
    }
    // A table of a power of two slots, at most three quarters of them taken by `texts`.
    void grow_to(std::size_t texts) {
        std::size_t size = std::max<std::size_t>(1024, slots_.size());
        while (texts * 4 > size * 3) size *= 2;
        slots_.assign(size, Slot{});
        for (std::uint32_t n = 1; n <= digests_.size(); ++n) place(n);
    }

    std::vector<Digest> digests_;
    std::vector<Slot> slots_;
    std::unordered_set<std::string> others_;
};

BookingColumns probe_booking_columns(db::Connection& connection) {
    BookingColumns columns{db::has_column(connection, "import_hash"), db::has_column(connection, "geschaeftlich"),
                           db::has_column(connection, "kommentar"), db::has_column(connection, "buchung_id", "buchung_referenzen")};
    const auto created = connection.execute("SELECT dflt_value FROM pragma_table_info('buchungen') WHERE name = 'erzeugt_am'").fetchone();
    columns.erzeugt_am_local_time = created && (*created)[0].as_text() == "datetime('now', 'localtime')";
    return columns;
}

BookingStore::BookingStore(db::Connection& connection, const BookingColumns& columns, const std::optional<std::string>& owner)
    : connection_(connection),
      columns_(columns),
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
            "INSERT INTO buchung_referenzen (buchung_id, end_to_end_id, mandatsreferenz, glaeubiger_id) VALUES (%s, %s, %s, %s)"));
    }
}

BookingStore::~BookingStore() = default;

std::int64_t BookingStore::bookings_ever_stored() {
    const auto stored = connection_.execute("SELECT seq FROM sqlite_sequence WHERE name = 'buchungen'").fetchone();
    return stored ? std::max<std::int64_t>(0, (*stored)[0].as_int()) : 0;
}

bool BookingStore::set_indexes_aside() {
    indexes_aside_.clear();
    for (const db::Row& index : connection_.execute("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'buchungen' AND sql IS NOT NULL "
                                                    "ORDER BY name")
                                    .fetchall()) {
        indexes_aside_.emplace_back(index[0].as_text(), index[1].as_text());
    }
    const bool keyed = std::any_of(indexes_aside_.begin(), indexes_aside_.end(), [](const auto& index) { return index.first == "ux_buchungen_owner_hash"; });
    if (!keyed) {
        indexes_aside_.clear();
        return false;
    }
    for (const auto& [name, definition] : indexes_aside_) connection_.execute("DROP INDEX \"" + name + "\"");
    return true;
}

void BookingStore::set_paused_triggers_aside() {
    if (indexes_aside_.empty()) return;
    triggers_aside_ = services::paused_insert_triggers(connection_);
    for (const auto& [name, definition] : triggers_aside_) connection_.execute("DROP TRIGGER \"" + name + "\"");
}

void BookingStore::restore_indexes() {
    const TimedPhase inserting(ImportPhase::insert);
    // Forgotten first: after a failure the rollback brings them back.
    const std::vector<std::pair<std::string, std::string>> indexes = std::move(indexes_aside_);
    const std::vector<std::pair<std::string, std::string>> triggers = std::move(triggers_aside_);
    indexes_aside_.clear();
    triggers_aside_.clear();
    for (const auto& [name, definition] : triggers) connection_.execute(definition);
    for (const auto& [name, definition] : indexes) {
        const auto started = std::chrono::steady_clock::now();
        connection_.execute(definition);
        base::app_logger()->debug("Index {} nach dem Schreiben neu angelegt: {} ms", name,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    }
}

bool BookingStore::load_hashes(std::size_t limit) {
    const TimedPhase looking_up(ImportPhase::lookup);
    hashes_.reset();
    if (!columns_.import_hash) return false;
    // Bookings ever stored, of every owner: when they fit, the owner's hashes do, and a ledger
    // far larger is not read in vain.
    const std::int64_t stored = bookings_ever_stored();
    if (stored > static_cast<std::int64_t>(limit)) return false;
    auto hashes = std::make_unique<KnownHashes>();
    hashes->reserve(static_cast<std::size_t>(stored));
    // The same rows the look-up by hash finds, read in the unique index's order.
    db::Cursor cursor = connection_.execute("SELECT import_hash FROM buchungen WHERE user_id IS %s AND import_hash <> '' LIMIT %s",
                                            {owner_ ? db::Value(*owner_) : db::Value(), static_cast<std::int64_t>(limit) + 1});
    std::size_t read = 0;
    cursor.for_each([&](const db::RowView& row) {
        if (const std::optional<std::string_view> text = row.text(0)) {
            hashes->insert(*text);
        } else {
            hashes->insert(row.value(0).as_text());
        }
        ++read;
    });
    if (read > limit) return false;
    hashes_ = std::move(hashes);
    return true;
}

void BookingStore::forget_hashes() { hashes_.reset(); }

std::size_t BookingStore::known_hashes_bytes() const { return hashes_ ? hashes_->bytes() : 0; }

bool BookingStore::has(const ParsedTransaction& t) {
    const TimedPhase looking_up(ImportPhase::lookup);
    const db::BoundValue owner = owner_value();
    if (keyed_by_hash(t)) {
        if (hashes_) return hashes_->contains(t.import_hash);
        // The "<> ''" term lets SQLite use the unique index on (user_id, import_hash).
        const db::BoundValue values[] = {owner, std::string_view(t.import_hash)};
        return by_hash_->run(values);
    }
    const std::string datum = util::format_date(t.datum);
    const db::BoundValue values[] = {owner, std::string_view(datum), std::string_view(t.beschreibung), t.soll, t.haben, std::string_view(t.konto)};
    return by_content_.run(values);
}

void BookingStore::row_values(const ParsedTransaction& t, BoundTexts& texts, bool comment_column, std::vector<db::BoundValue>& values) const {
    texts.datum = util::format_date(t.datum);
    texts.art = util::first_chars(t.art, ART_LIMIT);
    texts.gegen_iban = util::first_chars(t.gegen_iban, TEXT_LIMIT);
    texts.kategorie2 = util::first_chars(t.kategorie2, TEXT_LIMIT);
    texts.kommentar = util::first_chars(t.kommentar, COMMENT_LIMIT);
    const std::string_view kategorie = t.kategorie.empty() ? std::string_view("Sonstiges") : std::string_view(t.kategorie);
    values.insert(values.end(), {std::string_view(texts.datum), std::string_view(texts.art), std::string_view(t.beschreibung), t.soll, t.haben,
                                 kategorie, std::string_view(t.konto), std::string_view(texts.gegen_iban), owner_value(),
                                 std::string_view(texts.kategorie2)});
    if (columns_.import_hash) values.emplace_back(std::string_view(t.import_hash));
    if (columns_.geschaeftlich) values.emplace_back(std::int64_t{0});
    // A row without comment leaves the column at its default, null.
    if (comment_column) values.emplace_back(t.kommentar.empty() ? db::BoundValue(nullptr) : db::BoundValue(std::string_view(texts.kommentar)));
}

// The category and texts as row_values binds them.
void BookingStore::count_stored(const ParsedTransaction& t, const BoundTexts& texts) {
    const std::string_view kategorie = t.kategorie.empty() ? std::string_view("Sonstiges") : std::string_view(t.kategorie);
    stored_sums_.add(owner_, t.datum, kategorie, texts.kategorie2, t.konto, texts.gegen_iban, t.soll, t.haben);
}

bool BookingStore::add(const ParsedTransaction& t) {
    // Where the unique index holds the key, the insert itself finds the earlier row.
    const bool checked_by_index = owner_ && keyed_by_hash(t);
    if (!checked_by_index && has(t)) return false;
    const TimedPhase inserting(ImportPhase::insert);
    const bool comment = columns_.kommentar && !t.kommentar.empty();
    BoundTexts texts;
    std::vector<db::BoundValue> values;
    values.reserve(13);
    row_values(t, texts, comment, values);
    db::Statement& insert = comment ? *insert_with_comment_ : insert_;
    insert.run(values);
    if (insert.changes() == 0) return false;
    count_stored(t, texts);
    if (insert_references_ && !t.referenzen.empty()) add_references(insert.last_insert_rowid(), t.referenzen);
    return true;
}

void BookingStore::add_many(std::span<const ParsedTransaction> rows, std::vector<bool>& stored) {
    const TimedPhase inserting(ImportPhase::insert);
    std::unique_ptr<bool[]> flags(new bool[rows.size()]);
    for (std::size_t start = 0; start < rows.size(); start += BATCH_ROWS) {
        const std::size_t count = std::min(BATCH_ROWS, rows.size() - start);
        add_batch(rows.subspan(start, count), std::span<bool>(flags.get() + start, count));
    }
    stored.assign(flags.get(), flags.get() + rows.size());
}

// One statement for all rows: SQLite gives them their ids one after the other, as it would row
// by row, and updates the AUTOINCREMENT counter once. No row can make it fail half-way (no
// function, no foreign key checked, repeats ignored), so SQLite keeps no statement journal.
void BookingStore::add_batch(std::span<const ParsedTransaction> rows, std::span<bool> stored) {
    const std::size_t count = rows.size();
    std::optional<db::Statement> other_size;
    db::Statement* insert = nullptr;
    if (count == BATCH_ROWS) {
        if (!insert_batch_) insert_batch_.emplace(connection_.prepare(batch_insert_text(columns_, BATCH_ROWS)));
        insert = &*insert_batch_;
    } else {
        insert = &other_size.emplace(connection_.prepare(batch_insert_text(columns_, count)));
    }
    // The counter before the statement (its rows get the ids after it, one after the other; a
    // left-out row's id stays unused) and the time of the statement, as the column's default
    // gives it.
    const db::Row now = connection_.execute("SELECT (SELECT seq FROM sqlite_sequence WHERE name = 'buchungen'), datetime('now', 'localtime')")
                            .fetchone()
                            .value();
    const std::int64_t before = now[0].as_int();
    const std::string created = now[1].as_text();
    batch_texts_.resize(count);
    batch_values_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        row_values(rows[i], batch_texts_[i], columns_.kommentar, batch_values_);
        if (columns_.erzeugt_am_local_time) batch_values_.emplace_back(std::string_view(created));
    }
    insert->run(batch_values_);
    std::vector<std::int64_t> ids(count, 0);
    if (insert->changes() == static_cast<std::int64_t>(count)) {
        const std::int64_t first = insert->last_insert_rowid() - static_cast<std::int64_t>(count) + 1;
        for (std::size_t i = 0; i < count; ++i) ids[i] = first + static_cast<std::int64_t>(i);
    } else {
        // Some rows repeat a key: the stored ones are those whose key the rows after `before`
        // carry, in order (a repeat never comes before the row it repeats).
        db::Cursor cursor = connection_.execute("SELECT id, import_hash FROM buchungen WHERE id > %s ORDER BY id", {before});
        std::size_t next = 0;
        while (auto row = cursor.fetchone()) {
            const std::string hash = (*row)[1].as_text();
            while (next < count && rows[next].import_hash != hash) ++next;
            if (next < count) ids[next++] = (*row)[0].as_int();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        stored[i] = ids[i] != 0;
        if (stored[i]) count_stored(rows[i], batch_texts_[i]);
        if (stored[i] && insert_references_ && !rows[i].referenzen.empty()) add_references(ids[i], rows[i].referenzen);
    }
}

void BookingStore::add_references(std::int64_t id, const BookingReferences& references) {
    const std::string end_to_end_id = util::first_chars(references.end_to_end_id, TEXT_LIMIT);
    const std::string mandatsreferenz = util::first_chars(references.mandatsreferenz, TEXT_LIMIT);
    const std::string glaeubiger_id = util::first_chars(references.glaeubiger_id, TEXT_LIMIT);
    const db::BoundValue values[] = {id, std::string_view(end_to_end_id), std::string_view(mandatsreferenz), std::string_view(glaeubiger_id)};
    insert_references_->run(values);
}

namespace {

// The columns an insert names, and its placeholders for one row.
std::pair<std::string, std::string> insert_columns(const BookingColumns& columns, bool comment) {
    std::string names = "datum, art, beschreibung, soll, haben, kategorie, konto, gegen_iban, user_id, kategorie2";
    std::size_t count = 10;
    if (columns.import_hash) names += ", import_hash", ++count;
    if (columns.geschaeftlich) names += ", geschaeftlich", ++count;
    if (comment) names += ", kommentar", ++count;
    std::string placeholders;
    for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "%s" : ", %s";
    return {names, placeholders};
}

}  // namespace

// The INSERT of one booking; its text depends only on the columns present. A second row with
// the same owner and import hash is left out by the unique index.
std::string BookingStore::insert_text(const BookingColumns& columns, bool comment) {
    const auto [names, placeholders] = insert_columns(columns, comment);
    return "INSERT INTO buchungen (" + names + ") VALUES (" + placeholders + ")" + (columns.import_hash ? " ON CONFLICT DO NOTHING" : "");
}

// The INSERT of several bookings with a hash: "OR IGNORE" leaves out a repeat as "ON CONFLICT
// DO NOTHING" does. It always names the comment column (null where a row has none).
std::string BookingStore::batch_insert_text(const BookingColumns& columns, std::size_t rows) {
    auto [names, placeholders] = insert_columns(columns, columns.kommentar);
    if (columns.erzeugt_am_local_time) names += ", erzeugt_am", placeholders += ", %s";
    std::string text = "INSERT OR IGNORE INTO buchungen (" + names + ") VALUES ";
    for (std::size_t i = 0; i < rows; ++i) text += (i == 0 ? "(" : ", (") + placeholders + ")";
    return text;
}

}  // namespace zentavo::importing
