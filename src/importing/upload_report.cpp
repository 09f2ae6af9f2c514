#include "importing/upload_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "importing/bank_formats.h"

namespace zentavo::importing {

namespace {
constexpr std::size_t EXAMPLE_COUNT = SHOWN_SKIP_DETAILS;

// Skipped rows per reason ("?" for none), in the order each reason first occurred: as the run
// counted them, or counted from the details.
std::vector<std::pair<std::string, std::int64_t>> reason_counts(const ImportSummary& summary) {
    std::vector<std::pair<std::string, std::int64_t>> listed = summary.skipped_per_reason;
    if (listed.empty()) {
        for (const SkipDetail& detail : summary.skipped_detail) listed.emplace_back(detail.grund, 1);
    }
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const auto& [grund, number] : listed) {
        const std::string reason = grund.empty() ? "?" : grund;
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == reason; });
        if (found == counts.end()) {
            counts.emplace_back(reason, number);
        } else {
            found->second += number;
        }
    }
    return counts;
}
}

std::string format_label(const std::string& format) {
    const BankFormat* found = find_bank_format(format);
    return found == nullptr ? format : found->label;
}

std::string reason_label(const std::string& grund) {
    static const std::map<std::string, std::string> LABELS{{"umbuchung", "interne Umbuchungen"},
                                                           {"wertpapier-trade", "Wertpapier-Trades"},
                                                           {"tr-transfer", "TR-Ein-/Auszahlungen"},
                                                           {"revolut-nicht-abgeschlossen", "nicht abgeschlossene Revolut-Umsätze"},
                                                           {"nullbetrag", "Umsätze ohne Betrag"},
                                                           {"saldo", "Saldo- und Summenzeilen"},
                                                           {"vorgemerkt", "vorgemerkte (noch nicht gebuchte) Umsätze"},
                                                           {"unlesbar", "unlesbare Umsätze"},
                                                           {"zip-inhalt", "andere Dateien im ZIP-Archiv"},
                                                           {"duplikat", "Duplikate"},
                                                           {"parse-fehler", "Parse-Fehler"},
                                                           {"parse-fehler-datei", "Datei-Parse-Fehler"}};
    const auto found = LABELS.find(grund);
    return found == LABELS.end() ? grund : found->second;
}

UploadReport upload_report(const std::string& format, const ImportSummary& summary) {
    UploadReport report;
    report.message = "Format: " + format_label(format);
    if (summary.imported != 0) report.message += fmt::format(" | {} importiert", summary.imported);
    if (summary.categorised != 0) report.message += fmt::format(" | {} nach Regeln kategorisiert", summary.categorised);
    if (summary.skipped != 0) report.message += fmt::format(" | {} übersprungen", summary.skipped);
    if (summary.errors != 0) report.message += fmt::format(" | {} Fehler", summary.errors);
    report.category = summary.imported > 0 ? "success" : summary.errors == 0 ? "info" : "warning";
    report.warnings = summary.warnings;

    // Counts per reason, by falling count; equal counts keep the order of first occurrence.
    std::vector<std::pair<std::string, std::int64_t>> counts = reason_counts(summary);
    if (counts.empty()) return report;
    std::int64_t total = 0;
    for (const auto& entry : counts) total += entry.second;
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string parts;
    for (const auto& [reason, count] : counts) parts += fmt::format("{}{}× {}", parts.empty() ? "" : ", ", count, reason_label(reason));
    std::string examples;
    for (std::size_t i = 0; i < summary.skipped_detail.size() && i < EXAMPLE_COUNT; ++i) {
        const SkipDetail& detail = summary.skipped_detail[i];
        examples += fmt::format("{}[{}] {}", i == 0 ? "" : "; ", reason_label(detail.grund.empty() ? "?" : detail.grund), detail.beschreibung);
    }
    if (total > static_cast<std::int64_t>(EXAMPLE_COUNT)) examples += " …";
    report.skipped = "Übersprungen: " + parts + ". Beispiele: " + examples;
    return report;
}

}  // namespace zentavo::importing
