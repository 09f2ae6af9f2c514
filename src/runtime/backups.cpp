/*
 * Keeps an SQLite database file recoverable by copying it into a folder of named backups, judging
 * files by SQLite's own check, and putting a backup back in the database's place. Copies are built
 * under a temporary dot name and only then renamed, both when a backup is made and when one is
 * restored. A finished backup leaves a small state file in the folder, which backup_still_current
 * later compares with the database to decide whether that backup still stands for it. Start,
 * restore and pruning rely on check_database to tell intact files from damaged ones.
 */
#include "runtime/backups.h"

#include <sqlite3.h>

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "util/crypto.h"
#include "util/dates.h"
#include "util/files.h"

namespace zentavo::runtime {

namespace fs = std::filesystem;

namespace {

// RAII for a plain sqlite3 handle: these checks and copies bypass the access layer on purpose
// (no pool, no WAL switch, no migrations).
struct SqliteHandle {
    sqlite3* handle = nullptr;
    SqliteHandle() = default;
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;
    ~SqliteHandle() { close(); }
    void close() {
        // sqlite3_open_v2 usually hands back a handle even when it fails, so a failed open has to
        // be closed here too. The close_v2 form also accepts a connection that still has
        // unfinalized statements.
        if (handle != nullptr) sqlite3_close_v2(handle);
        // Clearing the handle makes a second close harmless, as when copy_database closes
        // explicitly and the destructor runs afterwards.
        handle = nullptr;
    }
};

// Opens an existing file only: SQLite would otherwise create a fresh database in its place.
// Read-write, so that closing the last connection of a WAL database removes its -wal and -shm.
bool open_existing(SqliteHandle& db, const fs::path& file) {
    const int rc = sqlite3_open_v2(file.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr);
    // A lock held by another connection is waited for up to 2000 ms before a call gives up with
    // SQLITE_BUSY.
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db.handle, 2000);
    return rc == SQLITE_OK;
}

// SQLite appends these to the complete file name, so "x.db" has "x.db-wal"; replacing the
// extension would miss them.
constexpr const char* COMPANION_SUFFIXES[] = {"-wal", "-shm", "-journal"};

void remove_with_companions(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    // Errors are ignored: a companion that does not exist is the normal case, and each removal is
    // tried whatever became of the one before.
    for (const char* suffix : COMPANION_SUFFIXES) fs::remove(fs::path(file.string() + suffix), ec);
}

// The second half of a refusal: where the user's data still is, and how to get it back.
std::string describe_backup(const fs::path& database, const fs::path& folder) {
    // This runs check_database on the backups from the newest down to the first intact one, so
    // building the message can take a while with large files.
    const std::optional<fs::path> backup = newest_intact_backup(folder);
    if (!backup) return fmt::format("Keine intakte Sicherung in {} gefunden.", folder.string());
    return fmt::format("Neueste intakte Sicherung: {}. Wiederherstellen mit: zentavo-backend {} (im Fenster: „Sicherung wiederherstellen“); "
                       "die bisherige Datei bleibt dabei als {}.beschaedigt-<Zeit> erhalten.",
                       backup->string(), RESTORE_OPTION, database.filename().string());
}

// Moves the ledger and its companions aside together: a -wal left behind would be replayed onto
// whatever file takes the ledger's name.
std::optional<fs::path> set_aside_with_companions(const fs::path& database, std::string_view label) {
    std::error_code ec;
    std::optional<fs::path> aside;
    // Without a main file aside stays empty, and companions left over from it are still moved out
    // of the way below.
    if (fs::exists(database, ec)) aside = util::set_aside(database, label);
    for (const char* suffix : COMPANION_SUFFIXES) {
        const fs::path companion(database.string() + suffix);
        if (!fs::exists(companion, ec)) continue;
        // The companion takes the main file's new name plus its own suffix, so SQLite still finds
        // the pair together: "x.db-wal" follows "x.db.L" as "x.db.L-wal". If there is no such
        // name, or the rename reports false, the companion is set aside under a name of its own.
        if (!aside || !util::rename_no_replace(companion, fs::path(aside->string() + suffix))) util::set_aside(companion, label);
    }
    return aside;
}

// "<size>:<modified>" of a file, "-" when there is none.
std::string file_stamp(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return "-";
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return "-";
    return fmt::format("{}:{}", size, modified.time_since_epoch().count());
}

// What the state file says: the backup's file name, the ledger's stamp, the backup's version.
struct BackupState {
    std::string backup, stamp, version;
};

// Gives nothing when the state file is absent, unreadable or short of its three lines;
// backup_still_current then reports no current backup.
std::optional<BackupState> read_backup_state(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / BACKUP_STATE_FILE, ec)) return std::nullopt;
    try {
        const std::string text = util::read_file(folder / BACKUP_STATE_FILE);
        BackupState state;
        std::size_t start = 0;
        // The fields are read in the order record_backup_state writes them, and each must end in a
        // newline. For "a.db\nS\n12\n" the newlines at 4, 6 and 9 give "a.db", "S" and "12"; a
        // text cut off inside the last line is rejected as a whole.
        for (std::string* field : {&state.backup, &state.stamp, &state.version}) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) return std::nullopt;
            *field = text.substr(start, end - start);
            start = end + 1;
        }
        return state;
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable note only costs one more backup
    }
}

