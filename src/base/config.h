#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

// The configuration file config.json: one JSON object, read and rewritten whole.
namespace zentavo::base {

using Config = nlohmann::ordered_json;

// The stored object; a missing file, invalid JSON or a value that is not an object give an empty
// object. Other read failures (permissions, I/O) are thrown.
Config load_config();
Config load_config(const std::filesystem::path& file);

// Why the file's text is no configuration (invalid JSON, or not an object); nullopt when it is
// one, or holds nothing but blanks, or is missing. Read failures are thrown.
std::optional<std::string> config_damage(const std::filesystem::path& file);

// Replaces the file with `config`: 4-space indent, members in their order, non-ASCII as is, no
// line end after the closing brace, readable and writable by the owner only.
void save_config(const Config& config);
void save_config(const std::filesystem::path& file, const Config& config);

// Serialised form used by save_config.
std::string dump_config(const Config& config);

// On the first start writes {"SECRET_KEY": <64 hex digits>}; leaves an existing file untouched,
// whatever it holds. True when it created the file.
bool ensure_default_config();

// The configuration as read at start-up, replaced whole when a form saves a new one. Shared by
// every request; reading it touches no file.
class ConfigStore {
public:
    // Reads `file`; when that fails the store starts empty and load_failure() tells why.
    explicit ConfigStore(std::filesystem::path file);
    Config current() const;
    // Writes the file, then serves the new configuration. A damaged file is first set aside as
    // "config.json.beschaedigt-<time>" (logged): it may hold the user's session key and settings.
    void save(const Config& config);
    const std::optional<std::string>& load_failure() const { return load_failure_; }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Config config_;
    std::optional<std::string> load_failure_;
};

}  // namespace zentavo::base
