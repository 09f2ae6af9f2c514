#include "importing/import_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "db/db.h"
#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "importing/paperless.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/console.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using util::say;

namespace {

std::mutex g_import_mutex;

constexpr std::size_t ART_LIMIT = 50;
constexpr std::size_t TEXT_LIMIT = 255;
constexpr std::size_t COMMENT_LIMIT = 1000;

// The first `count` characters (not bytes) of UTF-8 text.
bool config_flag(const base::Config& record, const char* key, bool fallback) {
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

PaperlessSettings paperless_settings(const base::Config& config) {
    PaperlessSettings settings;
    const auto record = config.find("PAPERLESS");
    if (record == config.end() || !record->is_object()) return settings;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = record->find(key);
        if (found == record->end() || found->is_null()) return std::nullopt;
        return found->is_string() ? found->get<std::string>() : found->dump();
    };
    settings.ip = text("ip").value_or("");
    settings.token = text("token").value_or("");
    settings.document_type_id = text("document_type_id");
    return settings;
}

struct Columns {
    bool import_hash = false;
    bool geschaeftlich = false;
    bool kommentar = false;
};

// Per-file counts, added to the summary once the file is committed.
struct FileCounts {
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t errors = 0;
    std::vector<SkipDetail> details;
};

bool is_duplicate(db::Cursor& cursor, const Columns& columns, const ParsedTransaction& t, const std::optional<std::string>& owner) {
    const TimedPhase looking_up(ImportPhase::lookup);
    if (columns.import_hash && !t.import_hash.empty()) {
        // The "<> ''" term lets SQLite use the unique index on (user_id, import_hash).
        cursor.execute("SELECT 1 FROM buchungen WHERE user_id IS %s AND import_hash = %s AND import_hash <> '' LIMIT 1",
                       {owner, t.import_hash});
    } else {
        cursor.execute("SELECT 1 FROM buchungen WHERE user_id IS %s AND datum = %s AND beschreibung = %s AND soll = %s AND haben = %s "
                       "AND konto = %s LIMIT 1",
                       {owner, util::format_date(t.datum), t.beschreibung, t.soll, t.haben, t.konto});
    }
    return cursor.fetchone().has_value();
}

// The INSERT of one booking; its text depends only on the columns present, so it is built once
// per run (with and without the comment) and the access layer reuses the prepared statement.
class BookingInsert {
public:
    explicit BookingInsert(const Columns& columns) : columns_(columns) {
        std::string names = "datum, art, beschreibung, soll, haben, kategorie, konto, gegen_iban, user_id, kategorie2";
        std::size_t count = 10;
        if (columns.import_hash) names += ", import_hash", ++count;
        if (columns.geschaeftlich) names += ", geschaeftlich", ++count;
        std::string placeholders;
        for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "%s" : ", %s";
        without_comment_ = "INSERT INTO buchungen (" + names + ") VALUES (" + placeholders + ")";
        with_comment_ = "INSERT INTO buchungen (" + names + ", kommentar) VALUES (" + placeholders + ", %s)";
    }

    void operator()(db::Cursor& cursor, const ParsedTransaction& t, const std::optional<std::string>& owner) const {
        const TimedPhase inserting(ImportPhase::insert);
        db::Params values{util::format_date(t.datum),
                          util::first_chars(t.art, ART_LIMIT),
                          t.beschreibung,
                          t.soll,
                          t.haben,
                          t.kategorie.empty() ? std::string("Sonstiges") : t.kategorie,
                          t.konto,
                          util::first_chars(t.gegen_iban, TEXT_LIMIT),
                          owner,
                          util::first_chars(t.kategorie2, TEXT_LIMIT)};
        if (columns_.import_hash) values.emplace_back(t.import_hash);
        if (columns_.geschaeftlich) values.emplace_back(0);
        const bool comment = columns_.kommentar && !t.kommentar.empty();
        if (comment) values.emplace_back(util::first_chars(t.kommentar, COMMENT_LIMIT));
        cursor.execute(comment ? with_comment_ : without_comment_, values);
    }

private:
    Columns columns_;
    std::string without_comment_;
    std::string with_comment_;
};


}  // namespace

