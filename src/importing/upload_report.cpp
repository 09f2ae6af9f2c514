/*
 * Puts the result of one imported file into German words for the user. file_line does the
 * deciding: it words the reasons for rows left out, picks the category and, when nothing could be
 * booked, states the problem. FileLine::text joins these fields into one sentence-like line, and
 * to_json delivers the same fields together with that text. file_line does not set unread_id;
 * to_json writes it when it has been set in between. Reasons arrive as short codes and are worded
 * through one shared table.
 */
#include "importing/upload_report.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "importing/bank_formats.h"
#include "util/german.h"

namespace zentavo::importing {

namespace {

// The form in one goes with a count of exactly 1, many with every other count, 0 included.
struct ReasonWords {
    const char* one;
    const char* many;
};

// Each reason a reader or the run gives for a row left out, in words a household reads.
const std::map<std::string, ReasonWords, std::less<>>& reason_words() {
    // Built on the first call and kept for the life of the program, which makes it sound to return
    // a reference.
    static const std::map<std::string, ReasonWords, std::less<>> WORDS{
        {"umbuchung", {"interne Umbuchung", "interne Umbuchungen"}},
        {"wertpapier-trade", {"Wertpapier-Trade", "Wertpapier-Trades"}},
        {"tr-transfer", {"Ein- oder Auszahlung bei Trade Republic", "Ein- und Auszahlungen bei Trade Republic"}},
        {"revolut-nicht-abgeschlossen", {"nicht abgeschlossener Revolut-Umsatz", "nicht abgeschlossene Revolut-Umsätze"}},
        {"nullbetrag", {"Umsatz ohne Betrag", "Umsätze ohne Betrag"}},
        {"saldo", {"Saldo- oder Summenzeile", "Saldo- und Summenzeilen"}},
        {"vorgemerkt", {"vorgemerkter (noch nicht gebuchter) Umsatz", "vorgemerkte (noch nicht gebuchte) Umsätze"}},
        {"unlesbar", {"unlesbarer Umsatz", "unlesbare Umsätze"}},
        {"zip-inhalt", {"andere Datei im ZIP-Archiv", "andere Dateien im ZIP-Archiv"}},
        {"datum-unlesbar", {"Zeile ohne lesbares Datum", "Zeilen ohne lesbares Datum"}},
        {"zeile-zu-lang", {"Zeile mit mehr Feldern als Spaltenköpfen", "Zeilen mit mehr Feldern als Spaltenköpfen"}},
        {"unvollstaendig", {"unvollständige Zeile", "unvollständige Zeilen"}},
        {"parse-fehler", {"Zeile, die nicht gespeichert werden konnte", "Zeilen, die nicht gespeichert werden konnten"}},
        {"duplikat", {"bereits vorhandene Buchung", "bereits vorhandene Buchungen"}},
    };
    return WORDS;
}

std::string german_date(const util::Date& date) {
    // Pads day and month to two digits and the year to four: 5 March 2024 becomes "05.03.2024".
    return fmt::format("{:02d}.{:02d}.{:04d}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
}

// Rows left out per reason, by falling count; equal counts keep the order of first occurrence.
std::vector<std::pair<std::string, std::int64_t>> by_count(std::vector<std::pair<std::string, std::int64_t>> counts) {
    // Stability keeps ties in place: counts of 2, 5 and 2 for reasons a, b and c come out as b, a,
    // c.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

}  // namespace

std::string format_label(const std::string& format) {
    const BankFormat* found = find_bank_format(format);
    // An unknown format is shown under its own code.
    return found == nullptr ? format : found->label;
}

std::string reason_label(const std::string& grund) {
    const auto found = reason_words().find(grund);
    if (found != reason_words().end()) return found->second.one;
    // A code missing from the table stays visible in brackets, so a new reason shows up as "Zeile
    // (code)" until it is given words there.
    return grund.empty() ? "Zeile ohne Angabe eines Grundes" : "Zeile (" + grund + ")";
}

std::string reason_count(const std::string& grund, std::int64_t count) {
    const auto found = reason_words().find(grund);
    // "saldo" with 1 gives "1 Saldo- oder Summenzeile", with 3 "3 Saldo- und Summenzeilen".
    if (found != reason_words().end()) return fmt::format("{} {}", count, count == 1 ? found->second.one : found->second.many);
    const char* rows = count == 1 ? "Zeile" : "Zeilen";
    return grund.empty() ? fmt::format("{} {} ohne Angabe eines Grundes", count, rows) : fmt::format("{} {} ({})", count, rows, grund);
}

FileLine file_line(const FileResult& result, const std::string& name) {
    FileLine line;
    line.name = name;
    line.format = format_label(result.format);
    line.first_date = result.first_date;
    line.last_date = result.last_date;
    line.accounts = result.accounts;
    line.imported = result.imported;
    line.duplicates = result.duplicates;
    line.categorised = result.categorised;
    // Sorted once for two uses: the list of skipped rows, and the most frequent reason at the
    // front for the problem text below.
    const auto dropped = by_count(result.dropped);
    for (const auto& [grund, count] : dropped) line.skipped.push_back(reason_count(grund, count));
    // Errors may already be among the dropped rows under "parse-fehler"; they are added from the
    // counter just when they are not, which avoids naming them twice.
    if (result.errors > 0 && std::none_of(dropped.begin(), dropped.end(), [](const auto& entry) { return entry.first == "parse-fehler"; })) {
        line.skipped.push_back(reason_count("parse-fehler", result.errors));
    }
    for (const SkipDetail& example : result.examples) {
        // An example stands for a single row, so it takes the singular label without a count.
        line.examples.push_back(example.beschreibung.empty() ? reason_label(example.grund) : reason_label(example.grund) + ": " + example.beschreibung);
    }
    line.warnings = result.warnings;
    // The order of the branches matters: an unreadable file is an error whatever its counters say,
    // and a file without rows is dealt with before the imported count is looked at.
    if (result.unreadable) {
        line.problem = "nicht gelesen: " + *result.unreadable;
        line.category = "error";
    } else if (result.rows == 0) {
        // With 2 rows dropped as "saldo" and 5 as "vorgemerkt", the text ends in "5 vorgemerkte
        // (noch nicht gebuchte) Umsätze"; the smaller group is not mentioned here.
        line.problem = dropped.empty() ? std::string("keine Buchung erkannt: die Datei enthält keine Umsatzzeilen")
                                       : "keine Buchung erkannt: " + reason_count(dropped.front().first, dropped.front().second);
        line.category = result.left_in_place ? "warning" : "info";
    } else if (result.imported > 0) {
        line.category = result.errors > 0 || !result.warnings.empty() ? "warning" : "success";
    } else {
        // Rows were recognised but none was stored, for example because all were duplicates. That
        // is no success, yet no reason for a warning by itself.
        line.category = result.errors > 0 || !result.warnings.empty() ? "warning" : "info";
    }
    return line;
}

std::string FileLine::text() const {
    std::vector<std::string> parts{format};
    // A problem takes the place of period, accounts and counts.
    if (problem) {
        parts.push_back(*problem);
    } else {
        if (first_date && last_date) parts.push_back(german_date(*first_date) + " – " + german_date(*last_date));
        if (accounts.size() == 1) parts.push_back("Konto " + accounts.front());
        if (accounts.size() > 1) parts.push_back(fmt::format("{} Konten", accounts.size()));
        parts.push_back(util::grouped(imported) + " importiert");
        // Shown even at 0, unlike the categorised count, which appears from 1 on.
        parts.push_back("bereits vorhanden: " + util::grouped(duplicates));
        if (categorised > 0) parts.push_back(util::grouped(categorised) + " nach Regeln kategorisiert");
    }
    std::string skipped_text;
    for (const std::string& part : skipped) skipped_text += (skipped_text.empty() ? "" : ", ") + part;
    // Left out beside a problem, since for a file without bookings that text already carries the
    // leading reason.
    if (!skipped_text.empty() && !problem) parts.push_back("übersprungen: " + skipped_text);
    std::string text = name + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : " · ") + parts[i];
    // Warnings are appended in either case, with or without a problem.
    for (const std::string& warning : warnings) text += " · " + warning;
    return text;
}

nlohmann::json to_json(const FileLine& line) {
    nlohmann::json value{{"name", line.name},
                         {"category", line.category},
                         {"format", line.format},
                         {"imported", line.imported},
                         {"duplicates", line.duplicates},
                         {"categorised", line.categorised},
                         {"skipped", line.skipped},
                         {"examples", line.examples},
                         {"warnings", line.warnings},
                         {"accounts", line.accounts},
                         {"text", line.text()}};
    // The three period keys appear together or not at all; one known date is not enough.
    if (line.first_date && line.last_date) {
        value["period"] = german_date(*line.first_date) + " – " + german_date(*line.last_date);
        value["von"] = util::format_date(*line.first_date);
        value["bis"] = util::format_date(*line.last_date);
    }
    // Without a value the key is absent rather than null, so a reader has to test for its
    // presence.
    if (line.problem) value["problem"] = *line.problem;
    if (line.unread_id) value["unread_id"] = *line.unread_id;
    return value;
}

}  // namespace zentavo::importing
