/*
 * Reads a preview file by the user's column assignment, checks its rows against the stored
 * bookings, and then either stores them as new bookings or updates fields of existing ones. An
 * assignment equal to a built-in layout goes to that bank's own reader, other ones to the generic
 * reader. check_transactions reports row indices and import_transactions takes such indices as
 * left_out, so both need the same rows in the same order. For updates, diff_transactions lists the
 * changes without writing and apply_updates writes the ones it is given. Both writing functions
 * open their own transaction, count database errors of single rows, and roll everything back on
 * other failures.
 */
#include "importing/import_wizard.h"

#include "importing/import_categoriser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_set>

#include "base/logging.h"
#include "importing/bank_formats.h"
#include "importing/booking_store.h"
#include "importing/import_data.h"
#include "services/accounts.h"
#include "services/booking_sums.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view PREVIEW_PREFIX = ".preview_";
// Shared by is_preview_name and new_preview_name, so that names made here also pass the check, for
// example ".preview_0a1b2c3d4e5f.csv".
constexpr std::size_t PREVIEW_HEX_DIGITS = 12;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string trimmed(std::string_view text) { return util::strip(text); }

// NULL becomes an empty text, so the diff treats a missing value and an empty one alike. Dates may
// arrive as a date or as text, and both leave here as text.
std::string stored_text(const db::Value& value) {
    if (value.is_null()) return "";
    if (value.is_date()) return util::format_date(value.as_date());
    return value.as_text();
}

// Removes the remainders of binary fractions before an amount is shown: 0.3 - 0.1 gives
// 0.19999999999999998, which becomes 0.2.
double round2(double value) { return std::round(value * 100.0) / 100.0; }

// The file row's value of an update field.
std::string_view row_value(const ParsedTransaction& t, std::string_view field) {
    if (field == "kategorie") return t.kategorie;
    if (field == "kategorie2") return t.kategorie2;
    if (field == "art") return t.art;
    if (field == "kommentar") return t.kommentar;
    if (field == "beschreibung") return t.beschreibung;
    if (field == "konto") return t.konto;
    return {};
}

// Acts as the gate for column names: apply_updates puts only the name from the found entry into
// its SQL, never the caller's text. The pointer leads into the fixed list, and nullptr means the
// name is not allowed.
const UpdateField* update_field(std::string_view name) {
    for (const UpdateField& field : UPDATE_ALLOWED_FIELDS) {
        if (field.field == name) return &field;
    }
    return nullptr;
}

// Must select each column that diff_transactions reads by name, the update fields included. The
// space at the end lets a WHERE clause be appended directly.
constexpr const char* BOOKING_COLUMNS = "SELECT id, datum, beschreibung, soll, haben, konto, art, kategorie, kategorie2, kommentar FROM buchungen ";

// The stored booking a file row stands for (see is_match_mode); nullopt when there is none.
class BookingFinder {
public:
    // The owner is kept by reference and the mode as a view, so both must outlive the finder. The
    // column is looked up once here, not again for each row.
    BookingFinder(db::Connection& connection, const std::string& owner, std::string_view match_by)
        : connection_(connection), owner_(owner), match_by_(match_by), hash_column_(db::has_column(connection, "import_hash")) {}

    std::optional<db::Row> find(const ParsedTransaction& t) {
        // A row without a key, or a table without the key column, skips this step: "hash" then
        // finds nothing, while "hash_or_content" goes on to compare the content.
        if ((match_by_ == "hash" || match_by_ == "hash_or_content") && hash_column_ && !t.import_hash.empty()) {
            auto found = connection_.execute(std::string(BOOKING_COLUMNS) + "WHERE user_id = %s AND import_hash = %s LIMIT 1", {owner_, t.import_hash}).fetchone();
            if (found) return found;
        }
        if (match_by_ == "content" || match_by_ == "hash_or_content") {
            // Amounts are compared with a tolerance because they are floating-point values: one
            // cent of difference (0.01) still matches, two cents (0.02) do not. The account
            // narrows the search only when the file row has one.
            std::string sql = std::string(BOOKING_COLUMNS) + "WHERE user_id = %s AND datum = %s AND ABS(soll - %s) < 0.015 AND ABS(haben - %s) < 0.015";
            db::Params params{owner_, util::format_date(t.datum), t.soll, t.haben};
            if (!t.konto.empty()) {
                sql += " AND konto = %s";
                params.emplace_back(t.konto);
            }
            return connection_.execute(sql + " LIMIT 1", params).fetchone();
        }
        return std::nullopt;
    }

private:
    db::Connection& connection_;
    const std::string& owner_;
    std::string_view match_by_;
    bool hash_column_;
};

