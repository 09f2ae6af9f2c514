// The documents of a statement file: the file itself, or the members of a ZIP archive.
#include <fmt/format.h>

#include <fstream>
#include <string_view>

#include "importing/statement_readers.h"
#include "util/errors.h"
#include "util/csv.h"
#include "util/text.h"
#include "util/zip_archive.h"

namespace zentavo::importing {

namespace {

// Both size checks of for_each_document share this message, one on the stated sizes and one on the
// bytes counted. The division drops fractions of a megabyte.
std::string too_large_text(const ArchiveLimits& limits) {
    return fmt::format("ZIP-Datei abgelehnt: entpackt größer als {} MB (Zip-Bombe?)", limits.max_unpacked_bytes / (1024 * 1024));
}

// Members the reader takes: Apple's archiver folders and hidden files hold no statements.
bool is_statement_member(const std::string& name, const std::function<bool(const std::string&)>& wanted) {
    // The dot is looked for in the last path part, so a hidden file is left out in whatever folder
    // it lies. The callback gets the full member name.
    const std::string base = std::filesystem::path(name).filename().string();
    return !util::starts_with(name, "__MACOSX/") && !util::starts_with(base, ".") && wanted(name);
}

// The name is lowered but the endings are not, so they must be given in lower case. A name that
// consists of the ending alone, such as ".zip", does not match.
bool ends_with_any(const std::string& name, std::initializer_list<std::string_view> endings) {
    const std::string lowered = util::to_lower(name);
    for (const std::string_view ending : endings) {
        if (lowered.size() > ending.size() && lowered.compare(lowered.size() - ending.size(), ending.size(), ending) == 0) return true;
    }
    return false;
}

}  // namespace

bool is_zip_name(const std::filesystem::path& file) { return ends_with_any(file.filename().string(), {".zip"}); }
bool is_mt940_name(const std::string& name) { return ends_with_any(name, {".sta", ".mta", ".940", ".mt940", ".txt"}); }
bool is_xml_name(const std::string& name) { return ends_with_any(name, {".xml"}); }

std::string statement_format_of_archive(const std::filesystem::path& file) {
    try {
        const util::zip::Archive archive = util::zip::Archive::open(file, "ZIP-Datei");
        bool mt940 = false;
        for (const std::string& name : archive.file_names()) {
            // One XML name settles it, wherever it stands in the list. An MT940 name is just
            // remembered, as an XML file may still follow. The decision rests on names; no member
            // is unpacked.
            if (is_xml_name(name)) return FORMAT_CAMT;
            mt940 = mt940 || is_mt940_name(name);
        }
        if (mt940) return FORMAT_MT940;
    } catch (const std::exception&) {
    }
    // A ZIP archive is read as CAMT, whose reader says what is wrong with it.
    return FORMAT_CAMT;
}

std::optional<std::string> statement_format_of_text(std::string_view text) {
    // The beginning is enough to tell the format, so a large file is not scanned in full.
    if (text.size() > STATEMENT_HEAD_BYTES) text = text.substr(0, STATEMENT_HEAD_BYTES);
    // The byte-order mark has to go before the blanks are skipped, since it is not one of them and
    // would hide the "<" or the first field.
    if (util::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    if (text.front() == '<') return std::string(FORMAT_CAMT);
    // The first line that is no separator ("-", a SWIFT header "{1:…}") opens the first field.
    for (const std::string_view line : util::split_lines(text)) {
        // Control characters of SWIFT's transmission envelope stand before the header blocks.
        std::string_view stripped = util::strip_view(line);
        while (!stripped.empty() && static_cast<unsigned char>(stripped.front()) < 0x20) stripped.remove_prefix(1);
        // Lines that carry no field are passed over and do not end the search.
        if (stripped.empty() || stripped == "-" || stripped == "-}") continue;
        if (util::starts_with(stripped, "{1:") || util::starts_with(stripped, ":20:") || util::starts_with(stripped, ":940:")) {
            return std::string(FORMAT_MT940);
        }
        // Another header block in braces lets the search go on: after a line "{4:" the next line
        // ":20:ABC" still decides for MT940. A line of any other kind ends it with no format.
        if (stripped.front() != '{') break;
    }
    return std::nullopt;
}

// Calls read once for each document and returns the archive members it passed over. The byte
// source refers to local variables of this function, so it must be used up inside read and not
// kept.
std::vector<std::string> for_each_document(const std::filesystem::path& file, const std::function<bool(const std::string&)>& wanted,
                                           const std::function<void(const std::string& name, const ByteSource& source)>& read,
                                           const ArchiveLimits& limits) {
    std::vector<std::string> left_out;
    // A plain file goes to read without asking wanted; the filter applies to archive members.
    if (!is_zip_name(file)) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw ImportError(fmt::format("Datei {} kann nicht gelesen werden", file.filename().string()));
        read(file.filename().string(), [&](char* buffer, std::size_t size) {
            // The last read may bring fewer bytes than asked for, so the count really read is
            // returned. Zero tells the reader that the file has ended.
            in.read(buffer, static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(in.gcount());
        });
        return left_out;
    }
    try {
        const util::zip::Archive archive = util::zip::Archive::open(file, "ZIP-Datei");
        const std::vector<std::string> names = archive.file_names();
        // The limit counts the archive's whole list of files, including those the filter would
        // leave out.
        if (names.size() > limits.max_members) throw ImportError(fmt::format("ZIP-Datei abgelehnt: mehr als {} Dateien darin", limits.max_members));
        std::uint64_t stated = 0;
        for (const std::string& name : names) {
            // Just the members that will be read are added up, so a large file of another kind
            // does not get the archive refused. The sum is checked before the first byte is
            // unpacked.
            if (is_statement_member(name, wanted)) stated += archive.stated_size(name);
        }
        if (stated > limits.max_unpacked_bytes) throw ImportError(too_large_text(limits));
        // The stated sizes may lie: the bytes really unpacked count as well.
        std::uint64_t unpacked = 0;
        for (const std::string& name : names) {
            if (!is_statement_member(name, wanted)) {
                left_out.push_back(name);
                continue;
            }
            util::zip::EntryStream entry(archive, name, limits.member);
            read(name, [&](char* buffer, std::size_t size) {
                const std::size_t got = entry.read(buffer, size);
                unpacked += got;
                // The count runs on across members, since it is declared outside the loop. The
                // chunk that crosses the limit is not handed on, but earlier chunks and members
                // have already reached read.
                if (unpacked > limits.max_unpacked_bytes) throw ImportError(too_large_text(limits));
                return got;
            });
        }
    } catch (const util::zip::ArchiveError& e) {
        // Callers get one kind of error for a bad file, with the archive's own message kept.
        throw ImportError(e.what());
    }
    return left_out;
}

ParseStats parse_statement_file(const std::filesystem::path& file, const char* format, bool (*wanted)(const std::string&), DocumentReader read,
                                const TransactionSink& sink) {
    // One stream serves all documents, so the members of an archive end up in a single result.
    StatementStream out(format, sink);
    std::size_t documents = 0;
    const std::vector<std::string> left_out = for_each_document(file, wanted, [&](const std::string& name, const ByteSource& source) {
        ++documents;
        read(source, name, out);
    });
    // An archive of other files (PDF statements, tables) holds nothing this reader reads.
    if (documents == 0) {
        // At most five names are listed, followed by "…" if there are more. A plain file counts as
        // one document, so this branch is reached for archives alone.
        std::string names;
        for (std::size_t i = 0; i < left_out.size() && i < 5; ++i) names += (i == 0 ? "" : ", ") + left_out[i];
        if (left_out.size() > 5) names += ", …";
        throw ImportError(left_out.empty() ? std::string("Das ZIP-Archiv ist leer.")
                                           : fmt::format("Das ZIP-Archiv enthält keinen Kontoauszug (CAMT-XML oder MT940), nur: {}. Bitte die "
                                                         "Dateien darin einzeln importieren.",
                                                         names));
    }
    // Members passed over are reported as skipped once the reading has succeeded. This must come
    // before finish, which hands back the statistics.
    for (const std::string& member : left_out) out.skip("zip-inhalt", member);
    return out.finish();
}

}  // namespace zentavo::importing