ImportLock::ImportLock() : lock_(g_import_mutex) {}

ImportRules default_import_cfg() { return ImportRules{}; }

ImportRules import_rules(const base::Config& config) {
    ImportRules rules = default_import_cfg();
    const auto record = config.find("IMPORT");
    if (record == config.end() || !record->is_object()) return rules;
    rules.skip_umbuchungen = config_flag(*record, "skip_umbuchungen", rules.skip_umbuchungen);
    rules.skip_tr_trades = config_flag(*record, "skip_tr_trades", rules.skip_tr_trades);
    rules.skip_tr_transfers = config_flag(*record, "skip_tr_transfers", rules.skip_tr_transfers);
    rules.skip_errors_silently = config_flag(*record, "skip_errors_silently", rules.skip_errors_silently);
    return rules;
}

std::vector<fs::path> waiting_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string lowered = util::to_lower(name);
        const bool supported = (lowered.size() > 4 && lowered.compare(lowered.size() - 4, 4, ".csv") == 0) ||
                               (lowered.size() > 5 && lowered.compare(lowered.size() - 5, 5, ".xlsx") == 0);
        // The upload wizard imports its preview files itself, for the user who made them.
        if (!supported || util::starts_with(name, ".preview_") || !entry.is_regular_file(ec)) continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

void remove_stale_previews(const fs::path& folder, std::chrono::hours max_age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!util::starts_with(entry.path().filename().string(), ".preview_")) continue;
        const auto modified = fs::last_write_time(entry.path(), ec);
        if (!ec && now - modified > max_age) fs::remove(entry.path(), ec);
    }
}

fs::path owner_import_dir(const fs::path& import_folder, const std::optional<std::string>& owner) {
    // Hex keeps any owner id a single, harmless path component; the leading dot keeps the folder
    // out of the shared folder's listing.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key = owner ? "u" : "none";
    for (const unsigned char c : owner.value_or("")) {
        key += HEX[c >> 4];
        key += HEX[c & 15];
    }
    return import_folder / ".owners" / key;
}

ImportSummary run_import(const RunOptions& options) {
    const ImportLock lock;
    return run(options, lock);
}