// After the copy: closing the copy's connection may have checkpointed the log into the file, so
// the stamp is taken of the ledger as it is left.
void record_backup_state(spdlog::logger& log, const fs::path& folder, const fs::path& backup, const fs::path& database,
                         const std::string& version) {
    try {
        // Only the file name of the backup is stored, because backup_still_current joins it to the
        // folder again. The stamp must come from database_stamp, as the later comparison is on the
        // exact text.
        util::write_file_atomic(folder / BACKUP_STATE_FILE,
                                fmt::format("{}\n{}\n{}\n", backup.filename().string(), database_stamp(database), version), 0600);
    } catch (const std::exception& e) {
        log.warn("Stand der Sicherung konnte nicht vermerkt werden ({}); der nächste Start sichert erneut.", e.what());
    }
}

}  // namespace

std::string database_stamp(const fs::path& database) {
    // An empty log (what a closed session leaves) adds nothing to the file.
    const fs::path wal(database.string() + "-wal");
    std::error_code ec;
    // file_size sets ec, so ec is read after it; with a missing log the call fails and file_stamp
    // below yields "-" as well. A missing and an empty log thus give the same stamp.
    const bool empty_log = fs::file_size(wal, ec) == 0 && !ec;
    // A database of 4096 bytes with modification count 77 and no log gives "db=4096:77 wal=-". Any
    // change of size or time in either file changes the text.
    return fmt::format("db={} wal={}", file_stamp(database), empty_log ? "-" : file_stamp(wal));
}

