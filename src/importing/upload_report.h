#pragma once

#include <optional>
#include <string>
#include <vector>

#include "importing/import_data.h"

namespace zentavo::importing {

struct UploadReport {
    std::string category;  // success, info or warning
    std::string message;   // "Format: ING CSV | 12 importiert | 3 übersprungen"
    std::optional<std::string> skipped;  // "Übersprungen: 3× Duplikate. Beispiele: [Duplikate] …"
    std::vector<std::string> warnings;   // one flash each: "auszug.xml: Kontoauszug 12 …: Summe der Buchungen … weicht … ab"
};

// Labels shown to the user.
std::string format_label(const std::string& format);
std::string reason_label(const std::string& grund);

// The flash messages after a one-step upload.
UploadReport upload_report(const std::string& format, const ImportSummary& summary);

}  // namespace zentavo::importing
