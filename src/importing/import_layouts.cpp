/*
 * Keeps the installation's own import layouts as a JSON list in one file and joins them with the
 * built-in ones for reading. Saving and deleting read the whole list, change it in memory and
 * replace the file, all under one process-wide mutex that loading takes too. The helpers in the
 * anonymous namespace do not lock, so their callers must already hold the mutex. It is not
 * recursive: code that holds it must call read_list, not load_custom_layouts.
 */
#include "importing/import_layouts.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "base/logging.h"
#include "importing/column_mapper.h"
#include "util/crypto.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/json_input.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Each change reads the whole list and writes it back: two requests at once must not lose
// each other's layout.
std::mutex g_layouts_mutex;

// A layouts file that is not a list is moved aside before the next save could replace it: the
// user may still get their layouts back from it. When it cannot be moved, nothing may write.
void set_aside_damaged_layouts(const fs::path& file, const std::string& problem) {
    try {
        // The warning names the new file, so it can only follow a successful move. If the move
        // fails, the exception below passes through read_list and ends a save or delete before
        // write_layouts is reached.
        const fs::path aside = util::set_aside_damaged(file);
        base::app_logger()->warn("Layout-Datei nicht lesbar ({}), als {} aufbewahrt; eigene Layouts beginnen leer.", problem, aside.filename().string());
    } catch (const std::exception& e) {
        base::app_logger()->error("Layout-Datei nicht lesbar ({}) und nicht beiseitezulegen: {}", problem, e.what());
        throw std::runtime_error("Die Datei der eigenen Layouts ist beschädigt und konnte nicht beiseitegelegt werden.");
    }
}

ordered_json read_list(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return ordered_json::array();
    std::string problem;
    try {
        ordered_json list = util::parse_json_bounded<ordered_json>(util::read_file(file));
        // A value that parses but is no list takes the same path as a read or parse error: the
        // file is set aside and the caller goes on with an empty list.
        if (list.is_array()) return list;
        problem = "keine JSON-Liste oder zu tief verschachtelt";
    } catch (const std::exception& e) {
        problem = e.what();
    }
    set_aside_damaged_layouts(file, problem);
    return ordered_json::array();
}

void write_layouts(const fs::path& file, const ordered_json& layouts) {
    fs::create_directories(file.parent_path());
    // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing, so one bad name
    // cannot block saving the whole list.
    util::write_file_atomic(file, layouts.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n", 0644);
}

}  // namespace

ordered_json load_custom_layouts(const fs::path& layouts_file) {
    const std::lock_guard lock(g_layouts_mutex);
    return read_list(layouts_file);
}

ordered_json save_custom_layout(const fs::path& layouts_file, ordered_json layout) {
    // Measured in bytes of the compact form, before the three fields below are added: exactly
    // 32768 bytes still pass.
    if (layout.dump(-1, ' ', false, ordered_json::error_handler_t::replace).size() > LAYOUT_SIZE_LIMIT) {
        throw ValidationError(fmt::format("Das Layout ist zu groß (höchstens {} KB).", LAYOUT_SIZE_LIMIT / 1024));
    }
    // These assignments overwrite fields of the same name that came with the layout, so a
    // re-imported one neither keeps its old id nor passes as built in.
    layout["id"] = "custom_" + util::uuid4().substr(0, 8);
    layout["builtin"] = false;
    layout["created"] = util::format_local(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S");
    const std::lock_guard lock(g_layouts_mutex);
    ordered_json layouts = read_list(layouts_file);
    // Checked under the same lock as the append, so two requests cannot both take the last place.
    // With 200 stored, the next one is refused.
    if (layouts.size() >= LAYOUT_COUNT_LIMIT) {
        throw ValidationError(fmt::format("Es gibt schon {} eigene Layouts; bitte zuerst nicht mehr gebrauchte löschen.", LAYOUT_COUNT_LIMIT));
    }
    layouts.push_back(layout);
    write_layouts(layouts_file, layouts);
    return layout;
}

bool delete_custom_layout(const fs::path& layouts_file, const std::string& layout_id) {
    const std::lock_guard lock(g_layouts_mutex);
    ordered_json layouts = read_list(layouts_file);
    ordered_json kept = ordered_json::array();
    for (ordered_json& layout : layouts) {
        // Entries that are no objects, or have no text as id, can never match and are kept as they
        // are.
        const auto id = layout.is_object() ? layout.find("id") : layout.end();
        if (id != layout.end() && id->is_string() && id->get_ref<const std::string&>() == layout_id) continue;
        kept.push_back(std::move(layout));
    }
    // Moving elements out leaves the array's length unchanged, so equal sizes mean that no id
    // matched and the file need not be rewritten.
    if (kept.size() == layouts.size()) return false;
    write_layouts(layouts_file, kept);
    return true;
}

ordered_json all_layouts(const fs::path& layouts_file) {
    ordered_json layouts = builtin_layouts();
    for (ordered_json& own : load_custom_layouts(layouts_file)) layouts.push_back(std::move(own));
    return layouts;
}

std::optional<ordered_json> find_layout(const fs::path& layouts_file, const std::string& layout_id) {
    for (ordered_json& layout : all_layouts(layouts_file)) {
        if (!layout.is_object()) continue;
        const auto id = layout.find("id");
        // The first match wins and the built-in layouts come first, so an own entry with the same
        // id cannot hide a built-in one.
        if (id != layout.end() && id->is_string() && id->get_ref<const std::string&>() == layout_id) return std::move(layout);
    }
    return std::nullopt;
}

ordered_json exported_layout(ordered_json layout) {
    // Erasing a key that is absent does nothing, so a layout that was never stored can be exported
    // too.
    for (const char* key : {"id", "builtin", "created"}) layout.erase(key);
    return layout;
}

std::string layout_file_name(const ordered_json& layout) {
    const auto name = layout.find("name");
    std::string base = name != layout.end() && name->is_string() && !name->get_ref<const std::string&>().empty()
                           ? name->get<std::string>()
                           : std::string("layout");
    // Characters outside ASCII become "_" as well, which keeps the download header plain.
    std::string safe;
    for (const char c : base) {
        // std::isalnum is undefined for negative values, which a plain char can have for bytes
        // from 0x80 up. "Bäcker 1" becomes "B_cker_1.json": the first byte of "ä" gives "_", its
        // second is dropped, and the space gives "_".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte of a character already replaced
        safe += (byte < 0x80 && (std::isalnum(byte) || c == '_' || c == '-')) ? c : '_';
    }
    return safe + ".json";
}

}  // namespace zentavo::importing
