#include "services/booking_grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

#include "services/accounts.h"
#include "services/booking_sums.h"
#include "services/import_batches.h"
#include "services/transfers.h"
#include "util/errors.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

constexpr std::array<const char*, 9> GRID_FIELDS{"art", "soll", "datum", "haben", "kategorie", "kommentar", "kategorie2", "beschreibung", "geschaeftlich"};

struct OptionalColumns {
    bool geschaeftlich = false, kommentar = false, beleg = false;
};

OptionalColumns optional_columns(db::Connection& c) {
    return {db::has_column(c, "geschaeftlich"), db::has_column(c, "kommentar"), db::has_beleg_pfad_column(c)};
}

std::string select_list(const OptionalColumns& columns, bool with_beleg) {
    std::string select = "id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, manually_edit";
    select += columns.geschaeftlich ? ", geschaeftlich" : ", 0 AS geschaeftlich";
    select += columns.kommentar ? ", kommentar" : ", NULL AS kommentar";
    if (with_beleg) select += columns.beleg ? ", beleg_pfad" : ", NULL AS beleg_pfad";
    // Whether the counter account is one of the owner's own, and the name of the booking's
    // account: both looked up among the owner's few accounts per booking.
    select += ", " + transfer_condition_sql("buchungen.user_id") + " AS umbuchung";
    select += ", IFNULL((SELECT CASE WHEN k.name = '' THEN k.iban ELSE k.name END FROM konten AS k WHERE k.user_id = buchungen.user_id "
              "AND (k.iban = buchungen.konto OR k.name = buchungen.konto) ORDER BY k.id LIMIT 1), konto) AS konto_name";
    return select;
}

// A text column: null as null, a text as it is, any other value in its text form.
void write_text_or_null(util::JsonWriter& out, const db::RowView& row, std::size_t column) {
    if (const auto text = row.text(column)) return out.string(*text);
    const db::Value value = row.value(column);
    if (value.is_null()) {
        out.null();
    } else {
        out.string(value.as_text());
    }
}

// The same with null as the empty text.
void write_text_or_empty(util::JsonWriter& out, const db::RowView& row, std::size_t column) {
    if (const auto text = row.text(column)) return out.string(*text);
    out.string(row.value(column).as_text());
}

// The booking object of one row selected with select_list, written as it is read. Its members
// stand in the order of their names, as the JSON library orders an object's members: clients
// have always seen them so.
// `partners`: the other legs of paired transfers by booking id (none: every booking without).
void write_booking(util::JsonWriter& out, const db::RowView& row, bool with_beleg, bool missing_date_as_null,
                   const std::map<std::int64_t, TransferPartner>* partners) {
    const double soll = row.number(4).value_or(0.0);
    const double haben = row.number(5).value_or(0.0);
    const db::Value date = row.value(1);
    const std::string datum = date.is_null() ? std::string() : date.as_text().substr(0, 10);
    const db::Value manually_edit = row.value(10);
    const std::size_t looked_up = with_beleg ? 14 : 13;  // umbuchung, then konto_name
    out.begin_object();
    out.key("art");
    write_text_or_null(out, row, 2);
    if (with_beleg) {
        out.key("beleg_pfad");
        write_text_or_empty(out, row, 13);
    }
    out.key("beschreibung");
    write_text_or_null(out, row, 3);
    out.key("betrag");
    out.number(haben - soll);
    out.key("datum");
    if (datum.empty() && missing_date_as_null) {
        out.null();
    } else {
        out.string(datum);
    }
    out.key("gegen_iban");
    write_text_or_null(out, row, 9);
    out.key("gegenbuchung");
    const auto partner = partners != nullptr ? partners->find(row.value(0).as_int()) : std::map<std::int64_t, TransferPartner>::const_iterator();
    if (partners != nullptr && partner != partners->end()) {
        out.begin_object();
        out.key("datum");
        out.string(partner->second.datum);
        out.key("id");
        out.integer(partner->second.id);
        out.key("konto_name");
        out.string(partner->second.konto_name);
        out.end_object();
    } else {
        out.null();
    }
    out.key("geschaeftlich");
    out.boolean(row.value(11).as_int(0) != 0);
    out.key("haben");
    out.number(haben);
    out.key("id");
    out.integer(row.value(0).as_int());
    out.key("kategorie");
    write_text_or_null(out, row, 6);
    out.key("kategorie2");
    write_text_or_null(out, row, 7);
    out.key("kommentar");
    write_text_or_empty(out, row, 12);
    out.key("konto");
    write_text_or_null(out, row, 8);
    out.key("konto_name");
    write_text_or_null(out, row, looked_up + 1);
    out.key("manually_edit");
    if (manually_edit.is_null()) {
        out.null();
    } else {
        out.integer(manually_edit.as_int());
    }
    out.key("soll");
    out.number(soll);
    out.key("umbuchung");
    out.boolean(row.value(looked_up).as_int(0) != 0);
    out.end_object();
}

