#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Uploaded files the import could not read, and the reports of finished uploads: both kept
// below the owner's waiting folder, where no run takes them and no other owner looks.
namespace zentavo::importing {

// Below an owner's waiting folder: uploads that could not be read, kept until the owner opens
// them in the import wizard or discards them.
inline constexpr const char* UNREAD_FOLDER = ".nicht_gelesen";

struct UnreadFile {
    std::string id;      // 12 lower-case hex digits: the only names that reach the folder
    std::string name;    // as uploaded
    std::string reason;  // why it was not read, for the user
    std::filesystem::path path;
};

// Moves `file` into the folder of unread files beside it, under a fresh id, with the name it
// was uploaded as and why it was not read.
UnreadFile keep_unread(const std::filesystem::path& file, const std::string& name, const std::string& reason);
// The files waiting for their owner's decision, oldest first.
std::vector<UnreadFile> unread_files(const std::filesystem::path& waiting_folder);
// The unread file `id` names. Throws ValidationError for anything but an id of a file there.
UnreadFile find_unread(const std::filesystem::path& waiting_folder, std::string_view id);
// Removes it, with what was noted of it.
void discard_unread(const UnreadFile& file);
// Moves it into `preview_folder` under a fresh preview name (a workbook stays one, anything
// else is offered as delimited text) and returns that name.
std::string unread_to_preview(const UnreadFile& file, const std::filesystem::path& preview_folder);

// The report of an upload, kept for a day so that the page can show it again when reloaded.
// Returns the report's id.
std::string save_upload_report(const std::filesystem::path& waiting_folder, const nlohmann::json& report);
// The report `id` names; none for anything but the id of a kept report.
std::optional<nlohmann::json> load_upload_report(const std::filesystem::path& waiting_folder, std::string_view id);

}  // namespace zentavo::importing
