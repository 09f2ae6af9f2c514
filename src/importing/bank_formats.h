#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "importing/format_parsers.h"

// The bank formats the import reads, one row each: how a file of the format is recognised, the
// reader that turns it into transactions and the name the pages show for it. A file is
// recognised once; the row found is handed on to whoever reads the file.
namespace zentavo::importing {

// What recognition looks at, read from the file once.
struct FileHead {
    enum class Kind { text, workbook, archive };
    Kind kind = Kind::text;
    // Text: the first line, lower case and stripped, without byte-order mark and invalid bytes.
    std::string first_line;
    // Workbook: the first row's cells, stripped and joined by " | " (empty: none or unreadable).
    std::string header;
    // FORMAT_CAMT or FORMAT_MT940 where the text begins like a statement or the archive holds
    // statements (an archive always names one of the two).
    std::optional<std::string> statement;
};

FileHead read_file_head(const std::filesystem::path& path);

struct BankFormat {
    const char* name;   // "ing"; the format the stats and the parse tool name
    const char* label;  // "ING CSV"; shown after an upload
    bool (*recognises)(const FileHead& head);
    ParseStats (*read)(const std::filesystem::path& path, const ParseOptions& options, const TransactionSink& sink);
    // The import run hands the account chosen for the upload to this reader (Revolut's card
    // export); other readers get their account from the file or the installation.
    bool takes_chosen_account = false;
};

// In the order of recognition: the first row that recognises a file is its format; the last
// (generic) recognises every file.
std::span<const BankFormat> bank_formats();

// The format of `path`; never fails (an unreadable file is generic, its reader says why).
const BankFormat& recognise_format(const std::filesystem::path& path);
// The row of a format name; null for a name no row has.
const BankFormat* find_bank_format(std::string_view name);

// Streams the file's transactions into `sink` through the reader of `format`, every text cut
// to the ledger's limits. A reader's failure passes out as an exception meant for the user.
StreamedFile stream_file(const std::filesystem::path& path, const BankFormat& format, const ParseOptions& options, const TransactionSink& sink);

}  // namespace zentavo::importing