// Room for the answer, so that a large one (30 MB for 100,000 bookings) is not grown and copied
// step by step: the bookings in the filter's span of dates, counted on the owner/date index alone
// (an upper bound of the rows), at a little more than a booking object usually takes.
std::size_t answer_capacity(db::Connection& c, const WhereFilter& filter) {
    constexpr std::size_t BYTES_PER_BOOKING = 384;
    WhereFilter span;
    span.owner = filter.owner;
    span.year = filter.year;
    span.month = filter.month;
    span.datum = filter.datum;
    const WhereClause where = build_indexed_where(span);
    const auto count = c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where.text(), where.params).fetchone();
    return count ? static_cast<std::size_t>(std::max<std::int64_t>((*count)[0].as_int(), 0)) * BYTES_PER_BOOKING : 0;
}

std::string id_placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "%s" : ", %s";
    return text;
}

// A booking's signed amount in whole cents, as sums and amount searches compare it.
constexpr const char* CENTS_SQL = "CAST(ROUND((IFNULL(haben, 0) - IFNULL(soll, 0)) * 100) AS INTEGER)";

// The orders a page may ask for. Keys are never null (the date is never stored without), so
// that the position of a booking (position_of) is counted in the same order the page is read in;
// the date as it is lets the page walk the owner/date index.
struct SortKey {
    const char* field;
    const char* expression;
};
constexpr std::array<SortKey, 11> SORT_KEYS{{{"datum", "datum"},
                                             {"beschreibung", "IFNULL(beschreibung, '') COLLATE NOCASE"},
                                             {"kategorie", "IFNULL(kategorie, '') COLLATE NOCASE"},
                                             {"kategorie2", "IFNULL(kategorie2, '') COLLATE NOCASE"},
                                             {"konto", "IFNULL(konto, '') COLLATE NOCASE"},
                                             {"konto_name", "IFNULL(konto, '') COLLATE NOCASE"},
                                             {"art", "IFNULL(art, '') COLLATE NOCASE"},
                                             {"betrag", "IFNULL(haben, 0) - IFNULL(soll, 0)"},
                                             {"soll", "IFNULL(soll, 0)"},
                                             {"haben", "IFNULL(haben, 0)"},
                                             {"kommentar", "IFNULL(kommentar, '') COLLATE NOCASE"}}};

std::string sort_expression(const OptionalColumns& columns, const std::string& field) {
    if (field == "geschaeftlich") return columns.geschaeftlich ? "IFNULL(geschaeftlich, 0)" : "0";
    if (field == "kommentar" && !columns.kommentar) return "''";
    for (const SortKey& key : SORT_KEYS) {
        if (field == key.field) return key.expression;
    }
    return SORT_KEYS[0].expression;
}

// How many bookings of the filter come before booking `id` in the order of `key`; none when the
// booking is not in the filter.
std::optional<std::int64_t> position_of(db::Connection& c, const WhereClause& where, const std::string& key, bool descending, std::int64_t id) {
    db::Params params = where.params;
    params.emplace_back(id);
    const auto target = c.execute("SELECT " + key + " FROM buchungen WHERE " + where.text() + " AND id = %s", params).fetchone();
    if (!target) return std::nullopt;
    const char* before = descending ? ">" : "<";
    params = where.params;
    params.push_back((*target)[0]);
    params.push_back((*target)[0]);
    params.emplace_back(id);
    const auto count = c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where.text() + " AND (" + key + " " + before + " %s OR (" + key + " = %s AND id " +
                                     before + " %s))",
                                 params)
                           .fetchone();
    return count ? (*count)[0].as_int(0) : 0;
}

