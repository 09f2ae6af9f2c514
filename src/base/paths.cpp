/*
 * Works out where the program's writable data and its shipped resources lie. For the data the
 * environment is asked first, then the platform's usual place for the user; fixed names are
 * appended to that, and folders pass through one helper that creates them or throws. The free data
 * functions read the environment on each call, while a DataPaths keeps the paths it was built
 * with.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include "util/env.h"
#include "util/files.h"

namespace zentavo::base {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
    if (auto home = util::env_value("HOME")) return *home;
    // A process started without HOME still finds its folder through the user database.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::runtime_error("Home-Verzeichnis des Benutzers nicht gefunden");
}

fs::path platform_data_dir() {
#if defined(__APPLE__)
    return home_dir() / "Library" / "Application Support" / "Zentavo";
#elif defined(_WIN32)
    if (auto appdata = util::env_value("APPDATA")) return fs::path(*appdata) / "Zentavo";
    return home_dir() / "AppData" / "Roaming" / "Zentavo";
#else
    if (auto xdg = util::env_value("XDG_DATA_HOME")) return fs::path(*xdg) / "zentavo";
    return home_dir() / ".local" / "share" / "zentavo";
#endif
}

fs::path ensured(fs::path dir) {
    std::error_code ec;
    // An existing folder is no error, so the accessors can come through here on each call.
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("Ordner " + dir.string() + " konnte nicht angelegt werden (" + ec.message() + ")");
    return dir;
}

bool holds_resources(const fs::path& dir) {
    std::error_code ec;
    // The error_code form turns an absent or unreadable path into false, and the search moves on
    // to the next candidate.
    return fs::is_directory(dir / "migrations", ec);
}

}  // namespace

fs::path data_dir_location() {
    if (auto configured = util::env_value("ZENTAVO_DATA_DIR")) return *configured;
    return platform_data_dir();
}

fs::path data_dir() { return ensured(data_dir_location()); }

fs::path db_path() { return data_dir() / "zentavo.db"; }
fs::path config_path() { return data_dir() / "config.json"; }
fs::path backups_dir() { return ensured(data_dir() / "backups"); }
fs::path logs_dir() { return ensured(data_dir() / "logs"); }
fs::path belege_dir() { return ensured(data_dir() / "belege"); }
fs::path icons_dir() { return ensured(data_dir() / "icons"); }
fs::path import_dir() { return ensured(data_dir() / "import"); }

fs::path DataPaths::import_dir() const { return ensured(root / "import"); }
fs::path DataPaths::paperless_dir() const { return ensured(root / "paperless"); }
fs::path DataPaths::receipts_dir() const { return ensured(receipts); }
fs::path DataPaths::icons_dir() const { return ensured(root / "icons"); }

DataPaths data_paths_under(const fs::path& root) { return DataPaths{root, root / "zentavo.db", root / "belege"}; }

DataPaths configured_data_paths() {
    DataPaths paths = data_paths_under(data_dir());
    // Each override stands alone: ZENTAVO_DB moves the database only, while import/, icons/ and
    // paperless/ stay under root.
    if (auto database = util::env_value("ZENTAVO_DB")) paths.database = *database;
    if (auto receipts = util::env_value("BELEG_BASE_DIR")) paths.receipts = *receipts;
    return paths;
}

// The search runs on the first call and its result is kept for the life of the process. A program
// in /usr/bin tries /usr/bin, then /usr/share/zentavo.
fs::path resource_dir() {
    // An installed program carries its resources beside the executable or in ../share/zentavo;
    // a development build falls back to the source tree it was built from.
    static const fs::path dir = [] {
        const fs::path exe_dir = util::executable_dir();
        for (const fs::path& candidate : {exe_dir, exe_dir.parent_path() / "share" / "zentavo"}) {
            if (holds_resources(candidate)) return candidate;
        }
        return fs::path(ZENTAVO_SOURCE_DIR);
    }();
    return dir;
}

fs::path resource_path(std::string_view relative) { return resource_dir() / fs::path(relative); }

}  // namespace zentavo::base
