/*
 * Checks where the program keeps its data and how its JSON configuration is read and written. The
 * location tests set environment variables for a scope and compare the resulting paths, including
 * which calls create a folder and which merely name a path. The configuration tests write a file
 * by hand, load or save it, and compare the exact text and the file mode. The tests share a
 * fixture that points the data folder into a temporary directory, so a path must be asked for
 * while the wanted variables are set.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <regex>

#include "base/config.h"
#include "base/paths.h"
#include "support/temp_dir.h"

namespace zentavo::base {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

class DataDirTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir, because members are initialised in the order of declaration and this
    // value is built from it. The nested path does not exist at the start, so its creation can be
    // tested.
    ScopedEnv data_env{"ZENTAVO_DATA_DIR", (dir / "nested" / "data").string()};
};

TEST_F(DataDirTest, ConfiguredFolderIsCreatedAndAccessorsCreateTheirFolders) {
    EXPECT_EQ(data_dir(), dir / "nested" / "data");
    EXPECT_TRUE(fs::is_directory(dir / "nested" / "data"));
    // The accessors are called while the list is built, so the folders must exist by the time the
    // loop looks at them.
    for (const fs::path& folder : {backups_dir(), logs_dir(), belege_dir(), icons_dir(), import_dir()}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(folder.parent_path(), data_dir());
    }
    // Naming the database or the configuration file must not create it; otherwise an empty file
    // could pass for an existing one.
    EXPECT_FALSE(fs::exists(db_path()));
    EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(DataDirTest, FallsBackToXdgThenHome) {
    // An empty value counts as not set, so the search goes on to the next variable.
    ScopedEnv no_data_dir{"ZENTAVO_DATA_DIR", ""};
    {
        ScopedEnv xdg{"XDG_DATA_HOME", (dir / "xdg").string()};
        EXPECT_EQ(data_dir(), dir / "xdg" / "zentavo");
    }
    ScopedEnv no_xdg{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv home{"HOME", (dir / "home").string()};
    EXPECT_EQ(data_dir(), dir / "home" / ".local" / "share" / "zentavo");
    EXPECT_TRUE(fs::is_directory(dir / "home" / ".local" / "share" / "zentavo"));
}

// The paths are a snapshot: they are taken inside the inner block and must keep the overrides
// after that block has ended.
TEST_F(DataDirTest, DataPathsAreReadFromTheEnvironmentAtStartUp) {
    ScopedEnv no_db{"ZENTAVO_DB", std::nullopt};
    ScopedEnv no_receipts{"BELEG_BASE_DIR", std::nullopt};
    const fs::path data = dir / "nested" / "data";
    DataPaths paths = configured_data_paths();
    EXPECT_EQ(paths.root, data);
    EXPECT_EQ(paths.database, data / "zentavo.db");
    EXPECT_EQ(paths.receipts, data / "belege");
    EXPECT_EQ(paths.config_file(), data / "config.json");
    {
        ScopedEnv db{"ZENTAVO_DB", (dir / "anders.db").string()};
        ScopedEnv receipts{"BELEG_BASE_DIR", (dir / "belege-anders").string()};
        paths = configured_data_paths();
    }
    EXPECT_EQ(paths.root, data);
    EXPECT_EQ(paths.database, dir / "anders.db");
    EXPECT_EQ(paths.receipts, dir / "belege-anders");
    // Has to come before the call to receipts_dir(), which creates the folder.
    EXPECT_FALSE(fs::exists(dir / "belege-anders"));
    EXPECT_EQ(paths.receipts_dir(), dir / "belege-anders");  // created when asked for
    EXPECT_TRUE(fs::is_directory(dir / "belege-anders"));

    // An explicit root goes before ZENTAVO_DATA_DIR, which the fixture still sets to another
    // folder.
    const DataPaths under = data_paths_under(dir / "anderswo");
    EXPECT_EQ(under.database, dir / "anderswo" / "zentavo.db");
    EXPECT_EQ(under.receipts, dir / "anderswo" / "belege");
    for (const fs::path& folder : {under.import_dir(), under.paperless_dir(), under.receipts_dir(), under.icons_dir()}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(folder.parent_path(), dir / "anderswo");
    }
}

TEST_F(DataDirTest, ConfigStoreServesWhatWasReadAndWhatWasSaved) {
    write_text(dir / "config.json", R"({"SECRET_KEY": "k"})");
    ConfigStore store(dir / "config.json");
    EXPECT_FALSE(store.load_failure());
    EXPECT_EQ(store.current()["SECRET_KEY"], "k");
    // A change made by hand after loading is not noticed, and the save below overwrites it. Memory
    // and file agree again from then on.
    write_text(dir / "config.json", R"({"SECRET_KEY": "von Hand"})");
    EXPECT_EQ(store.current()["SECRET_KEY"], "k");  // read once
    Config config = store.current();
    config["IMPORT"] = {{"skip_tr_trades", false}};
    store.save(config);
    EXPECT_EQ(store.current(), config);
    EXPECT_EQ(read_text(dir / "config.json"), dump_config(config));
    EXPECT_EQ(ConfigStore(dir / "fehlt.json").current(), Config::object());
}

TEST_F(DataDirTest, ResourcesAreFoundIndependentlyOfTheWorkingDirectory) {
    EXPECT_TRUE(fs::exists(resource_path("migrations/001_initial_schema.sql")));
}

TEST_F(DataDirTest, LoadConfigTreatsMissingEmptyAndInvalidAsEmptyObject) {
    EXPECT_EQ(load_config(), Config::object());
    // In order: nothing at all, broken JSON, valid JSON that is no object, and bytes that are not
    // UTF-8.
    for (const char* text : {"", "{kaputt", "[1, 2]", "\xff\xfe"}) {
        write_text(config_path(), text);
        EXPECT_EQ(load_config(), Config::object()) << text;
    }
    write_text(config_path(), R"({"SECRET_KEY": "abc", "EXTRA": {"a": 1}})");
    EXPECT_EQ(load_config()["EXTRA"]["a"], 1);
}

TEST_F(DataDirTest, SaveConfigWritesItsExactFormOwnerOnly) {
    // The unknown key must survive loading and saving and keep its place at the front; the new
    // section is appended at the end.
    write_text(config_path(), R"({"UNBEKANNT": [1, 2], "SECRET_KEY": "k"})");
    Config config = load_config();
    config["PAPERLESS"] = {{"enabled", true}, {"ip", "http://nas:8000"}, {"token", "ä"}, {"document_type_id", ""}};
    save_config(config);
    // Four spaces of indentation, ä and slashes unescaped, and no line break after the last brace.
    EXPECT_EQ(read_text(config_path()),
              "{\n"
              "    \"UNBEKANNT\": [\n"
              "        1,\n"
              "        2\n"
              "    ],\n"
              "    \"SECRET_KEY\": \"k\",\n"
              "    \"PAPERLESS\": {\n"
              "        \"enabled\": true,\n"
              "        \"ip\": \"http://nas:8000\",\n"
              "        \"token\": \"ä\",\n"
              "        \"document_type_id\": \"\"\n"
              "    }\n"
              "}");
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    // The mask leaves the permission bits. The file already existed before the save, so the mode
    // must also hold for an existing file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DataDirTest, DefaultConfigIsCreatedOnceWithANewSecretKey) {
    EXPECT_TRUE(ensure_default_config());
    const std::string first = read_text(config_path());
    // The key is 64 lowercase hex digits, which is 32 bytes. Its value is new for each file, so
    // just the form can be compared.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\{\n    "SECRET_KEY": "[0-9a-f]{64}"\n\})"))) << first;
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second call must not replace the key: it returns false and the text stays the same.
    EXPECT_FALSE(ensure_default_config());
    EXPECT_EQ(read_text(config_path()), first);

    write_text(config_path(), "");  // an empty file is kept as it is
    EXPECT_FALSE(ensure_default_config());
    EXPECT_EQ(read_text(config_path()), "");
}

}  // namespace
}  // namespace zentavo::base