// The filter's clause with the search: a text in any of the text columns, or an amount (either
// side unless the search carries a sign).
WhereClause grid_where(const GridFilter& filter) {
    WhereClause where = build_indexed_where(filter.where);
    if (filter.q) {
        std::string condition = "(beschreibung LIKE %s OR kommentar LIKE %s OR kategorie LIKE %s OR kategorie2 LIKE %s OR art LIKE %s OR gegen_iban LIKE %s";
        for (int i = 0; i < 6; ++i) where.params.emplace_back("%" + *filter.q + "%");
        if (const auto amount = typed_amount(*filter.q)) {
            condition += amount->with_sign ? fmt::format(" OR {} = %s", CENTS_SQL) : fmt::format(" OR ABS({}) = %s", CENTS_SQL);
            where.params.emplace_back(amount->with_sign ? amount->cents : std::abs(amount->cents));
        }
        where.conditions.push_back(condition + ")");
    }
    if (filter.kommentar) {
        where.conditions.emplace_back("kommentar LIKE %s");
        where.params.emplace_back("%" + *filter.kommentar + "%");
    }
    return where;
}

// The count and net sum in cents of the filter's bookings: from the kept groups where they
// answer (no search, a filter on what the groups hold), else added up from the bookings. The
// groups' sum is of exact millionths, rounded once; the bookings' rounds each amount to cents:
// the two agree for amounts in whole cents, as every bank gives them.
struct GridTotals {
    std::int64_t count = 0;
    std::int64_t cents = 0;
};
GridTotals grid_totals(db::Connection& c, const GridFilter& filter, const WhereClause& where) {
    GridTotals totals;
    if (!filter.q && !filter.kommentar) {
        if (const auto groups = kept_groups(c, filter.where, KeptGrouping{"user_id", "", {}, KeptBy::month})) {
            double net = 0.0;
            for (const KeptGroup& group : *groups) {
                totals.count += group.count;
                net += group.haben - group.soll;
            }
            totals.cents = std::llround(net * 100.0);
            return totals;
        }
    }
    if (const auto row = c.execute("SELECT COUNT(*), IFNULL(SUM(" + std::string(CENTS_SQL) + "), 0) FROM buchungen WHERE " + where.text(), where.params).fetchone()) {
        totals.count = (*row)[0].as_int(0);
        totals.cents = (*row)[1].as_int(0);
    }
    return totals;
}

}  // namespace

std::string grid_bookings_json(db::Connection& c, const GridFilter& filter) {
    const WhereClause where = grid_where(filter);
    const OptionalColumns columns = optional_columns(c);
    util::JsonWriter out;
    // A search keeps few bookings; otherwise most of the span's, often every one of the owner's.
    if (!filter.q && !filter.kommentar) out.reserve(answer_capacity(c, filter.where));
    const auto partners = filter.where.owner ? fetch_transfer_partners(c, *filter.where.owner) : std::map<std::int64_t, TransferPartner>{};
    out.begin_array();
    c.execute("SELECT " + select_list(columns, true) + " FROM buchungen WHERE " + where.text() + " ORDER BY datum DESC, id DESC", where.params)
        .for_each([&](const db::RowView& row) { write_booking(out, row, true, true, &partners); });
    out.end_array();
    return out.take();
}

bool is_grid_sort_field(const std::string& field) {
    return field == "geschaeftlich" || std::any_of(SORT_KEYS.begin(), SORT_KEYS.end(), [&](const SortKey& key) { return field == key.field; });
}