// Texts compared in lower case with single spaces.
std::string comparable(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : util::to_lower(util::strip(text))) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        // A gap is only noted when seen and written before the next character, so runs shrink to
        // one space and none is left at the end: "REWE \t Markt" becomes "rewe markt".
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Enough letters that a shared part means the same counterparty or purpose.
constexpr std::size_t SHARED_TEXT_MIN = 4;

// Equal texts match at any length, but a text contained in the other must have at least
// SHARED_TEXT_MIN bytes: "rewe" matches "rewe markt", while "ec" does not match "ec-karte". The
// length is in bytes, so an umlaut in UTF-8 counts as two. When either list is empty the result is
// false, so a booking without texts is never taken for a duplicate.
bool same_party_or_purpose(const std::vector<std::string>& row_texts, const std::vector<std::string>& stored_texts) {
    for (const std::string& row : row_texts) {
        for (const std::string& stored : stored_texts) {
            if (row == stored) return true;
            if (row.size() >= SHARED_TEXT_MIN && util::contains(stored, row)) return true;
            if (stored.size() >= SHARED_TEXT_MIN && util::contains(row, stored)) return true;
        }
    }
    return false;
}

// The texts of a booking that name its counterparty or purpose; a bank reader joins the two
// into the description ("Bäckerei | Brötchen").
std::vector<std::string> party_texts(std::string_view beschreibung, std::string_view kommentar) {
    std::vector<std::string> texts;
    const auto add = [&](std::string_view text) {
        std::string value = comparable(text);
        if (!value.empty() && std::find(texts.begin(), texts.end(), value) == texts.end()) texts.push_back(std::move(value));
    };
    add(beschreibung);
    add(kommentar);
    std::size_t start = 0;
    // Adds each part on its own, since the other source may hold only the payee or only the
    // purpose. "Bäckerei | Brötchen" gives three texts: the whole one in lower case, "bäckerei"
    // and "brötchen". Without a separator `start` stays 0 and nothing is added, as the whole text
    // is already in the list.
    while (beschreibung.find(" | ", start) != std::string_view::npos) {
        const std::size_t end = beschreibung.find(" | ", start);
        add(beschreibung.substr(start, end - start));
        start = end + 3;
    }
    if (start > 0) add(beschreibung.substr(start));
    return texts;
}

// Whole cents can be compared exactly as part of a map key. Rounding is needed because 19.99 * 100
// is slightly below 1999 in binary, and cutting it off would give 1998.
std::int64_t cents(double amount) { return std::llround(amount * 100.0); }

// A stored booking as a candidate for probable duplicates, with its comparison texts prepared
// once. `claimed` is set when a file row has been matched to it, so that it cannot account for a
// second row.
struct StoredBooking {
    std::int64_t id = 0;
    std::string beschreibung;
    std::vector<std::string> texts;
    bool claimed = false;
};

using DayAndAmount = std::tuple<std::string, std::int64_t, std::int64_t>;

}  // namespace

