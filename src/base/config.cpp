/*
 * Reads and writes the JSON configuration and keeps a copy in memory for the requests. ConfigStore
 * loads the file once and then answers from config_; save updates file and copy under one mutex.
 * Loading turns damaged text into an empty object, so save asks config_damage before it overwrites
 * anything. A key written by ensure_default_config is served only by a store built afterwards.
 */
#include "base/config.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "base/logging.h"
#include "base/paths.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/json_input.h"

namespace zentavo::base {

namespace fs = std::filesystem;

namespace {
constexpr mode_t OWNER_ONLY = 0600;
}

Config load_config() { return load_config(config_path()); }

Config load_config(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Config::object();
    const std::string text = util::read_file(path);
    Config parsed = util::parse_json_bounded<Config>(text);
    if (parsed.is_discarded() || !parsed.is_object()) return Config::object();
    return parsed;
}

std::optional<std::string> config_damage(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    const std::string text = util::read_file(path);
    // A blank file holds nothing worth setting aside.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    try {
        // Valid JSON can still be no configuration: [1] parses but is an array.
        if (Config::parse(text).is_object()) return std::nullopt;
        return "kein JSON-Objekt";
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string dump_config(const Config& config) {
    // Without the replace handler, a string with invalid UTF-8 would make dump throw.
    return config.dump(4, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

void save_config(const Config& config) { save_config(config_path(), config); }

void save_config(const fs::path& file, const Config& config) { util::write_file_atomic(file, dump_config(config), OWNER_ONLY); }

ConfigStore::ConfigStore(fs::path file) : file_(std::move(file)), config_(Config::object()) {
    try {
        config_ = load_config(file_);
    } catch (const std::exception& e) {
        load_failure_ = e.what();
    }
}

Config ConfigStore::current() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void ConfigStore::save(const Config& config) {
    std::lock_guard lock(mutex_);
    // Has to happen before the write, which would destroy the damaged text.
    if (const auto damage = config_damage(file_)) {
        const fs::path aside = util::set_aside_damaged(file_);
        app_logger()->warn("config.json war beschädigt ({}) und ist vor dem Speichern als {} aufbewahrt worden.", *damage, aside.filename().string());
    }
    save_config(file_, config);
    // Reached only after a successful write; if that throws, readers keep the old configuration.
    config_ = config;
}

bool ensure_default_config() {
    const fs::path path = config_path();
    std::error_code ec;
    if (fs::exists(path, ec)) return false;
    Config initial = Config::object();
    initial["SECRET_KEY"] = util::random_hex(32);
    return util::create_file_exclusive(path, dump_config(initial), OWNER_ONLY);
}

}  // namespace zentavo::base
