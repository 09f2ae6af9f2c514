#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importing/statement_stream.h"
#include "util/zip_archive.h"

// Readers of the statement formats the banks produce for machines: ISO 20022 CAMT (camt.052,
// camt.053, camt.054 XML) and SWIFT MT940. They read from a byte source, so a file on disk and
// a member of a ZIP archive stream through them alike.
namespace zentavo::importing {

// Fills `buffer` with up to `size` bytes and returns how many; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// One CAMT document; `name` names it in messages. Throws ImportError for a document that is no
// CAMT, is cut off or malformed, or declares a document type (entity bombs live there).
void read_camt(const ByteSource& source, const std::string& name, StatementStream& out);

// One MT940 file with any number of statements. Throws ImportError for a file that holds no
// statement line (:61:) at all.
void read_mt940(const ByteSource& source, const std::string& name, StatementStream& out);

// What a ZIP archive of statements may hold. Statements compress well, but not a thousandfold;
// and no bank puts hundreds of megabytes of statements into one download.
struct ArchiveLimits {
    util::zip::EntryLimits member{512ull * 1024 * 1024, 200, 16 * 1024 * 1024};
    std::uint64_t max_unpacked_bytes = 256ull * 1024 * 1024;  // all members read, together
    std::size_t max_members = 1000;
};

// Calls `read` with each document of `file`: the file itself, or every member of a ZIP archive
// whose name `wanted` accepts (streamed from memory, never unpacked to disk, unpacked sizes
// capped). Returns the names of the members left out. Throws ImportError for an archive beyond
// the limits, before any member is read where the archive's stated sizes show it.
std::vector<std::string> for_each_document(const std::filesystem::path& file, const std::function<bool(const std::string&)>& wanted,
                                           const std::function<void(const std::string& name, const ByteSource& source)>& read,
                                           const ArchiveLimits& limits = {});

// Reads every document of `file` (see for_each_document) with `read`; members of an archive
// that `wanted` leaves out are listed as skipped.
using DocumentReader = void (*)(const ByteSource& source, const std::string& name, StatementStream& out);
ParseStats parse_statement_file(const std::filesystem::path& file, const char* format, bool (*wanted)(const std::string&), DocumentReader read,
                                const TransactionSink& sink);

bool is_zip_name(const std::filesystem::path& file);
// Names MT940 files go by: ".sta", ".mta", ".940", ".mt940", ".txt".
bool is_mt940_name(const std::string& name);
bool is_xml_name(const std::string& name);

// FORMAT_CAMT or FORMAT_MT940 for a ZIP archive: CAMT when it holds any XML file (or cannot be
// read: the CAMT reader says why), MT940 when it holds MT940 files only.
std::string statement_format_of_archive(const std::filesystem::path& file);
// How many bytes of a file tell whether it begins like a statement.
inline constexpr std::size_t STATEMENT_HEAD_BYTES = 4096;
// FORMAT_CAMT or FORMAT_MT940 for a text whose first STATEMENT_HEAD_BYTES begin like one, else
// nothing.
std::optional<std::string> statement_format_of_text(std::string_view text);

}  // namespace zentavo::importing