// Finds the built-in layout whose id is the name of the recognised format and compares it with the
// assignment. A column that is changed, missing or added gives nullptr, so the user's choice is
// followed literally instead of being overridden by the bank's reader.
const BankFormat* bank_reader_for(const fs::path& file, const FieldMapping& mapping) {
    const BankFormat& format = recognise_format(file);
    for (const ordered_json& layout : builtin_layouts()) {
        if (layout["id"].get_ref<const std::string&>() != format.name) continue;
        std::size_t assigned = 0;
        for (const auto& [field, column] : mapping) {
            // Fields the user left empty or set to skip count as not assigned.
            if (column.empty() || column == SKIP_COL) continue;
            ++assigned;
            const auto expected = layout["mapping"].find(field);
            if (expected == layout["mapping"].end() || expected->get_ref<const std::string&>() != column) return nullptr;
        }
        // The loop has shown that each assigned field agrees with the layout; the count shows that
        // none is missing. With five fields in the layout and one set to skip, 4 != 5 and the
        // generic reader is used.
        return assigned == layout["mapping"].size() ? &format : nullptr;
    }
    return nullptr;
}

MappedReadResult read_preview_file(const fs::path& file, const FieldMapping& mapping, const MappedReadOptions& options, const ImportRules& rules) {
    const BankFormat* format = bank_reader_for(file, mapping);
    if (format == nullptr) return parse_with_mapping(file, mapping, options);
    std::optional<std::string> chosen_account;
    // Only formats that take a chosen account receive one: the account fixed in the wizard, or the
    // default when none was fixed.
    if (format->takes_chosen_account) chosen_account = options.konto_fixed.empty() ? default_revolut_konto() : options.konto_fixed;
    MappedReadResult result;
    // The third option has the opposite sense of its setting, hence the negation.
    const StreamedFile streamed = stream_file(file, *format, ParseOptions{chosen_account, rules.skip_umbuchungen, !rules.skip_tr_transfers, rules.skip_tr_trades},
                                              [&](ParsedTransaction&& t) {
                                                  // An account read from the file takes precedence;
                                                  // the fixed one only fills the gap.
                                                  if (t.konto.empty()) t.konto = options.konto_fixed;
                                                  result.transactions.push_back(std::move(t));
                                              });
    if (streamed.stats.error) result.error = *streamed.stats.error;
    result.errors = streamed.stats.errors.value_or(0);
    // Counts the rows the reader handed over, not the lines of the file.
    result.total = static_cast<std::int64_t>(result.transactions.size());
    return result;
}

// Sorts each row into exactly one group, so known, fresh and the size of probable add up to the
// number of rows. A row the store already has is known; one that shares day, amount and a payee or
// purpose text with a stored booking is probable; the rest are fresh. It writes no booking.
WizardCheck check_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions) {
    WizardCheck check;
    // front() below needs at least one row.
    if (transactions.empty()) return check;
    const std::optional<std::string> owner_value(owner);
    BookingStore store(connection, probe_booking_columns(connection), owner_value);
    std::unordered_set<std::string> file_keys;
    util::Date first = transactions.front().datum;
    util::Date last = first;
    for (const ParsedTransaction& t : transactions) {
        if (!t.import_hash.empty()) file_keys.insert(t.import_hash);
        // The file need not be sorted by date, so the range for the query comes from all its rows.
        first = std::min(first, t.datum);
        last = std::max(last, t.datum);
    }
    // The owner's bookings of the file's days, by day and amount; those with a key of this file
    // are the same rows, found by their key.
    std::map<DayAndAmount, std::vector<StoredBooking>> stored;
    const bool hash_column = db::has_column(connection, "import_hash");
    connection
        .execute(std::string("SELECT id, datum, soll, haben, beschreibung, kommentar, ") + (hash_column ? "import_hash" : "''") +
                     " FROM buchungen WHERE user_id = %s AND datum BETWEEN %s AND %s",
                 {owner, util::format_date(first), util::format_date(last)})
        .for_each([&](const db::RowView& row) {
            const db::Value key = row.value(6);
            // Left in the map, such a booking could be claimed by a different row of the same day
            // and amount, and a new row would look like a duplicate.
            if (!key.is_null() && file_keys.count(key.as_text()) > 0) return;
            const db::Value day = row.value(1);
            const std::string datum = day.is_date() ? util::format_date(day.as_date()) : day.as_text();
            const db::Value beschreibung = row.value(4);
            const db::Value kommentar = row.value(5);
            const std::string description = beschreibung.is_null() ? "" : beschreibung.as_text();
            // Both sides must build this key alike: the day as text and the two amounts in cents,
            // so soll 2.50 with haben 0 gives 250 and 0. A missing amount counts as 0.
            stored[{datum, cents(row.number(2).value_or(0.0)), cents(row.number(3).value_or(0.0))}].push_back(
                {row.value(0).as_int(), description, party_texts(description, kommentar.is_null() ? "" : kommentar.as_text())});
        });
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        const ParsedTransaction& t = transactions[i];
        // Has to come before the search by content, so that a row already known does not claim a
        // booking that another row may need.
        if (store.has(t)) {
            ++check.known;
            continue;
        }
        const auto day = stored.find({util::format_date(t.datum), cents(t.soll), cents(t.haben)});
        StoredBooking* match = nullptr;
        if (day != stored.end()) {
            const std::vector<std::string> texts = party_texts(t.beschreibung, t.kommentar);
            for (StoredBooking& booking : day->second) {
                if (!booking.claimed && same_party_or_purpose(texts, booking.texts)) {
                    match = &booking;
                    break;
                }
            }
        }
        if (match == nullptr) {
            ++check.fresh;
            continue;
        }
        // Two equal purchases on one day are told apart by number: with one of them stored and two
        // in the file under keys the store does not know, the first row is probable and the second
        // fresh.
        match->claimed = true;
        // The index is the position in `transactions`, which is what import_transactions expects
        // in left_out.
        check.probable.push_back({i, match->id, match->beschreibung});
    }
    return check;
}