ImportSummary run(const RunOptions& options, const ImportLock&) {
    const base::Config config = base::load_config();
    ImportRules rules = import_rules(config);
    if (options.skip_umbuchungen) rules.skip_umbuchungen = *options.skip_umbuchungen;
    if (options.skip_tr_trades) rules.skip_tr_trades = *options.skip_tr_trades;
    if (options.skip_tr_transfers) rules.skip_tr_transfers = *options.skip_tr_transfers;
    if (options.skip_errors_silently) rules.skip_errors_silently = *options.skip_errors_silently;
    const std::string revolut_konto = options.revolut_konto.value_or(default_revolut_konto());

    const fs::path folder = base::import_dir();
    const fs::path paperless_folder = base::data_dir() / "paperless";
    fs::create_directories(paperless_folder);
    remove_stale_previews(folder);

    ImportSummary summary;
    std::vector<fs::path> files = options.include_shared_folder ? waiting_files(folder) : std::vector<fs::path>{};
    for (fs::path& own : waiting_files(owner_import_dir(folder, options.owner))) files.push_back(std::move(own));
    if (files.empty()) {
        say("📭 Keine Dateien im import/-Verzeichnis gefunden.");
        return summary;
    }

    db::Connection connection = db::get_connection();
    try {
        // Every row of a file looks up the owner's bookings; keep the hot pages in memory.
        connection.execute("PRAGMA cache_size = -32768");
        const Columns columns{db::has_column(connection, "import_hash"), db::has_column(connection, "geschaeftlich"),
                              db::has_column(connection, "kommentar")};
        db::Cursor lookup = connection.cursor();
        db::Cursor writer = connection.cursor();
        const BookingInsert insert_booking(columns);

        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            // With debug logging, each file's time is broken down by phase into the log.
            std::optional<PhaseBreakdown> breakdown;
            if (base::app_logger()->should_log(spdlog::level::debug)) breakdown.emplace(ImportPhase::detect);
            const std::string format = detect_format(file);
            const TimedPhase parsing(ImportPhase::parse);
            say("\n📄 {}\n   Format erkannt: {}", name, util::to_upper(format));

            // The file is read twice, streaming: once to count its transactions (and to fail
            // before anything is written), once to store them. No list of the whole file is kept.
            const ParseOptions parse_options{format == FORMAT_REVOLUT ? std::optional<std::string>(revolut_konto) : std::nullopt,
                                             rules.skip_umbuchungen, !rules.skip_tr_transfers, rules.skip_tr_trades};
            StreamedFile counted;
            try {
                counted = stream_file(file, parse_options, [](ParsedTransaction&&) {});
            } catch (const std::exception& e) {
                say("   ❌ Parse-Fehler: {}", e.what());
                std::fprintf(stderr, "Parse-Fehler in %s: %s\n", name.c_str(), e.what());
                ++summary.errors;
                summary.skipped_detail.push_back({"parse-fehler-datei", name + ": " + e.what()});
                continue;
            }

            FileCounts counts;
            for (const SkipDetail& detail : counted.stats.skipped_detail.value_or(std::vector<SkipDetail>{})) {
                counts.details.push_back(detail);
                ++counts.skipped;
            }
            say("   📊 {} Transaktionen zu importieren...", counted.stats.total);
            const std::int64_t rule_skips = counts.skipped;
            connection.begin();  // one transaction per file: all of it, or none of it

            const auto store = [&](ParsedTransaction&& transaction) {
                if (is_duplicate(lookup, columns, transaction, options.owner)) {
                    ++counts.skipped;
                    counts.details.push_back({"duplikat", util::first_chars(transaction.beschreibung, 80)});
                    return;
                }
                try {
                    insert_booking(writer, transaction, options.owner);
                    ++counts.imported;
                } catch (const db::Error& e) {
                    ++counts.errors;
                    const std::string text = e.what();
                    if (!util::contains(text, "UNIQUE") && !util::contains(text, "Duplicate")) {
                        say("   ⚠️  Zeile-Fehler: {}", text);
                        if (!rules.skip_errors_silently) {
                            counts.details.push_back({"parse-fehler", util::first_chars(transaction.beschreibung, 60) + " – " + text});
                        }
                    }
                }
            };
            stream_file(file, parse_options, store);
            {
                const TimedPhase committing(ImportPhase::commit);
                connection.commit();
            }
            if (breakdown) base::app_logger()->debug("Importzeiten {} ({} Zeilen): {}", name, counted.stats.total, breakdown->summary());
            say("   🎉 {} Buchungen importiert", counts.imported);
            if (counts.skipped > rule_skips) say("   ⏭️  {} Duplikate übersprungen", counts.skipped - rule_skips);
            ++summary.files;
            summary.imported += counts.imported;
            summary.skipped += counts.skipped;
            summary.errors += counts.errors;
            for (SkipDetail& detail : counts.details) summary.skipped_detail.push_back(std::move(detail));
            fs::remove(file);
            say("   🗑️  Datei gelöscht");
        }
    } catch (...) {
        try {
            connection.rollback();
        } catch (const db::Error&) {
        }
        connection.close();
        throw;
    }
    connection.close();
    say("\n✅ Alle Dateien verarbeitet.");
    try {
        push_to_paperless(paperless_folder, paperless_settings(config), options.paperless_timeout);
    } catch (const std::exception& e) {
        base::app_logger()->error("Paperless-Upload fehlgeschlagen: {}", e.what());
    }
    return summary;
}

}  // namespace zentavo::importing
