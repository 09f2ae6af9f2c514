/*
 * Checks the entry and edit forms, stores, reads, changes and deletes single bookings in the table
 * `buchungen`, and writes a filtered selection as CSV. A form passes booking_form_problem first
 * and read_entered_amount second, both before a transaction opens, so a rejected form never
 * reaches the database. Columns that a ledger may lack are looked up on each call and enter the
 * SQL only where they exist. The statements on a single booking match id and user_id together, so
 * another owner's id behaves like one that does not exist. Bulk actions are handed on to
 * apply_grid_bulk.
 */
#include "services/bookings.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "services/accounts.h"
#include "services/booking_grid.h"
#include "services/import_batches.h"
#include "util/csv.h"
#include "util/errors.h"
#include "util/money.h"

namespace zentavo::services {

namespace {

// Which of the columns that not every ledger has are present. SQL that names a missing column
// fails, so a statement mentions one only under its flag.
struct OptionalColumns {
    bool beleg = false, geschaeftlich = false, kommentar = false;
};

// The values fill the struct by position, so their order must stay that of its fields.
OptionalColumns optional_columns(db::Connection& c) {
    return {db::has_beleg_pfad_column(c), db::has_column(c, "geschaeftlich"), db::has_column(c, "kommentar")};
}

// Counterpart of text_of: an empty text is stored as null, and null is read back as an empty text.
db::Value text_or_null(const std::string& text) { return text.empty() ? db::Value() : db::Value(text); }

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

}  // namespace

std::string csv_amount(const db::Value& value) {
    const double amount = value.is_null() ? 0.0 : value.as_double(0.0);
    std::string text = fmt::format("{:.2f}", amount);
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
}

// Only the first ten characters are parsed, so a time behind the date does not matter: "2024-03-05
// 10:11:12" gives "05.03.2024". If they do not parse, the whole stored text is returned, not the
// shortened one.
std::string csv_date(const db::Value& value) {
    const std::string text = text_of(value);
    const auto date = util::parse_iso_date(text.substr(0, 10));
    if (!date) return text;
    return fmt::format("{:02d}.{:02d}.{:04d}", static_cast<unsigned>(date->day()), static_cast<unsigned>(date->month()),
                       static_cast<int>(date->year()));
}

// The amount is read before the date, so with both wrong the message is about the amount. One side
// gets the parsed value and the other stays zero: 12.5 with "Ausgaben" gives soll 12.5 and haben
// 0, with another type the reverse.
EnteredAmount read_entered_amount(const std::string& datum, const std::string& betrag, const std::string& typ) {
    double amount = 0.0;
    // parse_amount reports bad input as std::invalid_argument; it is turned into ValidationError
    // so that callers have one type to catch for amount and date.
    try {
        amount = parse_amount(betrag);
    } catch (const std::invalid_argument& e) {
        throw ValidationError(e.what());
    }
    const auto date = util::parse_iso_date(datum);
    if (!date) throw ValidationError(fmt::format("Ungültiges Datum: '{}' (erwartet JJJJ-MM-TT)", datum));
    const bool debit = typ.empty() || typ == "Ausgaben";
    return EnteredAmount{*date, debit ? amount : 0.0, debit ? 0.0 : amount};
}

// Returns the first problem only: empty required fields, then the account for an entry, then an
// unreadable amount, then an unreadable date. The emptiness checks come first so that a blank
// field gets the "erforderlich" message and not "Ungültig".
std::optional<FormProblem> booking_form_problem(const BookingForm& form, FormKind kind) {
    const bool entry = kind == FormKind::entry;
    const std::string required = entry ? "Datum, Betrag, Kategorie und Konto sind erforderlich." : "Datum, Betrag und Kategorie sind erforderlich.";
    for (const auto& [field, value] : {std::pair<const char*, const std::string&>{"datum", form.datum}, {"betrag", form.betrag}, {"kategorie", form.kategorie}}) {
        if (value.empty()) return FormProblem{field, required};
    }
    if (entry && form.konto.empty()) return FormProblem{"konto", required};
    if (!read_signed_amount(form.betrag)) return FormProblem{"betrag", fmt::format("Ungültiger Betrag: '{}'", form.betrag)};
    if (!util::parse_iso_date(form.datum)) return FormProblem{"datum", fmt::format("Ungültiges Datum: '{}' (erwartet JJJJ-MM-TT)", form.datum)};
    return std::nullopt;
}

// `art` is always 'Manuell' and manually_edit always 1 here, whatever the form holds in those
// fields.
std::int64_t insert_manual_booking(db::Connection& c, const std::string& owner, const BookingForm& form) {
    if (const auto problem = booking_form_problem(form, FormKind::entry)) throw ValidationError(problem->message);
    const EnteredAmount entered = read_entered_amount(form.datum, form.betrag, form.typ);
    // Booking and account entries share one transaction, so a failure while adding accounts does
    // not leave the booking behind alone.
    return db::transaction(c, [&](db::Connection&) {
        db::Cursor cursor = c.execute(
            "INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, manually_edit, user_id) "
            "VALUES (%s, 'Manuell', %s, %s, %s, %s, %s, %s, 1, %s)",
            {util::format_date(entered.datum), form.beschreibung, entered.soll, entered.haben, form.kategorie, form.kategorie2, form.konto, owner});
        // Read before add_missing_accounts runs, so that nothing inserted there can affect which
        // id is returned.
        const std::int64_t id = cursor.lastrowid();
        add_missing_accounts(c, owner);  // "Bar", or an account typed in
        return id;
    });
}

// The select list grows with the columns present, and the reads below must stay under the same
// flags, since a column that was not selected cannot be read from the row.
std::optional<BookingRecord> fetch_booking(db::Connection& c, const std::string& owner, std::int64_t id) {
    const OptionalColumns columns = optional_columns(c);
    std::string select = "id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, erzeugt_am, import_hash, manually_edit";
    if (columns.beleg) select += ", beleg_pfad";
    if (columns.geschaeftlich) select += ", geschaeftlich";
    if (columns.kommentar) select += ", kommentar";
    const auto row = c.execute("SELECT " + select + " FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
    if (!row) return std::nullopt;
    const db::Row& r = *row;
    BookingRecord record;
    record.id = r["id"].as_int();
    record.datum = text_of(r["datum"]).substr(0, 10);
    record.art = text_of(r["art"]);
    record.beschreibung = text_of(r["beschreibung"]);
    record.soll = r["soll"].as_double(0.0);
    record.haben = r["haben"].as_double(0.0);
    record.kategorie = text_of(r["kategorie"]);
    record.kategorie2 = text_of(r["kategorie2"]);
    record.konto = text_of(r["konto"]);
    record.gegen_iban = text_of(r["gegen_iban"]);
    record.erzeugt_am = text_of(r["erzeugt_am"]);
    record.import_hash = text_of(r["import_hash"]);
    record.manually_edit = r["manually_edit"].as_int(0) != 0 ? 1 : 0;
    // These flags let the caller tell a ledger without the column from a booking whose value is
    // merely empty or 0.
    record.has_beleg_column = columns.beleg;
    record.has_geschaeftlich_column = columns.geschaeftlich;
    record.has_kommentar_column = columns.kommentar;
    // An empty stored path counts as no receipt, as in fetch_beleg_pfad.
    if (columns.beleg && !r["beleg_pfad"].is_null() && !r["beleg_pfad"].as_text().empty()) record.beleg_pfad = r["beleg_pfad"].as_text();
    if (columns.geschaeftlich) record.geschaeftlich = r["geschaeftlich"].as_int(0) != 0 ? 1 : 0;
    if (columns.kommentar) record.kommentar = text_of(r["kommentar"]);
    return record;
}

std::optional<std::string> fetch_beleg_pfad(db::Connection& c, const std::string& owner, std::int64_t id) {
    if (!db::has_beleg_pfad_column(c)) return std::nullopt;
    const auto row = c.execute("SELECT beleg_pfad FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
    if (!row || (*row)[0].is_null() || (*row)[0].as_text().empty()) return std::nullopt;
    return (*row)[0].as_text();
}

// Requires the receipt column to exist; unlike fetch_beleg_pfad it does not look first. An empty
// optional stores null. An id that is not the owner's changes nothing and is not reported, and
// manually_edit stays as it was.
void set_beleg_pfad(db::Connection& c, const std::string& owner, std::int64_t id, const std::optional<std::string>& beleg_pfad) {
    db::transaction(c, [&](db::Connection&) {
        c.execute("UPDATE buchungen SET beleg_pfad = %s WHERE id = %s AND user_id = %s", {beleg_pfad ? db::Value(*beleg_pfad) : db::Value(), id, owner});
    });
}

// Builds two SQL pieces over the same named parameters: `assignments` with the new values, and
// `changed`, a condition that is true when the stored row differs from the form.
// hand_edit_mark_when turns the condition into a further assignment, so one UPDATE both compares
// and saves.
bool update_booking(db::Connection& c, const std::string& owner, std::int64_t id, const BookingForm& form, BelegChange beleg,
                    const std::optional<std::string>& new_beleg_pfad) {
    if (const auto problem = booking_form_problem(form, FormKind::edit)) throw ValidationError(problem->message);
    const EnteredAmount entered = read_entered_amount(form.datum, form.betrag, form.typ);
    const OptionalColumns columns = optional_columns(c);
    std::string assignments =
        "datum = %(datum)s, art = %(art)s, beschreibung = %(beschreibung)s, soll = %(soll)s, haben = %(haben)s, kategorie = %(kategorie)s, "
        "kategorie2 = %(kategorie2)s, konto = %(konto)s, gegen_iban = %(gegen_iban)s, manually_edit = %(manually_edit)s";
    // Amounts are compared with a tolerance of half a cent, so floating-point noise is no change,
    // while 12.30 to 12.31 differs by 0.01 and is one.
    std::string changed =
        "IFNULL(datum, '') <> %(datum)s OR ABS(IFNULL(soll, 0) - %(soll)s) >= 0.005 OR ABS(IFNULL(haben, 0) - %(haben)s) >= 0.005 "
        "OR IFNULL(manually_edit, 0) <> %(manually_edit)s";
    // IFNULL on both sides makes null equal to an empty text. Without it, a comparison with null
    // would yield null, and filling an empty field would go unnoticed. The names are fixed
    // literals, so formatting them into the SQL brings in no user input.
    for (const char* text : {"art", "beschreibung", "kategorie", "kategorie2", "konto", "gegen_iban"}) {
        changed += fmt::format(" OR IFNULL({0}, '') <> IFNULL(%({0})s, '')", text);
    }
    db::NamedParams params{{"datum", util::format_date(entered.datum)},
                           {"art", form.art},
                           {"beschreibung", form.beschreibung},
                           {"soll", entered.soll},
                           {"haben", entered.haben},
                           {"kategorie", form.kategorie},
                           {"kategorie2", form.kategorie2},
                           {"konto", text_or_null(form.konto)},
                           {"gegen_iban", text_or_null(form.gegen_iban)},
                           {"manually_edit", form.manually_edit ? 1 : 0},
                           {"id", id},
                           {"owner", owner}};
    // Each parameter is added together with the placeholder that uses it.
    if (columns.geschaeftlich) {
        assignments += ", geschaeftlich = %(geschaeftlich)s";
        params["geschaeftlich"] = form.geschaeftlich ? 1 : 0;
    }
    if (columns.kommentar) {
        assignments += ", kommentar = %(kommentar)s";
        params["kommentar"] = text_or_null(form.kommentar);
        changed += " OR IFNULL(kommentar, '') <> IFNULL(%(kommentar)s, '')";
    }
    // `changed` must be complete here, because the next step builds its assignment from it; a
    // condition appended later would have no effect.
    if (columns.geschaeftlich) changed += " OR IFNULL(geschaeftlich, 0) <> %(geschaeftlich)s";
    // SQLite reads the old values of the row in every assignment, the condition's among them.
    assignments += hand_edit_mark_when(c, changed);
    // Added after the condition was used, so a new or removed receipt alone does not count as a
    // change of the booking.
    if (columns.beleg && beleg != BelegChange::keep) {
        assignments += ", beleg_pfad = %(beleg_pfad)s";
        // A replace without a path clears the reference, just as remove does.
        params["beleg_pfad"] = beleg == BelegChange::replace && new_beleg_pfad ? db::Value(*new_beleg_pfad) : db::Value();
    }
    return db::transaction(c, [&](db::Connection&) {
        // SQLite counts the rows matched, even if the values stay the same, so saving an untouched
        // form still returns true.
        const bool updated = c.execute_named("UPDATE buchungen SET " + assignments + " WHERE id = %(id)s AND user_id = %(owner)s", params).rowcount() > 0;
        if (updated) add_missing_accounts(c, owner);
        return updated;
    });
}

// Removes the row only. A caller that also wants to deal with the receipt file has to fetch its
// path beforehand.
bool delete_booking(db::Connection& c, const std::string& owner, std::int64_t id) {
    return db::transaction(c, [&](db::Connection&) {
        return c.execute("DELETE FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).rowcount() > 0;
    });
}

// Names must match exactly; an unknown one gives no action, which the caller has to handle.
std::optional<BulkAction> bulk_action_named(const std::string& name) {
    if (name == "delete") return BulkAction::remove;
    if (name == "set_geschaeftlich") return BulkAction::set_geschaeftlich;
    if (name == "unset_geschaeftlich") return BulkAction::unset_geschaeftlich;
    if (name == "set_kategorie") return BulkAction::set_kategorie;
    if (name == "set_kategorie2") return BulkAction::set_kategorie2;
    return std::nullopt;
}

// `value` matters only for the two category actions. A missing category is passed on as an empty
// text, a missing or empty subcategory as null.
std::int64_t apply_bulk_action(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids, BulkAction action,
                               const std::optional<std::string>& value) {
    switch (action) {
        case BulkAction::remove: return apply_grid_bulk(c, owner, ids, GridBulkAction::remove);
        case BulkAction::set_geschaeftlich: return apply_grid_bulk(c, owner, ids, GridBulkAction::set_geschaeftlich);
        case BulkAction::unset_geschaeftlich: return apply_grid_bulk(c, owner, ids, GridBulkAction::unset_geschaeftlich);
        case BulkAction::set_kategorie: return apply_grid_bulk(c, owner, ids, GridBulkAction::set_field, "kategorie", value.value_or(""));
        case BulkAction::set_kategorie2:
            return apply_grid_bulk(c, owner, ids, GridBulkAction::set_field, "kategorie2", value && !value->empty() ? db::Value(*value) : db::Value());
    }
    // Reached only if `action` holds a value outside the enum.
    return 0;
}

CsvExport export_bookings_csv(db::Connection& c, const FilterParams& params, const std::string& owner) {
    // Only the fields copied here narrow the export; the rest of the filter keeps its defaults. A
    // new filter field has no effect on the file until it is copied too.
    FilterParams narrowed;
    narrowed.year = params.year;
    narrowed.month = params.month;
    narrowed.konto = params.konto;
    narrowed.kategorie_filter = params.kategorie_filter;
    narrowed.kategorie2_filter = params.kategorie2_filter;
    narrowed.beschreibung_filter = params.beschreibung_filter;
    narrowed.umbuchungen = true;  // the export keeps every booking
    const WhereClause where = build_indexed_where(where_filter(narrowed, owner));
    const bool with_beleg = db::has_beleg_pfad_column(c);

    CsvExport result;
    // Header, select list and the fields of each row must keep the same order, because the rows
    // are read by position. The receipt comes last, so the other positions hold with or without
    // it.
    std::vector<std::string> header{"Datum", "Art", "Beschreibung", "Soll", "Haben", "Kategorie", "Unterkategorie", "Konto"};
    if (with_beleg) header.emplace_back("Beleg-Pfad");
    util::append_csv_record(result.text, header, ';');
    const std::string columns = std::string("datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto") + (with_beleg ? ", beleg_pfad" : "");
    // The id breaks ties between bookings of the same day, which keeps the order the same from one
    // export to the next.
    db::Cursor cursor = c.execute("SELECT " + columns + " FROM buchungen WHERE " + where.text() + " ORDER BY datum DESC, id DESC", where.params);
    while (auto row = cursor.fetchone()) {
        const db::Row& r = *row;
        // A row dated 2024-03-05 with soll 12.5 and haben null begins with 05.03.2024 and has
        // 12,50 and 0,00 as its amounts.
        std::vector<std::string> fields{csv_date(r[0]), text_of(r[1]), text_of(r[2]), csv_amount(r[3]), csv_amount(r[4]),
                                        text_of(r[5]),  text_of(r[6]), text_of(r[7])};
        if (with_beleg) fields.push_back(text_of(r[8]));
        util::append_csv_record(result.text, fields, ';');
        ++result.count;
    }
    return result;
}

}  // namespace zentavo::services