fs::path preview_dir(const fs::path& import_folder, const std::string& user_id) { return owner_import_dir(import_folder, user_id); }

// Accepts the prefix, twelve lower-case hex digits and one of two extensions, with nothing before,
// between or after. No separator or ".." fits into that pattern, so a name that passes stays
// inside the folder it is appended to.
bool is_preview_name(std::string_view name) {
    if (name.substr(0, PREVIEW_PREFIX.size()) != PREVIEW_PREFIX) return false;
    const std::string_view rest = name.substr(PREVIEW_PREFIX.size());
    // Must precede the loop, which reads the digits by index.
    if (rest.size() < PREVIEW_HEX_DIGITS) return false;
    for (std::size_t i = 0; i < PREVIEW_HEX_DIGITS; ++i) {
        if (!is_lower_hex(rest[i])) return false;
    }
    const std::string_view extension = rest.substr(PREVIEW_HEX_DIGITS);
    return extension == ".csv" || extension == ".xlsx";
}

std::string new_preview_name(std::string_view extension) {
    // The dashes go first because a UUID has one after its eighth digit, which would fall within
    // the twelve taken here. The extension must be ".csv" or ".xlsx", or existing_preview will
    // refuse the name later.
    const std::string hex = util::remove_all(util::uuid4(), "-");
    return std::string(PREVIEW_PREFIX) + hex.substr(0, PREVIEW_HEX_DIGITS) + std::string(extension);
}

fs::path existing_preview(const fs::path& folder, std::string_view name, const std::string& missing_text) {
    // The name comes from the browser: nothing but a preview name may reach the file system.
    if (!is_preview_name(name)) throw ValidationError(INVALID_PREVIEW_PATH);
    const fs::path file = folder / std::string(name);
    std::error_code ec;
    // symlink_status does not follow links, so a link with a valid name is refused as well. A
    // missing file or a failed query is no regular file either and ends in the same message.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) throw ValidationError(missing_text);
    return file;
}

