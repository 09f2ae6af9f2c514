/*
 * Reads and writes text values in app_settings by key, with one row per key. The two-argument
 * reader reports a missing row as nullopt, and the readers with a default build on it. Investment
 * pairs are turned into JSON text first and then stored through the same setter as other values.
 */
#include "services/settings.h"

#include <nlohmann/json.hpp>

#include "db/db.h"

namespace zentavo::services {

std::optional<std::string> get_setting(db::Connection& c, std::string_view key) {
    auto row = c.execute("SELECT setting_value FROM app_settings WHERE setting_key = %s", {key}).fetchone();
    if (!row) return std::nullopt;
    return (*row)[0].as_text();
}

std::string get_setting(db::Connection& c, std::string_view key, std::string_view fallback) {
    // The fallback replaces a missing row, not a stored empty string; reference_data_mode
    // therefore tests for empty itself.
    return get_setting(c, key).value_or(std::string(fallback));
}

void set_setting(db::Connection& c, std::string_view key, std::string_view value) {
    db::transaction(c, [&](db::Connection&) {
        c.execute("INSERT INTO app_settings (setting_key, setting_value) VALUES (%s, %s) "
                  "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value",
                  {key, value});
        c.commit();
    });
}

std::string reference_data_mode(db::Connection& c) {
    const std::string mode = get_setting(c, "reference_data_mode", "shared");
    return mode.empty() ? "shared" : mode;
}

std::string investment_filters_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const auto ascii = [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true); };
    std::string text = "[";
    for (const auto& [kategorie, kategorie2] : pairs) {
        if (text.size() > 1) text += ", ";
        text += "{\"kategorie\": " + ascii(kategorie) + ", \"kategorie2\": " + ascii(kategorie2) + "}";
    }
    return text + "]";
}

void save_investment_pairs(db::Connection& c, const std::vector<std::pair<std::string, std::string>>& pairs) {
    set_setting(c, "investment_filters", investment_filters_json(pairs));
}

}  // namespace zentavo::services