std::string grid_page_json(db::Connection& c, const GridFilter& filter, const GridPageRequest& page) {
    const WhereClause where = grid_where(filter);
    const OptionalColumns columns = optional_columns(c);
    const std::string key = sort_expression(columns, page.sort);
    const char* direction = page.absteigend ? "DESC" : "ASC";
    const GridTotals totals = grid_totals(c, filter, where);
    const std::int64_t gesamt = totals.count;
    const std::int64_t summe_cents = totals.cents;
    const std::int64_t pro_seite = std::clamp<std::int64_t>(page.pro_seite, 1, GRID_PAGE_MOST);
    const std::int64_t seiten = std::max<std::int64_t>(1, (gesamt + pro_seite - 1) / pro_seite);
    std::int64_t seite = std::clamp<std::int64_t>(page.seite, 1, seiten);
    if (page.zeige) {
        if (const auto position = position_of(c, where, key, page.absteigend, *page.zeige)) seite = *position / pro_seite + 1;
    }
    const auto partners = filter.where.owner ? fetch_transfer_partners(c, *filter.where.owner) : std::map<std::int64_t, TransferPartner>{};
    util::JsonWriter out;
    out.begin_object();
    out.key("gesamt");
    out.integer(gesamt);
    out.key("pro_seite");
    out.integer(pro_seite);
    out.key("seite");
    out.integer(seite);
    out.key("seiten");
    out.integer(seiten);
    out.key("summe");
    out.number(static_cast<double>(summe_cents) / 100.0);
    out.key("zeilen");
    out.begin_array();
    db::Params params = where.params;
    params.emplace_back(pro_seite);
    params.emplace_back((seite - 1) * pro_seite);
    c.execute("SELECT " + select_list(columns, true) + " FROM buchungen WHERE " + where.text() + " ORDER BY " + key + " " + direction + ", id " + direction +
                  " LIMIT %s OFFSET %s",
              params)
        .for_each([&](const db::RowView& row) { write_booking(out, row, true, true, &partners); });
    out.end_array();
    out.end_object();
    return out.take();
}

std::optional<TypedAmount> typed_amount(std::string_view text) {
    text = util::strip_view(text);
    if (text.size() >= 3 && text.substr(text.size() - 3) == "\xE2\x82\xAC") text = util::strip_view(text.substr(0, text.size() - 3));  // €
    TypedAmount amount;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        amount.with_sign = true;
        text.remove_prefix(1);
    } else if (text.substr(0, 3) == "\xE2\x88\x92") {  // the minus sign
        negative = amount.with_sign = true;
        text.remove_prefix(3);
    }
    text = util::strip_view(text);
    // The last mark followed by one or two digits is the decimal mark; every other mark groups
    // thousands and is followed by three digits.
    constexpr std::size_t MOST_DIGITS = 15;
    const std::size_t last_mark = text.find_last_of(".,");
    std::string_view whole = text;
    std::string_view fraction;
    if (last_mark != std::string_view::npos && text.size() - last_mark - 1 <= 2) {
        whole = text.substr(0, last_mark);
        fraction = text.substr(last_mark + 1);
        if (fraction.empty()) return std::nullopt;
    }
    if (whole.empty() || whole.front() == '.' || whole.front() == ',') return std::nullopt;
    std::int64_t units = 0;
    std::size_t digits = 0;
    std::size_t since_mark = 0;
    bool grouped = false;
    for (const char ch : whole) {
        if (ch == '.' || ch == ',') {
            if ((grouped && since_mark != 3) || since_mark == 0 || since_mark > 3) return std::nullopt;
            grouped = true;
            since_mark = 0;
            continue;
        }
        if (ch < '0' || ch > '9' || ++digits > MOST_DIGITS) return std::nullopt;
        units = units * 10 + (ch - '0');
        ++since_mark;
    }
    if (grouped && since_mark != 3) return std::nullopt;
    std::int64_t cents = units * 100;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const char ch = fraction[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        cents += (ch - '0') * (i == 0 ? 10 : 1);
    }
    amount.cents = negative ? -cents : cents;
    return amount;
}