// Returns the recorded backup only if it still exists, the database carries the same stamp as when
// it was recorded, and the backup's version is at least newest_migration. Every doubt ends in an
// empty result.
std::optional<fs::path> backup_still_current(const fs::path& database, const fs::path& folder, long long newest_migration) {
    const std::optional<BackupState> state = read_backup_state(folder);
    // A name containing a slash could lead out of the folder, so only a bare file name is
    // accepted.
    if (!state || state->backup.empty() || state->backup.find('/') != std::string::npos) return std::nullopt;
    const fs::path backup = folder / state->backup;
    std::error_code ec;
    if (!fs::is_regular_file(backup, ec) || state->stamp != database_stamp(database)) return std::nullopt;
    // Only plain digits pass, so std::stoll below cannot throw for lack of a number, and signs or
    // spaces are refused.
    if (state->version == "unknown" || state->version.empty() || state->version.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Eighteen digits always fit into a long long, whose maximum has nineteen, so std::stoll
    // cannot overflow. With version "12" and newest_migration 13 the backup is too old and nothing
    // is returned.
    if (state->version.size() > 18 || std::stoll(state->version) < newest_migration) return std::nullopt;
    return backup;
}

// Sorts a file into Missing, Empty, Intact or Damaged, cheap file system questions first and
// SQLite last. A file that cannot be examined counts as Damaged, with the reason in the result, so
// that it is not mistaken for a missing one.
DatabaseCheck check_database(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
        // Whether or not the library reports a missing file through ec, both forms end up as
        // Missing; other errors, such as a denied permission, do not.
        if (!ec || ec == std::errc::no_such_file_or_directory) return {DatabaseCheck::State::Missing, {}};
        return {DatabaseCheck::State::Damaged, ec.message()};
    }
    if (!fs::is_regular_file(status)) return {DatabaseCheck::State::Damaged, "keine Datei"};
    const auto size = fs::file_size(file, ec);
    if (ec) return {DatabaseCheck::State::Damaged, ec.message()};
    // SQLite treats a zero-byte file as a valid empty database and would call it ok, so this case
    // has to be caught before opening.
    if (size == 0) return {DatabaseCheck::State::Empty, {}};

    SqliteHandle db;
    if (!open_existing(db, file)) return {DatabaseCheck::State::Damaged, sqlite3_errmsg(db.handle)};
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
        return {DatabaseCheck::State::Damaged, sqlite3_errmsg(db.handle)};
    }
    std::string first_finding;
    int findings = 0;
    int rc = SQLITE_ROW;
    // quick_check returns a single row "ok" for a sound database and otherwise one row per
    // problem. All rows are counted, but only the first text is kept for the message.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (findings++ == 0) first_finding = text != nullptr ? text : "";
    }
    // The message is copied before the statement is finalized, since it belongs to the connection
    // and later calls may replace it.
    std::string failure = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db.handle);
    sqlite3_finalize(stmt);
    if (!failure.empty()) return {DatabaseCheck::State::Damaged, failure};
    // Both conditions are needed: one row that says anything else is a finding, and no row at all
    // proves nothing.
    if (findings == 1 && first_finding == "ok") return {DatabaseCheck::State::Intact, {}};
    return {DatabaseCheck::State::Damaged, first_finding.empty() ? "Integritätsprüfung ohne Ergebnis" : first_finding};
}

std::string backup_version(const fs::path& database) {
    SqliteHandle db;
    if (!open_existing(db, database)) return "unknown";
    sqlite3_stmt* stmt = nullptr;
    // The cast makes MAX compare numbers; as text, "9" would rank above "10".
    if (sqlite3_prepare_v2(db.handle, "SELECT MAX(CAST(version AS INTEGER)) FROM schema_migrations", -1, &stmt, nullptr) != SQLITE_OK) {
        return "unknown";
    }
    std::string version = "unknown";
    // MAX over an empty table still returns one row, holding NULL, which must stay "unknown"
    // rather than become 0.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        version = std::to_string(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return version;
}

std::vector<fs::path> backups_newest_first(const fs::path& folder) {
    struct Entry {
        fs::file_time_type modified;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // If the folder cannot be opened, the iterator equals the end at once and the list comes back
    // empty instead of an exception being thrown.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (::fnmatch("zentavo_*.db", name.c_str(), 0) != 0) continue;
        const auto modified = fs::last_write_time(entry.path(), ec);
        // A file whose time cannot be read, for instance because it has just been deleted, is left
        // out, as it could not be put in order.
        if (ec) continue;
        entries.push_back({modified, entry.path()});
    }
    // Equal times (copies within one clock tick): "..._141502_2.db" sorts after "..._141502.db".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    std::vector<fs::path> paths;
    for (Entry& entry : entries) paths.push_back(std::move(entry.path));
    return paths;
}

std::optional<fs::path> newest_intact_backup(const fs::path& folder) {
    for (const fs::path& backup : backups_newest_first(folder)) {
        // Checking stops at the first intact file, so older backups are read only when the newer
        // ones are damaged.
        if (check_database(backup).state == DatabaseCheck::State::Intact) return backup;
    }
    return std::nullopt;
}

