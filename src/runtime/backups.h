#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

// The ledger file and its copies in backups/: checked before anything copies or replaces them,
// so that a damaged file never pushes an intact copy out of the rotation.
namespace zentavo::runtime {

inline constexpr std::size_t BACKUP_RETENTION = 5;
// Command-line option of the backend that puts the newest intact backup in place of the ledger.
inline constexpr const char* RESTORE_OPTION = "--restore-latest-backup";
// Beside the backups: which backup was made last, of which state of the ledger on disk.
inline constexpr const char* BACKUP_STATE_FILE = ".letzte_sicherung";

struct DatabaseCheck {
    enum class State { Missing, Empty, Intact, Damaged };
    State state = State::Missing;
    std::string problem;  // Damaged: what SQLite (or the file system) said
};

// PRAGMA quick_check on the file; a file of zero bytes is Empty, one SQLite cannot open or read
// is Damaged.
DatabaseCheck check_database(const std::filesystem::path& file);

// Highest applied migration of a database file as decimal text, "unknown" when unreadable.
std::string backup_version(const std::filesystem::path& database);

// The backups of `folder` (files "zentavo_*.db"), newest first by modification time.
std::vector<std::filesystem::path> backups_newest_first(const std::filesystem::path& folder);

// The newest backup that passes check_database.
std::optional<std::filesystem::path> newest_intact_backup(const std::filesystem::path& folder);

// Consistent copy of the database `source` (including what its write-ahead log holds) into the
// new file `target`, in rollback-journal mode so that opening the copy leaves no -wal/-shm
// beside it. On failure nothing is left at `target` and the error text is returned.
std::optional<std::string> copy_database(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies `database` into `folder` under a name of its own (never an existing backup's), through
// a temporary file renamed into place, then prunes. Logs its outcome; a failed copy leaves no
// file and removes nothing. Returns the backup when one was made.
std::optional<std::filesystem::path> backup_database(spdlog::logger& log, const std::filesystem::path& database,
                                                     const std::filesystem::path& folder);

// The ledger as it lies on disk, told without reading it: size and modification time of the file
// and of its write-ahead log. Any commit changes it.
std::string database_stamp(const std::filesystem::path& database);

// The backup made last, when `database` is still exactly as it was then (same stamp), that backup
// is still there, and no shipped migration is newer than its version (`newest_migration`): a new
// copy (and a new check of an unchanged file) would add nothing.
std::optional<std::filesystem::path> backup_still_current(const std::filesystem::path& database, const std::filesystem::path& folder,
                                                          long long newest_migration);

// Keeps the `keep` newest intact backups and whatever damaged ones lie between them; removes
// every backup older than the last one kept. Nothing is removed while fewer are intact.
// `known_intact`: a backup just made from a checked database, counted without a check of its own.
void prune_backups(const std::filesystem::path& folder, std::size_t keep, const std::filesystem::path& known_intact = {});

// False (with an ERROR line that names the newest intact backup and RESTORE_OPTION) when the
// database must not be used, copied or rotated: damaged, or empty although backups exist.
bool database_fit_for_start(spdlog::logger& log, const std::filesystem::path& database, const std::filesystem::path& folder);

// Puts a copy of the newest intact backup in place of `database`; the file it replaces (and its
// -wal/-shm/-journal companions) is kept beside it as "zentavo.db.beschaedigt-<time>" (or
// ".ersetzt-<time>" when it was intact). Logs what it did; false when nothing was changed
// because there is no intact backup or the copy failed.
bool restore_latest_backup(spdlog::logger& log, const std::filesystem::path& database, const std::filesystem::path& folder);

}  // namespace zentavo::runtime