std::optional<double> set_booking_amount(db::Connection& c, const std::string& owner, std::int64_t id, const TypedAmount& amount) {
    // Without a sign the booking keeps its side: a debit stays a debit.
    const std::string debit = amount.with_sign ? (amount.cents < 0 ? "1" : "0") : "(IFNULL(soll, 0) > 0)";
    const double size = static_cast<double>(amount.cents < 0 ? -amount.cents : amount.cents) / 100.0;
    return db::transaction(c, [&](db::Connection&) -> std::optional<double> {
        const bool changed = c.execute("UPDATE buchungen SET soll = CASE WHEN " + debit + " THEN %s ELSE 0 END, haben = CASE WHEN " + debit +
                                           " THEN 0 ELSE %s END, manually_edit = 1" + hand_edit_mark(c) + " WHERE id = %s AND user_id = %s",
                                       {size, size, id, owner})
                                 .rowcount() > 0;
        if (!changed) return std::nullopt;
        const auto row = c.execute("SELECT IFNULL(haben, 0) - IFNULL(soll, 0) FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
        return row ? std::optional<double>((*row)[0].as_double()) : std::nullopt;
    });
}

bool is_grid_field(const std::string& field) {
    for (const char* allowed : GRID_FIELDS) {
        if (field == allowed) return true;
    }
    return false;
}

bool set_booking_field(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& field, const db::Value& value) {
    if (!is_grid_field(field)) throw ValidationError(fmt::format("Feld \"{}\" nicht erlaubt", field));
    // `field` is one of the fixed column names above, never outside text.
    return db::transaction(c, [&](db::Connection&) {
        return c.execute("UPDATE buchungen SET " + field + " = %s, manually_edit = 1" + hand_edit_mark(c) + " WHERE id = %s AND user_id = %s", {value, id, owner})
                   .rowcount() > 0;
    });
}

std::optional<std::string> replace_booking(db::Connection& c, const std::string& owner, std::int64_t id, const GridBooking& booking) {
    const OptionalColumns columns = optional_columns(c);
    std::string assignments =
        "datum = %(datum)s, art = %(art)s, beschreibung = %(beschreibung)s, soll = %(soll)s, haben = %(haben)s, kategorie = %(kategorie)s, "
        "kategorie2 = %(kategorie2)s, konto = %(konto)s, gegen_iban = %(gegen_iban)s, manually_edit = 1" + hand_edit_mark(c);
    const auto optional_text = [](const std::optional<std::string>& text) { return text ? db::Value(*text) : db::Value(); };
    db::NamedParams params{{"datum", booking.datum},
                           {"art", booking.art},
                           {"beschreibung", booking.beschreibung},
                           {"soll", booking.soll},
                           {"haben", booking.haben},
                           {"kategorie", booking.kategorie},
                           {"kategorie2", optional_text(booking.kategorie2)},
                           {"konto", optional_text(booking.konto)},
                           {"gegen_iban", optional_text(booking.gegen_iban)},
                           {"id", id},
                           {"owner", owner}};
    if (columns.geschaeftlich) {
        assignments += ", geschaeftlich = %(geschaeftlich)s";
        params["geschaeftlich"] = booking.geschaeftlich ? 1 : 0;
    }
    if (columns.kommentar) {
        assignments += ", kommentar = %(kommentar)s";
        params["kommentar"] = optional_text(booking.kommentar);
    }
    return db::transaction(c, [&](db::Connection&) -> std::optional<std::string> {
        if (c.execute_named("UPDATE buchungen SET " + assignments + " WHERE id = %(id)s AND user_id = %(owner)s", params).rowcount() == 0) {
            return std::nullopt;
        }
        // A booking moved to an account text not seen before makes that account.
        add_missing_accounts(c, owner);
        const auto partners = fetch_transfer_partners(c, owner);
        std::optional<std::string> text;
        c.execute("SELECT " + select_list(columns, false) + " FROM buchungen WHERE id = %s AND user_id = %s", {id, owner})
            .for_each([&](const db::RowView& row) {
                util::JsonWriter out;
                write_booking(out, row, false, false, &partners);
                text = out.take();
            });
        return text;
    });
}

std::int64_t apply_grid_bulk(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids, GridBulkAction action,
                             const std::string& field, const db::Value& value) {
    if (ids.empty()) return 0;
    db::Params params;
    std::string statement;
    switch (action) {
        case GridBulkAction::remove: statement = "DELETE FROM buchungen"; break;
        case GridBulkAction::set_geschaeftlich: statement = "UPDATE buchungen SET geschaeftlich = 1, manually_edit = 1"; break;
        case GridBulkAction::unset_geschaeftlich: statement = "UPDATE buchungen SET geschaeftlich = 0, manually_edit = 1"; break;
        case GridBulkAction::set_field:
            if (field != "kategorie" && field != "kommentar" && field != "kategorie2") throw ValidationError("Feld nicht erlaubt");
            statement = "UPDATE buchungen SET " + field + " = %s, manually_edit = 1";
            params.push_back(value);
            break;
    }
    if (action != GridBulkAction::remove) statement += hand_edit_mark(c);
    for (const std::int64_t id : ids) params.emplace_back(id);
    params.emplace_back(owner);
    return db::transaction(c, [&](db::Connection&) {
        return c.execute(statement + " WHERE id IN (" + id_placeholders(ids.size()) + ") AND user_id = %s", params).rowcount();
    });
}

}  // namespace zentavo::services
