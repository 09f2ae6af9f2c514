#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Files that reach the import but hold no table and no statement: what they are, in the words
// of the people who chose them (a PDF statement, a photo, a saved web page, an empty file).
namespace zentavo::importing {

// The German message for a file whose first bytes (`head`) show it is no bank file the import
// reads; nothing for a file that may be one.
std::optional<std::string> not_a_bank_file_message(std::string_view head);
// The same for a file on disk, from its first bytes.
std::optional<std::string> not_a_bank_file_message(const std::filesystem::path& path);
// A file that begins like a ZIP archive (as workbooks do); false for one that cannot be read.
bool begins_as_zip_archive(const std::filesystem::path& path);
// A text that begins like XML but is a web page or an XML document of another kind than a
// CAMT statement.
bool is_markup_but_no_statement(std::string_view head);

}  // namespace zentavo::importing
