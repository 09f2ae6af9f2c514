#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "importing/import_data.h"

// What the pages say of an import: one line for each file, in plain German.
namespace zentavo::importing {

struct FileLine {
    std::string name;      // as the user knows the file
    std::string category;  // success, info, warning or error
    std::string format;    // "ING CSV"
    std::optional<util::Date> first_date;
    std::optional<util::Date> last_date;
    std::vector<std::string> accounts;
    std::int64_t imported = 0;
    std::int64_t duplicates = 0;
    std::int64_t categorised = 0;
    std::vector<std::string> skipped;   // "2 Zeilen ohne lesbares Datum", by falling count
    std::vector<std::string> examples;  // "Zeile ohne lesbares Datum: Summe;;;"
    std::vector<std::string> warnings;
    // Why nothing was stored: "nicht gelesen: …" or "keine Buchung erkannt: …".
    std::optional<std::string> problem;
    // The file waits for its owner's decision (wizard or discard) under this id.
    std::optional<std::string> unread_id;

    // The whole line as one text (the manual import's messages, the log).
    std::string text() const;
};

// Labels shown to the user.
std::string format_label(const std::string& format);
// "2 Zeilen ohne lesbares Datum": a count and its reason, in the singular for one.
std::string reason_count(const std::string& grund, std::int64_t count);
// The reason of one row left out: "Zeile ohne lesbares Datum".
std::string reason_label(const std::string& grund);

// The line of one file of a run, `name` as the user knows it.
FileLine file_line(const FileResult& result, const std::string& name);

// The line as the pages show it (dates as DD.MM.YYYY and ISO).
nlohmann::json to_json(const FileLine& line);

}  // namespace zentavo::importing