// Stores the rows in one transaction. A row ends up in one of four counts: probable when left out,
// skipped when already stored, errors when the database refuses it for another reason, otherwise
// imported; categorised is a part of imported.
WizardImportCounts import_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                                       const ImportCategoriser* categoriser, const std::set<std::size_t>& left_out,
                                       const services::BatchOrigin* origin) {
    WizardImportCounts counts;
    const std::optional<std::string> owner_value(owner);
    connection.begin_write();
    try {
        // Read inside the write transaction and before the first insert, so record_import_batch
        // can use it as the mark below which bookings are older than this import.
        const std::int64_t before = origin ? services::last_booking_id(connection) : 0;
        BookingStore store(connection, probe_booking_columns(connection), owner_value);
        // The sums are paused before the first row is added and resumed after the last, using the
        // value returned here and the sums the store gathered meanwhile.
        const std::int64_t sums_after = services::pause_booking_sums(connection);
        store.start_sums();
        for (std::size_t index = 0; index < transactions.size(); ++index) {
            const ParsedTransaction& read = transactions[index];
            if (left_out.count(index) > 0) {
                ++counts.probable;
                continue;
            }
            ParsedTransaction sorted;
            // The rules work on a copy, which is used only when one applied; otherwise the row is
            // stored as it was read. Without a categoriser no copy is made.
            const bool by_rule = categoriser != nullptr && categoriser->apply(sorted = read);
            const ParsedTransaction& t = by_rule ? sorted : read;
            try {
                if (!store.add(t)) {
                    ++counts.skipped;
                } else {
                    ++counts.imported;
                    if (by_rule) ++counts.categorised;
                }
            } catch (const db::Error& e) {
                // The unique constraint reports a booking that already exists, which is a skipped
                // row, not an error. The inner catch handles database errors only; other
                // exceptions reach the outer one and undo the whole import.
                if (e.is_unique_violation()) {
                    ++counts.skipped;
                } else {
                    ++counts.errors;
                    base::app_logger()->warn("Import-Assistent: Zeile nicht gespeichert: {}", e.what());
                }
            }
        }
        services::resume_booking_sums(connection, sums_after, store.stored_sums());
        services::settle_imported_accounts(connection, owner, {});
        // Recorded before the commit, so the bookings and their entry in the history appear
        // together or not at all.
        if (origin) services::record_import_batch(connection, *origin, owner_value, {counts.imported, counts.skipped, 0, counts.errors}, before);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return counts;
}

bool is_update_field(std::string_view name) { return update_field(name) != nullptr; }

ordered_json update_fields_json() {
    ordered_json fields = ordered_json::array();
    for (const UpdateField& field : UPDATE_ALLOWED_FIELDS) fields.push_back({{"field", field.field}, {"label", field.label}, {"risky", field.risky}});
    return fields;
}

// The modes BookingFinder::find knows. With another text it finds nothing and the diff would list
// each row as unmatched, so callers should check here first.
bool is_match_mode(std::string_view match_by) { return match_by == "hash" || match_by == "content" || match_by == "hash_or_content"; }

// Compares file rows with stored bookings and writes nothing. Each row is either matched with
// changes, unmatched or counted in no_change, so the three add up to total_parsed.
ordered_json diff_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                               const std::vector<std::string>& update_fields, std::string_view match_by) {
    std::vector<const UpdateField*> fields;
    ordered_json meta = ordered_json::object();
    for (const std::string& name : update_fields) {
        const UpdateField* field = update_field(name);
        // Unknown names are dropped without an error, and `meta` also serves as the set of names
        // already taken, so a repeated one does not list its change twice.
        if (field == nullptr || meta.contains(name)) continue;
        fields.push_back(field);
        meta[name] = {{"label", field->label}, {"risky", field->risky}};
    }
    ordered_json matched = ordered_json::array();
    ordered_json unmatched = ordered_json::array();
    std::int64_t no_change = 0;
    BookingFinder finder(connection, owner, match_by);
    for (const ParsedTransaction& t : transactions) {
        const std::optional<db::Row> booking = finder.find(t);
        if (!booking) {
            // The amount is signed, haben minus soll: an expense of 12.50 appears as -12.5.
            unmatched.push_back({{"datum", util::format_date(t.datum)}, {"beschreibung", t.beschreibung}, {"betrag", round2(t.haben - t.soll)}});
            continue;
        }
        ordered_json changes = ordered_json::array();
        for (const UpdateField* field : fields) {
            const std::string new_value = trimmed(row_value(t, field->field));
            const std::string old_value = trimmed(stored_text((*booking)[field->field]));
            // An empty value in the file never clears a stored one. Both sides are trimmed, so a
            // difference in surrounding spaces alone is no change.
            if (!new_value.empty() && new_value != old_value) {
                changes.push_back({{"field", field->field}, {"label", field->label}, {"old", old_value}, {"new", new_value}});
            }
        }
        if (changes.empty()) {
            ++no_change;
            continue;
        }
        matched.push_back({{"buchung_id", (*booking)["id"].as_int()},
                           {"datum", stored_text((*booking)["datum"])},
                           {"beschreibung", stored_text((*booking)["beschreibung"])},
                           {"betrag", round2((*booking)["haben"].as_double() - (*booking)["soll"].as_double())},
                           {"changes", std::move(changes)}});
    }
    return ordered_json{{"matched", std::move(matched)},
                        {"unmatched", std::move(unmatched)},
                        {"no_change", no_change},
                        {"total_parsed", static_cast<std::int64_t>(transactions.size())},
                        {"update_fields_meta", std::move(meta)}};
}

