#include "importing/import_data.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <exception>
#include <functional>
#include <future>

#include "db/db.h"
#include "db/log_checkpoint.h"
#include "importing/bank_formats.h"
#include "importing/format_parsers.h"
#include "importing/import_categoriser.h"
#include "importing/booking_store.h"
#include "importing/import_phases.h"
#include "importing/kept_rows.h"
#include "importing/paperless.h"
#include "services/accounts.h"
#include "services/booking_sums.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/console.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using util::say;

namespace {

std::mutex g_import_mutex;

bool config_flag(const base::Config& record, const char* key, bool fallback) {
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

SkipDetail duplicate_detail(const ParsedTransaction& t) { return {"duplikat", util::first_chars(t.beschreibung, 80)}; }

// Skipped rows' details as they occur: each counted by its reason, the first `kept` (all when
// unlimited) kept.
class SkipDetails {
public:
    explicit SkipDetails(std::optional<std::size_t> kept) : kept_(kept) {}

    void push_back(SkipDetail detail) {
        count(detail.grund, 1);
        if (!kept_ || details_.size() < *kept_) details_.push_back(std::move(detail));
    }
    // A known row: its text is only cut to size while details are kept.
    void push_duplicate(const ParsedTransaction& t) {
        if (!kept_ || details_.size() < *kept_) return push_back(duplicate_detail(t));
        count_duplicate();
    }
    // A known row whose detail is past the kept ones.
    void count_duplicate() { count("duplikat", 1); }
    // Another list's details after these.
    void append(SkipDetails&& other) {
        std::vector<std::pair<std::string, std::int64_t>> rest = std::move(other.per_reason_);
        for (SkipDetail& detail : other.details_) {
            for (auto& [reason, number] : rest) number -= reason == detail.grund ? 1 : 0;
            push_back(std::move(detail));
        }
        for (const auto& [reason, number] : rest) count(reason, number);
    }
    std::optional<std::size_t> kept() const { return kept_; }
    std::vector<SkipDetail>& details() { return details_; }
    std::vector<std::pair<std::string, std::int64_t>>& per_reason() { return per_reason_; }

private:
    void count(const std::string& reason, std::int64_t number) {
        if (number == 0) return;
        const auto found = std::find_if(per_reason_.begin(), per_reason_.end(), [&](const auto& entry) { return entry.first == reason; });
        if (found == per_reason_.end()) {
            per_reason_.emplace_back(reason, number);
        } else {
            found->second += number;
        }
    }

    std::optional<std::size_t> kept_;
    std::vector<SkipDetail> details_;
    std::vector<std::pair<std::string, std::int64_t>> per_reason_;
};

// One file's counts, added to the summary once the file is done.
struct FileCounts {
    explicit FileCounts(std::optional<std::size_t> kept_details) : details(kept_details) {}
    std::int64_t files = 0;  // 1 when the file was stored and removed
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t errors = 0;
    std::int64_t categorised = 0;
    SkipDetails details;
    std::vector<std::string> warnings;  // "file: what the parser found wrong"
    std::string format;                 // as recognised
    std::int64_t rows = 0;              // bookings the reader delivered
    std::optional<util::Date> first_date;
    std::optional<util::Date> last_date;
    std::vector<std::string> accounts;
    std::vector<std::string> reader_warnings;  // as the reader said them, without the file's name
    std::optional<std::string> unreadable;
    bool left_in_place = false;
};

// The period and the accounts of a file's bookings, as its rows pass.
struct FileSpan {
    // Enough to tell one account from several: a line names one account, or how many it saw
    // (a collection of statements names at most this many).
    static constexpr std::size_t MOST_ACCOUNTS = 20;
    std::optional<util::Date> first;
    std::optional<util::Date> last;
    std::vector<std::string> accounts;

    void add(const ParsedTransaction& t) {
        if (!first || t.datum < *first) first = t.datum;
        if (!last || t.datum > *last) last = t.datum;
        if (t.konto.empty() || std::find(accounts.begin(), accounts.end(), t.konto) != accounts.end()) return;
        if (accounts.size() < MOST_ACCOUNTS) accounts.push_back(t.konto);
    }
};

// Reasons of rows a rule of the import leaves out on purpose: a file of nothing else was read
// right, it just holds nothing to book.
bool left_out_by_rule(const std::string& grund) {
    static const std::array<std::string_view, 8> RULES{"umbuchung", "wertpapier-trade", "tr-transfer", "revolut-nicht-abgeschlossen",
                                                       "vorgemerkt", "nullbetrag",       "saldo",       "zip-inhalt"};
    return std::find(RULES.begin(), RULES.end(), grund) != RULES.end();
}

// How many of the owner's hashes are worth reading into memory before a file is read. An index
// search per row costs about what reading four of the ledger's hashes in index order does: a
// file with at least a quarter as many rows as the owner's ledger (a row takes 64 bytes or more
// in the banks' files) reads them all once. The cap bounds the memory (about 45 bytes a hash):
// a file of a million rows into a ledger of as many still finds its known rows in memory.
std::size_t known_hashes_limit(const fs::path& file) {
    constexpr std::size_t MOST_HASHES = 1250000;
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(MOST_HASHES, bytes / 64 * 4));
}

// The page cache of a run's connection: the writing pass keeps the pages it changes in memory
// until the commit, and the look-ups read through it.
constexpr std::int64_t RUN_PAGE_CACHE_KIB = 32768;
constexpr std::int64_t SMALL_PAGE_CACHE_KIB = 2048;
constexpr std::int64_t SORT_PAGE_CACHE_KIB = 16384;

void set_page_cache(db::Connection& connection, std::int64_t kib) { connection.execute("PRAGMA cache_size = " + std::to_string(-kib)); }

// Which rows of a file (by their position) the ledger held before the file was read.
struct KnownRows {
    KnownRows(std::optional<std::size_t> kept_details, std::size_t kept_rows_bytes) : duplicates(kept_details), kept(kept_rows_bytes) {}
    std::vector<bool> known;
    std::int64_t new_rows = 0;
    std::int64_t unkeyed_new_rows = 0;  // found by their content, not by an import hash
    FileSpan span;
    // The duplicate details while every row so far was known: all the report needs when no
    // row of the file is new, and the file is then read once.
    SkipDetails duplicates;
    // The rows themselves while they fit: the writing pass then need not read the file again.
    KeptRows kept;
};

// Rows the reading pass parses before the owner's hashes are read in (beside it, on a thread
// of their own): a few megabytes at most, then it waits for them.
constexpr std::size_t ROWS_BEFORE_HASHES = 8192;

// The reading pass: the whole file is parsed (a broken file fails before anything is written)
// and each row looked up, so a file whose rows are all known is read only once. `hashes_read`
// waits until the owner's hashes are in memory (or known not to be) and makes what depends on
// them; the rows parsed meanwhile are looked up after it. Throws the parser's failure; db::Error
// passes as it is.
void find_known_rows(const fs::path& file, const BankFormat& format, const ParseOptions& parse_options, BookingStore& store, KnownRows& rows,
                     ParseStats& stats, const std::function<void()>& hashes_read, const std::function<bool()>& hashes_ready) {
    const std::optional<std::size_t> kept = rows.duplicates.kept();
    std::size_t known_rows = 0;
    const auto look_up = [&](ParsedTransaction&& t) {
        const bool known = store.has(t);
        rows.known.push_back(known);
        rows.span.add(t);
        if (known) {
            // The report shows the first details only: a known row past as many known rows
            // before it can never be among them.
            if (!kept || known_rows++ < *kept) {
                const std::string text = duplicate_detail(t).beschreibung;
                rows.kept.keep_known(&text);
            } else {
                rows.kept.keep_known(nullptr);
            }
        } else {
            rows.kept.keep_new(t);
            if (!store.batchable(t)) ++rows.unkeyed_new_rows;
        }
        if (known && rows.new_rows == 0) rows.duplicates.push_duplicate(t);
        if (!known && rows.new_rows++ == 0) rows.duplicates = SkipDetails(kept);
    };
    bool waited = false;
    std::vector<ParsedTransaction> waiting;
    const auto wait_for_hashes = [&] {
        waited = true;
        hashes_read();
        for (ParsedTransaction& t : waiting) look_up(std::move(t));
        waiting = {};
    };
    const StreamedFile read = stream_file(file, format, parse_options, [&](ParsedTransaction&& t) {
        if (!waited && waiting.size() < ROWS_BEFORE_HASHES && !hashes_ready()) return waiting.push_back(std::move(t));
        if (!waited) wait_for_hashes();
        look_up(std::move(t));
    });
    if (!waited) wait_for_hashes();
    stats = read.stats;
}

// New rows waiting to be stored several to a statement, with the details of the
// known rows read between them, so that the report keeps the file's order.
class WaitingRows {
public:
    WaitingRows(BookingStore& store, FileCounts& counts) : store_(store), counts_(counts) {}

