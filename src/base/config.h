#pragma once

#include <nlohmann/json_fwd.hpp>

// The configuration file config.json: one JSON object, read and rewritten whole.
namespace zentavo::base {

using Config = nlohmann::ordered_json;

// The stored object; a missing file, invalid JSON or a value that is not an object give an empty
// object. Other read failures (permissions, I/O) are thrown.
Config load_config();

// Replaces the file with `config`: 4-space indent, members in their order, non-ASCII as is, no
// line end after the closing brace, readable and writable by the owner only.
void save_config(const Config& config);

// Serialised form used by save_config.
std::string dump_config(const Config& config);

// On the first start writes {"SECRET_KEY": <64 hex digits>}; leaves an existing file untouched,
// whatever it holds. True when it created the file.
bool ensure_default_config();

}  // namespace zentavo::base
