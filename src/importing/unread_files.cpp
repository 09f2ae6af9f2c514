/*
 * Stores unreadable uploads as pairs in a hidden folder: the data under an id with ".datei" and a
 * JSON note with name and reason beside it. The data file decides whether an entry exists; the
 * note just describes it and may be missing or damaged. For that reason keep_unread writes the
 * note before moving the data, while discard_unread and unread_to_preview take the data away
 * before the note. Upload reports are single JSON files in a folder of their own, and old ones are
 * cleared when the next report is saved.
 */
#include "importing/unread_files.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/logging.h"
#include "importing/import_wizard.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* REPORTS_FOLDER = ".berichte";
constexpr std::size_t ID_DIGITS = 12;
// Used both for a malformed id and for a file that is gone, so the two cases get the same answer.
constexpr const char* GONE = "Diese Datei liegt nicht mehr vor; vielleicht wurde sie schon verworfen oder geöffnet.";
constexpr auto REPORT_AGE = std::chrono::hours(24);

// Fixed length and hex digits rule out dots and slashes, so a path built from an accepted id stays
// inside its folder. Upper-case digits are refused.
bool is_id(std::string_view text) {
    return text.size() == ID_DIGITS && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Must yield what is_id accepts: 12 / 2 = 6 random bytes, written as two hex digits per byte.
std::string new_id() { return util::random_hex(ID_DIGITS / 2); }

fs::path data_of(const fs::path& folder, const std::string& id) { return folder / (id + ".datei"); }
fs::path note_of(const fs::path& folder, const std::string& id) { return folder / (id + ".json"); }

std::optional<UnreadFile> read_note(const fs::path& folder, const std::string& id) {
    std::error_code ec;
    const fs::path data = data_of(folder, id);
    // symlink_status does not follow links, so a symbolic link does not pass as a regular file.
    if (!fs::is_regular_file(fs::symlink_status(data, ec))) return std::nullopt;
    // Starts with the id as the name and no reason; these stay in place when the note cannot be
    // read or parsed.
    UnreadFile file{id, id, "", data};
    try {
        const json note = json::parse(util::read_file(note_of(folder, id)));
        file.name = note.value("datei", id);
        file.reason = note.value("grund", "");
    } catch (const std::exception& e) {
        base::app_logger()->warn("Notiz zur nicht gelesenen Datei {} unlesbar: {}", id, e.what());
    }
    return file;
}

void remove_old_reports(const fs::path& folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error_code overloads let a missing folder or a file that has just vanished pass without
    // an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto modified = fs::last_write_time(entry.path(), ec);
        if (!ec && now - modified > REPORT_AGE) fs::remove(entry.path(), ec);
    }
}

}  // namespace

UnreadFile keep_unread(const fs::path& file, const std::string& name, const std::string& reason) {
    const fs::path folder = file.parent_path() / UNREAD_FOLDER;
    fs::create_directories(folder);
    const std::string id = new_id();
    // The note first: a file never lies there without the name and reason it is shown with.
    util::write_file_atomic(note_of(folder, id), json{{"datei", name}, {"grund", reason}}.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
    // If this throws, the note alone remains; unread_files goes by the data files and does not
    // list it.
    fs::rename(file, data_of(folder, id));
    return UnreadFile{id, name, reason, data_of(folder, id)};
}

std::vector<UnreadFile> unread_files(const fs::path& waiting_folder) {
    const fs::path folder = waiting_folder / UNREAD_FOLDER;
    std::vector<std::pair<fs::file_time_type, UnreadFile>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path path = entry.path();
        // Skips the notes and whatever else lies in the folder.
        if (path.extension() != ".datei" || !is_id(path.stem().string())) continue;
        if (auto file = read_note(folder, path.stem().string())) found.emplace_back(fs::last_write_time(path, ec), std::move(*file));
    }
    // Sorts by the last write to the data file, which a rename does not change; the id settles
    // ties, so the order is the same on each call.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second.id < b.second.id); });
    std::vector<UnreadFile> files;
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

UnreadFile find_unread(const fs::path& waiting_folder, std::string_view id) {
    // The id comes from the browser: nothing but an id may reach the file system.
    if (!is_id(id)) throw ValidationError(GONE);
    auto file = read_note(waiting_folder / UNREAD_FOLDER, std::string(id));
    if (!file) throw ValidationError(GONE);
    return *file;
}

void discard_unread(const UnreadFile& file) {
    // A failure here is thrown and leaves the note in place; a failure to remove the note
    // afterwards is ignored.
    fs::remove(file.path);
    std::error_code ec;
    fs::remove(note_of(file.path.parent_path(), file.id), ec);
}

std::string unread_to_preview(const UnreadFile& file, const fs::path& preview_folder) {
    // The ending of the uploaded name decides, in any case: "Umsatz.XLSX" becomes ".xlsx",
    // "umsatz.txt" becomes ".csv".
    const bool workbook = util::to_lower(fs::path(file.name).extension().string()) == ".xlsx";
    const std::string name = new_preview_name(workbook ? ".xlsx" : ".csv");
    fs::create_directories(preview_folder);
    fs::rename(file.path, preview_folder / name);
    std::error_code ec;
    // file.path no longer exists after the rename, but its parent still names the folder of the
    // note.
    fs::remove(note_of(file.path.parent_path(), file.id), ec);
    return name;
}

std::string save_upload_report(const fs::path& waiting_folder, const json& report) {
    const fs::path folder = waiting_folder / REPORTS_FOLDER;
    fs::create_directories(folder);
    remove_old_reports(folder);
    const std::string id = new_id();
    // The replace handler puts a substitute character for invalid UTF-8, where dump would
    // otherwise throw.
    util::write_file_atomic(folder / (id + ".json"), report.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
    return id;
}

std::optional<json> load_upload_report(const fs::path& waiting_folder, std::string_view id) {
    if (!is_id(id)) return std::nullopt;
    const fs::path file = waiting_folder / REPORTS_FOLDER / (std::string(id) + ".json");
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    try {
        // Age is not checked here: a report older than REPORT_AGE can be loaded until the next
        // save clears it.
        return json::parse(util::read_file(file));
    } catch (const std::exception& e) {
        base::app_logger()->warn("Upload-Bericht {} unlesbar: {}", std::string(id), e.what());
        return std::nullopt;
    }
}

}  // namespace zentavo::importing
