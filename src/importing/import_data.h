#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "base/paths.h"
#include "db/db.h"
#include "importing/paperless.h"
#include "importing/parsed_transaction.h"
#include "services/import_batches.h"

// The import run: every bank file waiting in the import folder becomes bookings of one owner,
// without duplicates; collected receipt images then go to Paperless-ngx.
namespace zentavo::importing {

// How many skipped rows' details the pages show as examples.
inline constexpr std::size_t SHOWN_SKIP_DETAILS = 15;

// What became of one file of a run: the makings of its line in the report.
struct FileResult {
    std::filesystem::path file;
    std::string format;  // as recognised
    std::int64_t rows = 0;  // bookings its reader delivered (stored or already there)
    std::int64_t imported = 0;
    std::int64_t duplicates = 0;  // rows the ledger already held
    std::int64_t errors = 0;      // rows whose storing failed
    std::int64_t categorised = 0;
    // The period its bookings cover, and the accounts they name (in order of first occurrence).
    std::optional<util::Date> first_date;
    std::optional<util::Date> last_date;
    std::vector<std::string> accounts;
    // Rows left out, per reason in the order each first occurred; duplicates are not among them.
    std::vector<std::pair<std::string, std::int64_t>> dropped;
    // The first SHOWN_SKIP_DETAILS rows left out (duplicates included), in the file's order.
    std::vector<SkipDetail> examples;
    std::vector<std::string> warnings;  // what the reader found wrong without refusing the file
    // Why the file could not be read at all (a text for the user); nothing of it was stored.
    std::optional<std::string> unreadable;
    // The file is still where it waited (unread, or kept because it yielded no booking).
    bool left_in_place = false;
};

struct ImportSummary {
    std::int64_t files = 0;
    std::int64_t imported = 0;
    std::int64_t skipped = 0;
    std::int64_t errors = 0;
    std::int64_t categorised = 0;  // new bookings that a rule gave their category
    // In the order of the files and their rows; with RunOptions::all_skip_details off only the
    // first SHOWN_SKIP_DETAILS.
    std::vector<SkipDetail> skipped_detail;
    // The number of details per reason, all of them counted, in the order each reason first
    // occurred (a run fills it; empty: count skipped_detail).
    std::vector<std::pair<std::string, std::int64_t>> skipped_per_reason;
    // Per file, what its parser found wrong without refusing the file ("datei.xml: Kontoauszug …").
    std::vector<std::string> warnings;
    // Each file read, with the format it was recognised as.
    std::vector<std::pair<std::filesystem::path, std::string>> formats;
    // Each file taken, in the order of the run.
    std::vector<FileResult> file_results;
};

struct ImportRules {
    bool skip_umbuchungen = true;
    bool skip_tr_trades = true;
    bool skip_tr_transfers = true;
    bool skip_errors_silently = false;
    // New bookings get the category of the first matching rule of the reference owner.
    bool apply_rules = true;
};

ImportRules default_import_cfg();
// The IMPORT record of the configuration over the defaults (unknown members ignored).
ImportRules import_rules(const base::Config& config);
// The configuration with its IMPORT record replaced by these rules; every other key stays.
base::Config with_import_rules(base::Config config, const ImportRules& rules);

// What a run needs besides its database: folders and the rules of the configuration.
struct RunSetup {
    std::filesystem::path import_folder;     // the shared folder; owners' folders lie below it
    std::filesystem::path paperless_folder;  // receipt images waiting for Paperless-ngx
    ImportRules rules;                       // RunOptions override them member by member
    PaperlessSettings paperless;
};

RunSetup run_setup(const base::DataPaths& paths, const base::Config& config);

struct RunOptions {
    std::optional<std::string> owner;  // null: bookings without owner
    // Whose category rules sort the new bookings (ImportRules::apply_rules); null: none run.
    std::optional<std::string> rules_owner;
    std::optional<std::string> revolut_konto;  // null: default_revolut_konto
    std::optional<bool> skip_umbuchungen;
    std::optional<bool> skip_tr_trades;
    std::optional<bool> skip_tr_transfers;
    std::optional<bool> skip_errors_silently;
    std::chrono::seconds paperless_timeout{30};
    // Also take the files waiting in the shared import folder (placed there by hand). The
    // owner's own upload folder is always read.
    bool include_shared_folder = true;
    // Keep every skipped row's detail in the summary; off, only those the pages show (a file
    // of a million known rows then needs no memory for a million details).
    bool all_skip_details = true;
    // Rows a file may keep packed in memory between its reading and its writing pass (about
    // 250 bytes a row); a larger file is read twice instead.
    std::size_t kept_rows_bytes = 32u << 20;
    // From this many new rows of an owner on (and at least a quarter as many as the ledger has
    // bookings), a file's rows are written with the owner/hash index set aside and made again
    // after them (BookingStore::set_hash_index_aside).
    std::int64_t unindexed_write_rows = 50000;
    // How each file read goes into the import history: as an upload or a run over the folders,
    // and by whom (the user's id; empty for a run without session).
    services::BatchKind batch_kind = services::BatchKind::manual;
    std::string batch_user;
    // A file that yields no booking (other than one whose every row a rule of the import left
    // out) stays where it waited instead of being removed, for its owner to decide on.
    bool keep_files_without_bookings = false;
};

// Below a waiting folder: files whose import failed (a full disk, a database held too long by
// another writer). They are not read by later runs, so that no later upload imports them unasked.
inline constexpr const char* FAILED_IMPORTS_FOLDER = ".fehlgeschlagen";
// Moves a file whose import failed into FAILED_IMPORTS_FOLDER beside it (under a free name);
// returns where it is now (the old place when it could not be moved).
std::filesystem::path set_aside_failed_file(const std::filesystem::path& file);

// The folder where uploads of one data owner wait for that owner's run. Another owner's run
// never reads it, so a file left by an interrupted run cannot end up in someone else's data.
std::filesystem::path owner_import_dir(const std::filesystem::path& import_folder, const std::optional<std::string>& owner);

// Runs are serialised process-wide: the shared import folder may be read by every user's run,
// so a run and the upload that feeds it must not interleave with another's. Hold the lock from
// saving a file until its run has finished.
class ImportLock {
public:
    ImportLock();
private:
    std::unique_lock<std::mutex> lock_;
};

// Needs the caller's ImportLock; `run_import` takes one itself.
ImportSummary run(const db::Database& database, const RunSetup& setup, const RunOptions& options, const ImportLock& held);
ImportSummary run_import(const db::Database& database, const RunSetup& setup, const RunOptions& options);

// Names of the bank files a run takes: ".csv", ".xlsx", CAMT (".xml", ".zip") and MT940
// (".sta", ".mta", ".940", ".txt"), in any letter case.
bool is_bank_file_name(const std::string& name);

// Bank files the run takes, in character order; preview files of the upload wizard
// (".preview_…") excepted.
std::vector<std::filesystem::path> waiting_files(const std::filesystem::path& folder);

// Removes preview files older than `max_age`; the wizard abandoned them.
void remove_stale_previews(const std::filesystem::path& folder, std::chrono::hours max_age = std::chrono::hours(24));

}  // namespace zentavo::importing
