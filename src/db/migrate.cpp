/*
 * Brings a database's schema up to date from a folder of numbered SQL files. A run makes sure the
 * bookkeeping table exists, reads the versions recorded there, lists the files in numeric order
 * and applies those whose version is not recorded. Each script's version is recorded after it has
 * run, so a later run skips it. The first failure stops the run and reaches the caller, while
 * migrations completed before it stay recorded.
 */
#include "util/text.h"
#include "db/migrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "base/paths.h"
#include "util/console.h"
#include "util/files.h"

namespace zentavo::db::migrate {

namespace fs = std::filesystem;
using util::say;

namespace {


// Numeric order of digit strings of any length, without overflow: shorter (after leading
// zeros) is smaller, equal lengths compare as text.
bool numerically_less(const std::string& a, const std::string& b) {
    // "007" becomes "7" and so sorts before "10", being shorter; a string of zeros becomes empty,
    // the smallest value.
    const auto strip = [](const std::string& s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    const std::string x = strip(a);
    const std::string y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

// Equal in value, not in spelling: "1" and "001" are the same number here.
bool same_number(const std::string& a, const std::string& b) { return !numerically_less(a, b) && !numerically_less(b, a); }

}  // namespace

void get_migration_table(Connection& connection) {
    connection.executescript(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version TEXT PRIMARY KEY,"
        " applied_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " description TEXT)");
    connection.commit();
}

// Versions come back as the text that was recorded, leading zeros included.
std::set<std::string> get_applied_migrations(Connection& connection) {
    std::set<std::string> applied;
    Cursor cursor = connection.execute("SELECT version FROM schema_migrations");
    while (auto row = cursor.fetchone()) applied.insert((*row)[0].as_text());
    return applied;
}

// Returns every migration file in the folder, applied or not; run_pending() does the filtering. A
// missing folder gives an empty list.
std::vector<Migration> get_pending_migrations(const fs::path& migrations_dir) {
    static const std::regex name_pattern(R"((\d+)_.*\.sql)");
    std::vector<Migration> migrations;
    std::error_code ec;
    if (!fs::is_directory(migrations_dir, ec)) return migrations;
    for (const auto& entry : fs::directory_iterator(migrations_dir)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        std::smatch match;
        // The whole name must match: "012_add_index.sql" gives version "012", while a name without
        // leading digits and an underscore is passed over.
        if (!std::regex_match(name, match, name_pattern)) continue;
        Migration migration;
        migration.version = match[1].str();
        migration.description = util::remove_all(util::remove_all(name, ".sql"), migration.version + "_");
        migration.path = entry.path();
        migrations.push_back(std::move(migration));
    }
    // Directory iteration has no fixed order, so the sort decides the order of execution. Files
    // with the same number go by file name, which keeps the order the same on every run.
    std::sort(migrations.begin(), migrations.end(), [](const Migration& a, const Migration& b) {
        if (!same_number(a.version, b.version)) return numerically_less(a.version, b.version);
        return a.path.filename().string() < b.path.filename().string();
    });
    return migrations;
}

void apply_migration(Connection& connection, const Migration& migration) {
    say("📝 Wende Migration {} an: {}", migration.version, migration.path.filename().string());
    const std::string script = util::read_file(migration.path);
    try {
        connection.executescript(script);
        // Recorded only once the script has run through: if it throws, the version stays
        // unrecorded and the next run tries it again.
        connection.execute("INSERT INTO schema_migrations (version, description) VALUES (%s, %s)",
                           {migration.version, migration.description});
        connection.commit();
    } catch (const Error& e) {
        // A failing rollback is swallowed so that the caller gets the script's own error from the
        // rethrow below.
        try {
            connection.rollback();
        } catch (const Error&) {
        }
        say("❌ Fehler bei Migration {}: {}", migration.version, e.what());
        throw;
    }
    say("✅ Migration {} erfolgreich angewendet", migration.version);
}

void run_pending(const Database& database, const fs::path& migrations_dir) {
    const fs::path folder = migrations_dir.empty() ? base::resource_path("migrations") : migrations_dir;
    say("🔄 Prüfe Datenbank-Migrationen...");
    Connection connection = database.connect();
    try {
        // Must come before the versions are read: on a new database the SELECT would find no
        // table.
        get_migration_table(connection);
        const std::set<std::string> applied = get_applied_migrations(connection);
        say("   Bereits angewendet: {} Migration(en)", applied.size());

        const std::vector<Migration> all = get_pending_migrations(folder);
        if (all.empty()) {
            say("   Keine Migrationen gefunden.");
            connection.close();
            return;
        }
        std::vector<Migration> pending;
        // Versions are compared as text here, unlike in the sort, so an applied file must keep its
        // digits exactly: "001" recorded does not cover "1".
        std::copy_if(all.begin(), all.end(), std::back_inserter(pending),
                     [&](const Migration& m) { return applied.count(m.version) == 0; });
        if (pending.empty()) {
            say("✅ Datenbank ist auf dem neuesten Stand");
            connection.close();
            return;
        }
        say("   {} neue Migration(en) gefunden", pending.size());
        for (const Migration& migration : pending) apply_migration(connection, migration);
        say("✅ Alle Migrationen erfolgreich angewendet ({})", pending.size());
    } catch (...) {
        // Reached for any exception, including those from reading the folder, so the connection is
        // closed before the failure goes on.
        connection.close();
        throw;
    }
    connection.close();
}

}  // namespace zentavo::db::migrate