// Returns the error text, or nothing on success. The target is opened with create, so it should be
// a name not in use: on failure it is deleted along with its companions.
std::optional<std::string> copy_database(const fs::path& source, const fs::path& target) {
    std::optional<std::string> failure;
    {
        SqliteHandle from;
        SqliteHandle to;
        if (!open_existing(from, source)) {
            failure = sqlite3_errmsg(from.handle);
        } else if (sqlite3_open_v2(target.c_str(), &to.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            failure = sqlite3_errmsg(to.handle);
        } else if (sqlite3_backup* backup = sqlite3_backup_init(to.handle, "main", from.handle, "main"); backup == nullptr) {
            failure = sqlite3_errmsg(to.handle);
        } else {
            sqlite3_backup_step(backup, -1);
            if (sqlite3_backup_finish(backup) != SQLITE_OK) {
                // The copied pages include the source's journal mode. Switching to DELETE takes
                // the copy out of WAL mode, so that it is one self-contained file and can be
                // renamed without companions.
                failure = sqlite3_errmsg(to.handle);
            } else if (sqlite3_exec(to.handle, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                failure = sqlite3_errmsg(to.handle);
            }
        }
        // Both connections are closed before the target may be removed below, and before a caller
        // renames it; the error text has already been copied out of them.
        from.close();
        to.close();
    }
    if (failure) remove_with_companions(target);
    return failure;
}

// Copies the database into the folder, names the copy, records the state and prunes, in that
// order. A failure is logged as a warning and gives an empty result, so the caller decides whether
// to go on without a backup.
std::optional<fs::path> backup_database(spdlog::logger& log, const fs::path& database, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(database, ec) || fs::file_size(database, ec) == 0 || ec) return std::nullopt;  // nothing to keep

    const std::string version = backup_version(database);
    const std::string stem = fmt::format("zentavo_pre_mig_v{}_{}", version, util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d_%H%M%S"));
    // A dot name outside the "zentavo_*.db" pattern: a copy cut short never counts as a backup.
    const fs::path temp = folder / (".zentavo_backup_" + util::random_hex(6) + ".tmp");
    if (auto failure = copy_database(database, temp)) {
        log.warn("DB-Backup fehlgeschlagen: {}", *failure);
        return std::nullopt;
    }
    std::optional<fs::path> target;
    try {
        // The first try is the plain stem, then "_2" to "_100" are appended, so two backups within
        // the same second do not overwrite each other. A false from the rename moves on to the
        // next name.
        for (int attempt = 1; attempt <= 100 && !target; ++attempt) {
            const fs::path candidate = folder / (attempt == 1 ? stem + ".db" : fmt::format("{}_{}.db", stem, attempt));
            if (util::rename_no_replace(temp, candidate)) target = candidate;
        }
    } catch (const std::exception& e) {
        remove_with_companions(temp);
        log.warn("DB-Backup fehlgeschlagen: {}", e.what());
        return std::nullopt;
    }
    if (!target) {
        remove_with_companions(temp);
        log.warn("DB-Backup fehlgeschlagen: kein freier Dateiname für {}", stem);
        return std::nullopt;
    }
    log.info("DB-Backup erstellt: {}", target->filename().string());
    record_backup_state(log, folder, *target, database, version);
    // Copied from a database that passed its check a moment ago: no second check for it.
    prune_backups(folder, BACKUP_RETENTION, *target);
    return target;
}

// Deletes whatever is older than the newest keep intact backups. Damaged files do not count
// towards keep, so they cannot push out a good one.
void prune_backups(const fs::path& folder, std::size_t keep, const fs::path& known_intact) {
    const std::vector<fs::path> backups = backups_newest_first(folder);
    std::size_t intact = 0;
    std::size_t next = 0;
    for (; next < backups.size() && intact < keep; ++next) {
        // The path comparison comes first, so the file just made is counted without a check. With
        // keep 2 and intact, damaged, intact, old, old, the loop stops with next at 3: the last
        // two are deleted and the damaged one in between stays.
        if (backups[next] == known_intact || check_database(backups[next]).state == DatabaseCheck::State::Intact) ++intact;
    }
    // With too few intact backups nothing is deleted, not even the damaged files.
    if (intact < keep) return;
    std::error_code ec;
    for (; next < backups.size(); ++next) fs::remove(backups[next], ec);
}

bool database_fit_for_start(spdlog::logger& log, const fs::path& database, const fs::path& folder) {
    const DatabaseCheck check = check_database(database);
    switch (check.state) {
        case DatabaseCheck::State::Missing:
        case DatabaseCheck::State::Intact:
            return true;
        case DatabaseCheck::State::Empty:
            // An empty file is accepted only while the folder holds no backup at all, intact or
            // not; once one exists, an empty database points to lost data.
            if (backups_newest_first(folder).empty()) return true;  // a first start that ended before its schema was written
            log.error("Datenbank {} ist leer (0 Byte), obwohl Sicherungen vorhanden sind: kein Neubeginn als Erstinstallation, Start abgebrochen; "
                      "die Datei und die Sicherungen bleiben unverändert. {}",
                      database.string(), describe_backup(database, folder));
            return false;
        case DatabaseCheck::State::Damaged:
            log.error("Datenbank {} ist beschädigt ({}): Start abgebrochen, die Datei und die Sicherungen bleiben unverändert. {}", database.string(),
                      check.problem, describe_backup(database, folder));
            return false;
    }
    // A state not handled above refuses the start.
    return false;
}

bool restore_latest_backup(spdlog::logger& log, const fs::path& database, const fs::path& folder) {
    const std::optional<fs::path> backup = newest_intact_backup(folder);
    if (!backup) {
        log.error("Wiederherstellung nicht möglich: keine intakte Sicherung in {} gefunden. Die Datenbank bleibt unverändert.", folder.string());
        return false;
    }
    // The copy is made complete beside the ledger first, so that a failure changes nothing.
    const fs::path temp = database.parent_path() / ("." + database.filename().string() + ".wiederherstellung-" + util::random_hex(6) + ".tmp");
    if (auto failure = copy_database(*backup, temp)) {
        log.error("Wiederherstellung aus {} fehlgeschlagen: {}. Die Datenbank bleibt unverändert.", backup->string(), *failure);
        return false;
    }
    // The state is read before the file is moved, because it only chooses the label in the kept
    // file's name; a missing or empty database also counts as not intact.
    const bool intact = check_database(database).state == DatabaseCheck::State::Intact;
    std::optional<fs::path> aside;
    try {
        // This has to come before the rename, which would replace the old file without a trace,
        // and it also clears away an old log that SQLite would otherwise apply to the restored
        // file.
        aside = set_aside_with_companions(database, intact ? "ersetzt" : "beschaedigt");
    } catch (const std::exception& e) {
        remove_with_companions(temp);
        log.error("Wiederherstellung abgebrochen: die bisherige Datenbank konnte nicht beiseitegelegt werden ({}).", e.what());
        return false;
    }
    std::error_code ec;
    fs::rename(temp, database, ec);
    // At this point the old database has already been moved, so the message names where it lies,
    // or says that there was none.
    if (ec) {
        remove_with_companions(temp);
        log.error("Wiederherstellung fehlgeschlagen: {} konnte nicht an die Stelle von {} treten ({}). Die bisherige Datei liegt unter {}.",
                  backup->string(), database.string(), ec.message(), aside ? aside->string() : std::string("(keine)"));
        return false;
    }
    if (aside) {
        log.info("Sicherung {} wiederhergestellt; die bisherige Datenbank liegt unter {}.", backup->filename().string(), aside->string());
    } else {
        log.info("Sicherung {} wiederhergestellt (es gab keine bisherige Datenbank).", backup->filename().string());
    }
    return true;
}

}  // namespace zentavo::runtime
