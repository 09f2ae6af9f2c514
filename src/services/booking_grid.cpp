#include "services/booking_grid.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>

#include "util/errors.h"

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
    return select;
}

nlohmann::json text_or_null(const db::Value& value) { return value.is_null() ? nlohmann::json(nullptr) : nlohmann::json(value.as_text()); }

// The booking object of one row selected with select_list.
nlohmann::json booking_object(const db::Row& row, bool with_beleg, bool missing_date_as_null) {
    const double soll = row[4].as_double(0.0);
    const double haben = row[5].as_double(0.0);
    const std::string datum = row[1].is_null() ? std::string() : row[1].as_text().substr(0, 10);
    nlohmann::json object{{"id", row[0].as_int()},
                          {"datum", datum.empty() && missing_date_as_null ? nlohmann::json(nullptr) : nlohmann::json(datum)},
                          {"art", text_or_null(row[2])},
                          {"beschreibung", text_or_null(row[3])},
                          {"soll", soll},
                          {"haben", haben},
                          {"betrag", haben - soll},
                          {"kategorie", text_or_null(row[6])},
                          {"kategorie2", text_or_null(row[7])},
                          {"konto", text_or_null(row[8])},
                          {"gegen_iban", text_or_null(row[9])},
                          {"manually_edit", row[10].is_null() ? nlohmann::json(nullptr) : nlohmann::json(row[10].as_int())},
                          {"geschaeftlich", row[11].as_int(0) != 0},
                          {"kommentar", row[12].is_null() ? std::string() : row[12].as_text()}};
    if (with_beleg) object["beleg_pfad"] = row[13].is_null() ? std::string() : row[13].as_text();
    return object;
}

std::string id_placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "%s" : ", %s";
    return text;
}

}  // namespace

std::string grid_bookings_json(db::Connection& c, const GridFilter& filter) {
    WhereClause where = build_indexed_where(filter.where);
    if (filter.q) {
        where.conditions.emplace_back(
            "(beschreibung LIKE %s OR kommentar LIKE %s OR kategorie LIKE %s OR kategorie2 LIKE %s OR art LIKE %s OR gegen_iban LIKE %s)");
        for (int i = 0; i < 6; ++i) where.params.emplace_back("%" + *filter.q + "%");
    }
    if (filter.kommentar) {
        where.conditions.emplace_back("kommentar LIKE %s");
        where.params.emplace_back("%" + *filter.kommentar + "%");
    }
    const OptionalColumns columns = optional_columns(c);
    db::Cursor cursor =
        c.execute("SELECT " + select_list(columns, true) + " FROM buchungen WHERE " + where.text() + " ORDER BY datum DESC, id DESC", where.params);
    std::string out = "[";
    bool first = true;
    while (auto row = cursor.fetchone()) {
        if (!first) out += ',';
        first = false;
        out += booking_object(*row, true, true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += ']';
    return out;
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
        return c.execute("UPDATE buchungen SET " + field + " = %s, manually_edit = 1 WHERE id = %s AND user_id = %s", {value, id, owner}).rowcount() > 0;
    });
}

std::optional<std::string> replace_booking(db::Connection& c, const std::string& owner, std::int64_t id, const GridBooking& booking) {
    const OptionalColumns columns = optional_columns(c);
    std::string assignments =
        "datum = %(datum)s, art = %(art)s, beschreibung = %(beschreibung)s, soll = %(soll)s, haben = %(haben)s, kategorie = %(kategorie)s, "
        "kategorie2 = %(kategorie2)s, konto = %(konto)s, gegen_iban = %(gegen_iban)s, manually_edit = 1";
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
        const auto row = c.execute("SELECT " + select_list(columns, false) + " FROM buchungen WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
        if (!row) return std::nullopt;
        return booking_object(*row, false, false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
    for (const std::int64_t id : ids) params.emplace_back(id);
    params.emplace_back(owner);
    return db::transaction(c, [&](db::Connection&) {
        return c.execute(statement + " WHERE id IN (" + id_placeholders(ids.size()) + ") AND user_id = %s", params).rowcount();
    });
}

}  // namespace zentavo::services
