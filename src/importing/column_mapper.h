#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "importing/cell_reading.h"
#include "importing/parsed_transaction.h"

// Reading any table by a column assignment the user confirms: looking into a file, proposing an
// assignment, and reading the rows by it into ParsedTransaction records.
namespace zentavo::importing {

// A target field of the assignment, as the wizard offers it.
struct DbField {
    std::string_view id;
    std::string_view label;
    bool required;
    std::string_view hint;
};

inline constexpr std::array<DbField, 11> DB_FIELDS{{
    {"datum", "Datum", true, ""},
    {"beschreibung", "Beschreibung", false, "Empfänger / Auftraggeber"},
    {"betrag", "Betrag (±)", false, "Positiv=Einnahme, Negativ=Ausgabe"},
    {"soll", "Ausgaben (Soll)", false, "Separates Debit-Feld"},
    {"haben", "Einnahmen (Haben)", false, "Separates Credit-Feld"},
    {"art", "Buchungsart", false, "z.B. Überweisung, Lastschrift"},
    {"kommentar", "Kommentar / 2. Beschr.", false, "Verwendungszweck, Notiz"},
    {"kategorie", "Kategorie", false, ""},
    {"kategorie2", "Unterkategorie", false, ""},
    {"konto", "Konto (IBAN)", false, ""},
    {"gegen_iban", "Gegen-IBAN", false, ""},
}};

// The column value that gives a field no column.
inline constexpr std::string_view SKIP_COL = "__none__";

// Target field -> column name, in the order assigned. Absent, empty or SKIP_COL: no column.
using FieldMapping = std::vector<std::pair<std::string, std::string>>;

// The column a field is assigned to; empty when it has none.
std::string_view mapped_column(const FieldMapping& mapping, std::string_view field);

nlohmann::ordered_json db_fields_json();

// The four layouts the program brings, in their order, as JSON records.
const nlohmann::ordered_json& builtin_layouts();

// What a look into a file found; `error` alone is set when the file cannot be used.
struct SniffResult {
    std::optional<std::string> delimiter;  // null for XLSX
    std::optional<std::string> encoding;   // null for XLSX
    std::int64_t skip_rows = 0;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> sample_rows;  // up to 5
    std::string file_type;                              // "csv" or "xlsx"
    std::optional<std::string> error;
    // A text file's first lines as they are, also when no table was found in them: what the
    // user looks at to set the reading by hand.
    std::vector<std::string> raw_lines;
};

// What the user set before the look: each choice left empty is decided by looking.
struct SniffOptions {
    std::optional<char> delimiter;
    std::optional<std::string> encoding;
    std::optional<std::int64_t> skip_rows;
};

inline constexpr std::size_t RAW_LINES = 12;

// Reads only the beginning of the file: the lines it looks at and shows. A text file's encoding
// is decided on them.
SniffResult sniff_file(const std::filesystem::path& path, const SniffOptions& options = {});

// The assignment proposed for a recognised format (its built-in layout) or by column names.
FieldMapping suggest_mapping(std::string_view detected_format, const std::vector<std::string>& columns);

struct MappedReadOptions {
    std::string delimiter = ",";
    std::string encoding = "utf-8";
    std::int64_t skip_rows = 0;
    std::string konto_fixed;
    CellReading cells;
};

// A row of the table the reading leaves out, and why (in German, for the user).
struct DroppedRow {
    std::int64_t row = 0;  // 1 for the first row below the header
    std::string reason;
    std::string text;  // the row's cells, joined as the file had them
};

inline constexpr const char* DROPPED_NO_DATE = "kein Datum";
inline constexpr const char* DROPPED_BAD_DATE = "Datum nicht lesbar";
inline constexpr const char* DROPPED_NO_AMOUNT = "kein Betrag";
inline constexpr const char* DROPPED_BAD_AMOUNT = "Betrag nicht lesbar";
inline constexpr const char* DROPPED_EMPTY = "leere Zeile";

struct MappedReadResult {
    std::vector<ParsedTransaction> transactions;
    std::int64_t total = 0;
    std::int64_t errors = 0;
    std::optional<std::string> error;
    std::vector<DroppedRow> dropped;  // the first DROPPED_LISTED
    std::int64_t dropped_count = 0;
    std::vector<std::pair<std::string, std::int64_t>> dropped_by_reason;  // in order of first occurrence
};

inline constexpr std::size_t DROPPED_LISTED = 200;

// Reads every row of the file by the assignment. Rows without a readable date or any amount
// are left out and listed in `dropped`. Throws ImportError (German, for the user) when the file or the
// options cannot be used: unknown encoding, a file that is not UTF-8 throughout read as UTF-8,
// no header line at `skip_rows`, a mapped column the header does not have.
MappedReadResult parse_with_mapping(const std::filesystem::path& path, const FieldMapping& mapping, const MappedReadOptions& options = {});

}  // namespace zentavo::importing
