#include "base/config.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "base/paths.h"
#include "util/crypto.h"
#include "util/files.h"

namespace zentavo::base {

namespace fs = std::filesystem;

namespace {
constexpr mode_t OWNER_ONLY = 0600;
}

Config load_config() {
    const fs::path path = config_path();
    std::error_code ec;
    if (!fs::exists(path, ec)) return Config::object();
    const std::string text = util::read_file(path);
    Config parsed = Config::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return Config::object();
    return parsed;
}

std::string dump_config(const Config& config) {
    return config.dump(4, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

void save_config(const Config& config) {
    util::write_file_atomic(config_path(), dump_config(config), OWNER_ONLY);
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
