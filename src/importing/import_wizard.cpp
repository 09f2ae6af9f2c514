#include "importing/import_wizard.h"

#include "importing/import_categoriser.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/logging.h"
#include "importing/booking_store.h"
#include "importing/import_data.h"
#include "services/accounts.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view PREVIEW_PREFIX = ".preview_";
constexpr std::size_t PREVIEW_HEX_DIGITS = 12;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string trimmed(std::string_view text) { return util::strip(text); }

std::string stored_text(const db::Value& value) {
    if (value.is_null()) return "";
    if (value.is_date()) return util::format_date(value.as_date());
    return value.as_text();
}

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

const UpdateField* update_field(std::string_view name) {
    for (const UpdateField& field : UPDATE_ALLOWED_FIELDS) {
        if (field.field == name) return &field;
    }
    return nullptr;
}

constexpr const char* BOOKING_COLUMNS = "SELECT id, datum, beschreibung, soll, haben, konto, art, kategorie, kategorie2, kommentar FROM buchungen ";

// The stored booking a file row stands for (see is_match_mode); nullopt when there is none.
class BookingFinder {
public:
    BookingFinder(db::Connection& connection, const std::string& owner, std::string_view match_by)
        : connection_(connection), owner_(owner), match_by_(match_by), hash_column_(db::has_column(connection, "import_hash")) {}

    std::optional<db::Row> find(const ParsedTransaction& t) {
        if ((match_by_ == "hash" || match_by_ == "hash_or_content") && hash_column_ && !t.import_hash.empty()) {
            auto found = connection_.execute(std::string(BOOKING_COLUMNS) + "WHERE user_id = %s AND import_hash = %s LIMIT 1", {owner_, t.import_hash}).fetchone();
            if (found) return found;
        }
        if (match_by_ == "content" || match_by_ == "hash_or_content") {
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

}  // namespace

fs::path preview_dir(const fs::path& import_folder, const std::string& user_id) { return owner_import_dir(import_folder, user_id); }

bool is_preview_name(std::string_view name) {
    if (name.substr(0, PREVIEW_PREFIX.size()) != PREVIEW_PREFIX) return false;
    const std::string_view rest = name.substr(PREVIEW_PREFIX.size());
    if (rest.size() < PREVIEW_HEX_DIGITS) return false;
    for (std::size_t i = 0; i < PREVIEW_HEX_DIGITS; ++i) {
        if (!is_lower_hex(rest[i])) return false;
    }
    const std::string_view extension = rest.substr(PREVIEW_HEX_DIGITS);
    return extension == ".csv" || extension == ".xlsx";
}

std::string new_preview_name(std::string_view extension) {
    const std::string hex = util::remove_all(util::uuid4(), "-");
    return std::string(PREVIEW_PREFIX) + hex.substr(0, PREVIEW_HEX_DIGITS) + std::string(extension);
}

fs::path existing_preview(const fs::path& folder, std::string_view name, const std::string& missing_text) {
    // The name comes from the browser: nothing but a preview name may reach the file system.
    if (!is_preview_name(name)) throw ValidationError(INVALID_PREVIEW_PATH);
    const fs::path file = folder / std::string(name);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) throw ValidationError(missing_text);
    return file;
}

WizardImportCounts import_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                                       const ImportCategoriser* categoriser) {
    WizardImportCounts counts;
    const std::optional<std::string> owner_value(owner);
    connection.begin_write();
    try {
        BookingStore store(connection, probe_booking_columns(connection), owner_value);
        for (const ParsedTransaction& read : transactions) {
            ParsedTransaction sorted;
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
                if (e.is_unique_violation()) {
                    ++counts.skipped;
                } else {
                    ++counts.errors;
                    base::app_logger()->warn("Import-Assistent: Zeile nicht gespeichert: {}", e.what());
                }
            }
        }
        services::settle_imported_accounts(connection, owner, {});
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

bool is_match_mode(std::string_view match_by) { return match_by == "hash" || match_by == "content" || match_by == "hash_or_content"; }

ordered_json diff_transactions(db::Connection& connection, const std::string& owner, const std::vector<ParsedTransaction>& transactions,
                               const std::vector<std::string>& update_fields, std::string_view match_by) {
    std::vector<const UpdateField*> fields;
    ordered_json meta = ordered_json::object();
    for (const std::string& name : update_fields) {
        const UpdateField* field = update_field(name);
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
            unmatched.push_back({{"datum", util::format_date(t.datum)}, {"beschreibung", t.beschreibung}, {"betrag", round2(t.haben - t.soll)}});
            continue;
        }
        ordered_json changes = ordered_json::array();
        for (const UpdateField* field : fields) {
            const std::string new_value = trimmed(row_value(t, field->field));
            const std::string old_value = trimmed(stored_text((*booking)[field->field]));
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

UpdateCounts apply_updates(db::Connection& connection, const std::string& owner, const std::vector<BookingUpdate>& updates) {
    UpdateCounts counts;
    const bool kommentar_column = db::has_column(connection, "kommentar");
    connection.begin_write();
    try {
        for (const BookingUpdate& update : updates) {
            if (update.buchung_id == 0) continue;
            // Only names of the fixed list enter the statement; the values are bound.
            std::string assignments;
            db::Params params;
            for (const auto& [name, value] : update.fields) {
                const UpdateField* field = update_field(name);
                if (field == nullptr || (name == "kommentar" && !kommentar_column)) continue;
                assignments += std::string(field->field) + " = %s, ";
                params.emplace_back(value);
            }
            if (assignments.empty()) continue;
            params.emplace_back(update.buchung_id);
            params.emplace_back(owner);
            try {
                const db::Cursor cursor =
                    connection.execute("UPDATE buchungen SET " + assignments + "manually_edit = 1 WHERE id = %s AND user_id = %s", params);
                // A booking of another owner (or none at all) is not touched and not counted.
                if (cursor.rowcount() > 0) ++counts.updated;
            } catch (const db::Error& e) {
                ++counts.errors;
                base::app_logger()->warn("Update-Import: Buchung {} nicht geändert: {}", update.buchung_id, e.what());
            }
        }
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    return counts;
}

}  // namespace zentavo::importing