// Writes the given changes in one transaction and marks each changed booking as edited by hand.
// With `origin`, the earlier values are collected and recorded as a batch.
UpdateCounts apply_updates(db::Connection& connection, const std::string& owner, const std::vector<BookingUpdate>& updates,
                           const services::BatchOrigin* origin) {
    UpdateCounts counts;
    // The comment column may be absent from the table; naming it in the UPDATE would then fail the
    // whole statement, so that field is left out.
    const bool kommentar_column = db::has_column(connection, "kommentar");
    std::vector<services::ChangedBooking> changed;
    connection.begin_write();
    try {
        for (const BookingUpdate& update : updates) {
            if (update.buchung_id == 0) continue;
            // Only names of the fixed list enter the statement; the values are bound.
            std::string assignments;
            db::Params params;
            std::vector<std::string> names;
            for (const auto& [name, value] : update.fields) {
                const UpdateField* field = update_field(name);
                if (field == nullptr || (name == "kommentar" && !kommentar_column)) continue;
                // Each part ends in a comma because the fixed "manually_edit = 1" follows. Fields
                // kategorie and art give "kategorie = %s, art = %s, manually_edit = 1"; the
                // parameters must keep this order, then id and owner.
                assignments += std::string(field->field) + " = %s, ";
                params.emplace_back(value);
                names.emplace_back(field->field);
            }
            // Without this, an update with no allowed field would still mark the booking as edited
            // by hand.
            if (assignments.empty()) continue;
            params.emplace_back(update.buchung_id);
            params.emplace_back(owner);
            try {
                std::optional<services::ChangedBooking> before;
                // Has to run before the UPDATE, which overwrites the values it reads.
                if (origin) before = services::booking_before_update(connection, owner, update.buchung_id, names);
                const db::Cursor cursor =
                    connection.execute("UPDATE buchungen SET " + assignments + "manually_edit = 1 WHERE id = %s AND user_id = %s", params);
                // A booking of another owner (or none at all) is not touched and not counted.
                if (cursor.rowcount() > 0) ++counts.updated;
                if (cursor.rowcount() > 0 && before) changed.push_back(std::move(*before));
            } catch (const db::Error& e) {
                ++counts.errors;
                base::app_logger()->warn("Update-Import: Buchung {} nicht geändert: {}", update.buchung_id, e.what());
            }
        }
        // Part of the same transaction: if recording fails, the updates are rolled back too.
        if (origin) counts.batch = services::record_update_batch(connection, *origin, owner, {counts.updated, 0, 0, counts.errors}, changed);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return counts;
}

}  // namespace zentavo::importing
