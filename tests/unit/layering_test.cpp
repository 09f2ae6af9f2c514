// Which folder may include which: the directions of the README's layout map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace zentavo {
namespace {

namespace fs = std::filesystem;

// Lower layers never include upper ones; routes know web, web knows no route (the start-up hands
// the route groups to the application).
const std::map<std::string, std::set<std::string>> ALLOWED_INCLUDES{
    {"util", {"util"}},
    {"base", {"base", "util"}},
    {"db", {"db", "base", "util"}},
    {"services", {"services", "db", "base", "util"}},
    {"importing", {"importing", "services", "db", "base", "util"}},
    {"web", {"web", "services", "importing", "db", "base", "util"}},
    {"routes", {"routes", "web", "services", "importing", "db", "base", "util"}},
    {"runtime", {"runtime", "web", "routes", "services", "importing", "db", "base", "util"}},
};

TEST(Layering, IncludesFollowTheLayerDirections) {
    const fs::path src = fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / "src";
    static const std::regex include(R"re(^\s*#\s*include\s+"([a-z_]+)/)re");
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), src);
        const std::string folder = relative.begin()->string();
        const auto allowed = ALLOWED_INCLUDES.find(folder);
        ASSERT_NE(allowed, ALLOWED_INCLUDES.end()) << "a folder the layout map does not know: " << folder;
        ++files;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch match;
            if (std::regex_search(line, match, include)) {
                EXPECT_TRUE(allowed->second.count(match[1].str()) > 0) << relative.string() << ":" << number << " includes " << match[1].str();
            }
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zentavo