    void add(ParsedTransaction&& t) {
        rows_.push_back(std::move(t));
        if (rows_.size() >= WAITING_ROWS) store();
    }
    // A known row, with its report detail where the report may show it.
    void add_known(std::optional<SkipDetail> detail) {
        known_.emplace_back(rows_.size(), std::move(detail));
        if (known_.size() >= WAITING_ROWS) store();
    }

    // Stores the waiting rows and reports the known ones, in the file's order.
    void store() {
        store_.add_many(rows_, stored_);
        std::size_t known = 0;
        for (std::size_t i = 0; i <= rows_.size(); ++i) {
            for (; known < known_.size() && known_[known].first == i; ++known) {
                ++counts_.skipped;
                if (std::optional<SkipDetail>& detail = known_[known].second) {
                    counts_.details.push_back(std::move(*detail));
                } else {
                    counts_.details.count_duplicate();
                }
            }
            if (i == rows_.size()) break;
            if (stored_[i]) {
                ++counts_.imported;
            } else {
                ++counts_.skipped;
                counts_.details.push_back(duplicate_detail(rows_[i]));
            }
        }
        rows_.clear();
        known_.clear();
    }

private:
    static constexpr std::size_t WAITING_ROWS = 16 * BookingStore::BATCH_ROWS;
    BookingStore& store_;
    FileCounts& counts_;
    std::vector<ParsedTransaction> rows_;
    std::vector<std::pair<std::size_t, std::optional<SkipDetail>>> known_;  // rows waiting before it, detail
    std::vector<bool> stored_;
};

// The writing pass over the same rows (kept from the reading pass, or read again): the new
// ones are stored, the known ones reported.
void store_new_rows(const fs::path& file, const BankFormat& format, const ParseOptions& parse_options, KnownRows& rows, BookingStore& store,
                    const ImportRules& rules, const ImportCategoriser* categoriser, FileCounts& counts, bool read_again) {
    WaitingRows waiting(store, counts);
    const auto new_row = [&](ParsedTransaction&& t) {
        if (categoriser != nullptr && categoriser->apply(t)) ++counts.categorised;
        if (store.batchable(t)) {
            waiting.add(std::move(t));
            return;
        }
        // The rows before it are stored first: its own look-up must see them.
        waiting.store();
        try {
            if (store.add(t)) {
                ++counts.imported;
            } else {
                ++counts.skipped;
                counts.details.push_back(duplicate_detail(t));
            }
        } catch (const db::Error& e) {
            ++counts.errors;
            const std::string text = e.what();
            if (!util::contains(text, "UNIQUE") && !util::contains(text, "Duplicate")) {
                say("   ⚠️  Zeile-Fehler: {}", text);
                if (!rules.skip_errors_silently) {
                    counts.details.push_back({"parse-fehler", util::first_chars(t.beschreibung, 60) + " – " + text});
                }
            }
        }
    };
    if (rows.kept.complete() && !read_again) {
        rows.kept.replay(new_row, [&](const std::string* text) {
            waiting.add_known(text != nullptr ? std::optional<SkipDetail>(SkipDetail{"duplikat", *text}) : std::nullopt);
        });
    } else {
        std::size_t position = 0;
        stream_file(file, format, parse_options, [&](ParsedTransaction&& t) {
            const bool known = position < rows.known.size() && rows.known[position];
            ++position;
            if (known) {
                waiting.add_known(duplicate_detail(t));
            } else {
                new_row(std::move(t));
            }
        });
    }
    waiting.store();
}

// How the files of a run go into the import history; none for a ledger without it.
struct BatchRecording {
    services::BatchOrigin origin;
    const std::optional<std::string>& owner;
};

services::BatchCounts batch_counts(FileCounts& counts) {
    services::BatchCounts batch{counts.imported, 0, counts.skipped, counts.errors};
    for (const auto& [reason, number] : counts.details.per_reason()) {
        if (reason == "duplikat") batch.duplicates += number;
    }
    batch.skipped -= batch.duplicates;
    return batch;
}

// The file's batch with the owner's bookings stored after `after_id`, in the open write
// transaction.
void record_batch(db::Connection& connection, const BatchRecording& recording, services::BatchFile file, FileCounts& counts,
                  std::int64_t after_id) {
    services::BatchOrigin origin = recording.origin;
    origin.file = std::move(file);
    services::record_import_batch(connection, origin, recording.owner, batch_counts(counts), after_id);
}

// One waiting file into the ledger, all of it or none of it: counts of what was stored,
// skipped and refused. A file that cannot be read stays in place and counts as one error; so
// does, with `keep_without_bookings`, one that yields no booking for a reason other than the
// import's rules.
FileCounts import_file(const fs::path& file, db::Connection& connection, BookingStore& store, const ImportRules& rules,
                       const ImportCategoriser* categoriser, const std::string& revolut_konto, std::optional<std::size_t> kept_details,
                       std::size_t kept_rows_bytes, std::int64_t unindexed_write_rows, const BatchRecording* recording, bool keep_without_bookings) {
    const std::string name = file.filename().string();
    // With debug logging, each file's time is broken down by phase into the log.
    std::optional<PhaseBreakdown> breakdown;
    if (base::app_logger()->should_log(spdlog::level::debug)) breakdown.emplace(ImportPhase::detect);
    // Recognised here only: the reading and the writing pass are handed the format found.
    const BankFormat& format = recognise_format(file);
    const TimedPhase parsing(ImportPhase::parse);
    say("\n📄 {}\n   Format erkannt: {}", name, util::to_upper(format.name));

    const ParseOptions parse_options{format.takes_chosen_account ? std::optional<std::string>(revolut_konto) : std::nullopt,
                                     rules.skip_umbuchungen, !rules.skip_tr_transfers, rules.skip_tr_trades};
    FileCounts counts(kept_details);
    counts.format = format.name;
    // Read before the file goes: the history keeps its size and digest.
    const services::BatchFile described = recording ? services::describe_file(file, name, format.label) : services::BatchFile{};
    ParseStats stats;
    KnownRows rows(kept_details, kept_rows_bytes);
    try {
        // One snapshot for all look-ups; it ends before the writing pass opens its transaction.
        connection.begin();
        // One pass over the owner's hashes in index order needs next to no page cache; the
        // look-ups of a ledger too large for memory need the run's. The hashes are read on a
        // thread of their own while the file's first rows are parsed (the connection is used
        // by that thread alone until it ends).
        set_page_cache(connection, SMALL_PAGE_CACHE_KIB);
        std::future<bool> loading = std::async(std::launch::async, [&store, limit = known_hashes_limit(file)] { return store.load_hashes(limit); });
        const auto hashes_read = [&] {
            if (!loading.get()) set_page_cache(connection, RUN_PAGE_CACHE_KIB);
            // What the hashes take in memory, the rows kept between the passes cannot.
            rows.kept = KeptRows(kept_rows_bytes - std::min(kept_rows_bytes, store.known_hashes_bytes()));
        };
        const auto hashes_ready = [&] { return loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        find_known_rows(file, format, parse_options, store, rows, stats, hashes_read, hashes_ready);
        const bool held_hashes = store.known_hashes_bytes() > 0;
        store.forget_hashes();
        // Tens of megabytes of hashes go back to the system before the writing pass takes its
        // page cache; the allocator would keep them otherwise.
        if (held_hashes) ::malloc_trim(0);
        connection.commit();
    } catch (const db::Error&) {
        throw;
    } catch (const std::exception& e) {
        store.forget_hashes();
        connection.rollback();
        say("   ❌ Parse-Fehler: {}", e.what());
        std::fprintf(stderr, "Parse-Fehler in %s: %s\n", name.c_str(), e.what());
        counts.errors = 1;
        counts.details.push_back({"parse-fehler-datei", name + ": " + e.what()});
        counts.unreadable = public_message(e);
        counts.left_in_place = true;
        return counts;
    }
    counts.rows = stats.total;
    counts.first_date = rows.span.first;
    counts.last_date = rows.span.last;
    counts.accounts = std::move(rows.span.accounts);

    for (SkipDetail& detail : stats.skipped_detail.value_or(std::vector<SkipDetail>{})) {
        counts.details.push_back(std::move(detail));
        ++counts.skipped;
    }
    say("   📊 {} Transaktionen zu importieren...", stats.total);
    const std::int64_t rule_skips = counts.skipped;
    if (rows.new_rows == 0) {
        counts.skipped += static_cast<std::int64_t>(rows.known.size());
        counts.details.append(std::move(rows.duplicates));
        // A file that brought no row the owner has waits for the owner's decision (or is done, its
        // rows left out by rule): no batch, which would stand for nothing to undo.
        if (recording && !(keep_without_bookings && rows.known.empty())) {
            connection.begin_write();
            record_batch(connection, *recording, described, counts, services::last_booking_id(connection));
            connection.commit();
        }
    } else {
        set_page_cache(connection, RUN_PAGE_CACHE_KIB);
        connection.begin_write();  // one transaction per file: all of it, or none of it
        const std::int64_t before = recording ? services::last_booking_id(connection) : 0;
        // Many new rows of an owner go in without the bookings' indexes: the reading pass found
        // which ones the ledger holds. Should two of them share a key after all (a repeat the
        // file's own numbering missed), the unique index refuses to be made again, and the
        // file is written once more the usual way, the index leaving out the repeat.
        const FileCounts unwritten = counts;
        const bool unindexed = store.owner() && rows.new_rows >= unindexed_write_rows &&
                               rows.new_rows * 4 >= store.bookings_ever_stored() && rows.unkeyed_new_rows == 0 && store.set_indexes_aside();
        // The kept sums take the file's rows group by group instead of row by row.
        std::int64_t sums_after = services::pause_booking_sums(connection);
        if (unindexed) store.set_paused_triggers_aside();
        store.start_sums();
        try {
            store_new_rows(file, format, parse_options, rows, store, rules, categoriser, counts, false);
            if (unindexed) {
                // SQLite sorts the index entries in pieces of the page cache's size: a smaller
                // cache keeps the sort's memory beside the pages within bounds.
                set_page_cache(connection, SORT_PAGE_CACHE_KIB);
                store.restore_indexes();
            }
        } catch (const db::Error& e) {
            if (!unindexed || !e.is_unique_violation()) throw;
            base::app_logger()->info("Import von {}: eine Zeile wiederholt einen Schlüssel, die Datei wird Zeile für Zeile geschrieben", name);
            connection.rollback();
            counts = unwritten;
            connection.begin_write();
            sums_after = services::pause_booking_sums(connection);
            store.start_sums();
            store_new_rows(file, format, parse_options, rows, store, rules, categoriser, counts, true);
        }
        services::resume_booking_sums(connection, sums_after, store.stored_sums());
        if (store.owner()) {
            const std::int64_t transfers = services::settle_imported_accounts(connection, *store.owner(), stats.anfangssalden);
            if (transfers > 0) say("   🔁 {} Umbuchungen zwischen eigenen Konten erkannt", transfers);
        }
        if (recording) record_batch(connection, *recording, described, counts, before);
        const TimedPhase committing(ImportPhase::commit);
        connection.commit();
    }
    if (breakdown) base::app_logger()->debug("Importzeiten {} ({} Zeilen): {}", name, stats.total, breakdown->summary());
    say("   🎉 {} Buchungen importiert", counts.imported);
    if (counts.skipped > rule_skips) say("   ⏭️  {} Duplikate übersprungen", counts.skipped - rule_skips);
    for (const std::string& warning : stats.warnings.value_or(std::vector<std::string>{})) {
        say("   ⚠️  {}", warning);
        counts.warnings.push_back(name + ": " + warning);
        counts.reader_warnings.push_back(warning);
    }
    counts.files = 1;
    if (keep_without_bookings && rows.known.empty()) {
        const auto& reasons = counts.details.per_reason();
        const bool rules_only = !reasons.empty() && std::all_of(reasons.begin(), reasons.end(), [](const auto& entry) { return left_out_by_rule(entry.first); });
        if (!rules_only) {
            counts.left_in_place = true;
            return counts;
        }
    }
    fs::remove(file);
    say("   🗑️  Datei gelöscht");
    return counts;
}

// The connection settings of a run, set for its lifetime and put back when it ends.
class RunPragmas {
public:
    explicit RunPragmas(db::Connection& connection) : connection_(connection), exceptions_(std::uncaught_exceptions()) {
        cache_size_ = connection.execute("PRAGMA cache_size").fetchone().value()[0].as_int();
        // The look-ups read through the bounded page cache (each file sets its size) rather
        // than the memory map, whose pages would count as the backend's own memory, as many
        // as a large ledger's look-ups touch.
        memory_map_ = connection.execute("PRAGMA mmap_size").fetchone().value()[0].as_int();
        connection.execute("PRAGMA mmap_size = 0");
        // An import only adds bookings, and their references name the bookings it has just
        // stored: no foreign key can break. Checked, a statement of several bookings would
        // look for references of each and keep a statement journal of every page it changes.
        connection.execute("PRAGMA foreign_keys = OFF");
        // The log is copied into the database after the run, on a thread of its own: the
        // bookings are durable in the log at each file's commit, and the answer need not wait
        // for tens of megabytes to be copied and synced a second time.
        connection.execute("PRAGMA wal_autocheckpoint = 0");
    }
    RunPragmas(const RunPragmas&) = delete;
    RunPragmas& operator=(const RunPragmas&) = delete;
    // A failed run rolls back and closes its connection right after: nothing to put back then.
    ~RunPragmas() {
        if (connection_.closed() || std::uncaught_exceptions() > exceptions_) return;
        try {
            connection_.execute("PRAGMA mmap_size = " + std::to_string(memory_map_));
            connection_.execute("PRAGMA foreign_keys = ON");
            connection_.execute("PRAGMA wal_autocheckpoint = " + std::to_string(db::AUTOMATIC_CHECKPOINT_PAGES));
            connection_.execute("PRAGMA cache_size = " + std::to_string(cache_size_));
        } catch (const db::Error&) {
        }
    }

private:
    db::Connection& connection_;
    std::int64_t cache_size_ = 0;
    std::int64_t memory_map_ = 0;
    int exceptions_;
};

FileResult file_result(const fs::path& file, FileCounts& counts) {
    FileResult result;
    result.file = file;
    result.format = counts.format;
    result.rows = counts.rows;
    result.imported = counts.imported;
    result.errors = counts.unreadable ? 0 : counts.errors;
    result.categorised = counts.categorised;
    result.first_date = counts.first_date;
    result.last_date = counts.last_date;
    result.accounts = std::move(counts.accounts);
    for (const auto& [reason, number] : counts.details.per_reason()) {
        if (reason == "duplikat") {
            result.duplicates += number;
        } else if (reason != "parse-fehler-datei") {
            result.dropped.emplace_back(reason, number);
        }
    }
    for (const SkipDetail& detail : counts.details.details()) {
        if (result.examples.size() == SHOWN_SKIP_DETAILS) break;
        if (detail.grund != "parse-fehler-datei") result.examples.push_back(detail);
    }
    result.warnings = std::move(counts.reader_warnings);
    result.unreadable = std::move(counts.unreadable);
    result.left_in_place = counts.left_in_place;
    return result;
}

void add_to_summary(ImportSummary& summary, const fs::path& file, SkipDetails& details, FileCounts&& counts) {
    summary.file_results.push_back(file_result(file, counts));
    summary.formats.emplace_back(file, std::move(counts.format));
    summary.files += counts.files;
    summary.imported += counts.imported;
    summary.skipped += counts.skipped;
    summary.errors += counts.errors;
    summary.categorised += counts.categorised;
    details.append(std::move(counts.details));
    for (std::string& warning : counts.warnings) summary.warnings.push_back(std::move(warning));
}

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
    rules.apply_rules = config_flag(*record, "apply_rules", rules.apply_rules);
    return rules;
}

base::Config with_import_rules(base::Config config, const ImportRules& rules) {
    config["IMPORT"] = base::Config{{"skip_umbuchungen", rules.skip_umbuchungen},
                                    {"skip_tr_trades", rules.skip_tr_trades},
                                    {"skip_tr_transfers", rules.skip_tr_transfers},
                                    {"skip_errors_silently", rules.skip_errors_silently},
                                    {"apply_rules", rules.apply_rules}};
    return config;
}

bool is_bank_file_name(const std::string& name) {
    const std::string lowered = util::to_lower(name);
    for (const std::string_view ending : {".csv", ".xlsx", ".xml", ".zip", ".sta", ".mta", ".940", ".txt"}) {
        if (lowered.size() > ending.size() && lowered.compare(lowered.size() - ending.size(), ending.size(), ending) == 0) return true;
    }
    return false;
}

std::vector<fs::path> waiting_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const bool supported = is_bank_file_name(name);
        // The upload wizard imports its preview files itself, for the user who made them.
        if (!supported || util::starts_with(name, ".preview_") || !entry.is_regular_file(ec)) continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

fs::path set_aside_failed_file(const fs::path& file) {
    const fs::path folder = file.parent_path() / FAILED_IMPORTS_FOLDER;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path target = folder / file.filename();
    for (int n = 2; fs::exists(target, ec); ++n) target = folder / fmt::format("{}-{}{}", file.stem().string(), n, file.extension().string());
    fs::rename(file, target, ec);
    if (ec) {
        base::app_logger()->error("Fehlgeschlagene Importdatei {} konnte nicht beiseitegelegt werden: {}", file.string(), ec.message());
        return file;
    }
    base::app_logger()->warn("Import von {} fehlgeschlagen; die Datei liegt jetzt unter {}", file.filename().string(), target.string());
    return target;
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
    const std::string id = owner.value_or("");  // held here: the loop reads its bytes
    for (const unsigned char c : util::bytes_of(id)) {
        key += HEX[c >> 4];
        key += HEX[c & 15];
    }
    return import_folder / ".owners" / key;
}

RunSetup run_setup(const base::DataPaths& paths, const base::Config& config) {
    return RunSetup{paths.import_dir(), paths.paperless_dir(), import_rules(config), paperless_settings(config)};
}

ImportSummary run_import(const db::Database& database, const RunSetup& setup, const RunOptions& options) {
    const ImportLock lock;
    return run(database, setup, options, lock);
}

ImportSummary run(const db::Database& database, const RunSetup& setup, const RunOptions& options, const ImportLock&) {
    ImportRules rules = setup.rules;
    if (options.skip_umbuchungen) rules.skip_umbuchungen = *options.skip_umbuchungen;
    if (options.skip_tr_trades) rules.skip_tr_trades = *options.skip_tr_trades;
    if (options.skip_tr_transfers) rules.skip_tr_transfers = *options.skip_tr_transfers;
    if (options.skip_errors_silently) rules.skip_errors_silently = *options.skip_errors_silently;
    const std::string revolut_konto = options.revolut_konto.value_or(default_revolut_konto());

    const fs::path& folder = setup.import_folder;
    const fs::path& paperless_folder = setup.paperless_folder;
    fs::create_directories(folder);
    fs::create_directories(paperless_folder);
    remove_stale_previews(folder);

    ImportSummary summary;
    const std::optional<std::size_t> kept_details = options.all_skip_details ? std::nullopt : std::optional<std::size_t>(SHOWN_SKIP_DETAILS);
    SkipDetails details(kept_details);
    std::vector<fs::path> files = options.include_shared_folder ? waiting_files(folder) : std::vector<fs::path>{};
    for (fs::path& own : waiting_files(owner_import_dir(folder, options.owner))) files.push_back(std::move(own));
    if (files.empty()) {
        say("📭 Keine Dateien im import/-Verzeichnis gefunden.");
        return summary;
    }

    db::Connection connection = database.connect();
    try {
        const RunPragmas pragmas(connection);
        const BookingColumns columns = probe_booking_columns(connection);
        BookingStore store(connection, columns, options.owner);
        std::optional<ImportCategoriser> categoriser;
        if (rules.apply_rules && options.rules_owner) categoriser.emplace(connection, *options.rules_owner, options.owner);
        std::optional<BatchRecording> recording;
        if (db::has_column(connection, "id", "import_batches")) {
            recording.emplace(BatchRecording{{options.batch_kind, options.batch_user, {}, std::nullopt}, options.owner});
        }
        for (const fs::path& file : files) {
            try {
                add_to_summary(summary, file, details,
                               import_file(file, connection, store, rules, categoriser ? &*categoriser : nullptr, revolut_konto, kept_details,
                                           options.kept_rows_bytes, options.unindexed_write_rows, recording ? &*recording : nullptr,
                                           options.keep_files_without_bookings));
            } catch (...) {
                set_aside_failed_file(file);
                throw;
            }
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
    if (summary.imported > 0) db::checkpoint_in_background(database.path());
    // A run frees tens of megabytes (its page cache, packed rows, the parsers' buffers) in
    // pieces the allocator would otherwise keep for itself.
    ::malloc_trim(0);
    summary.skipped_detail = std::move(details.details());
    summary.skipped_per_reason = std::move(details.per_reason());
    say("\n✅ Alle Dateien verarbeitet.");
    try {
        push_to_paperless(paperless_folder, setup.paperless, options.paperless_timeout);
    } catch (const std::exception& e) {
        base::app_logger()->error("Paperless-Upload fehlgeschlagen: {}", e.what());
    }
    return summary;
}

}  // namespace zentavo::importing
