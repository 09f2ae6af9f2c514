// Handlers read a request only through the request helpers of src/web, so that every value is
// trimmed, bounded and refused the same way everywhere and owner values never come from the
// request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zentavo {
namespace {

namespace fs = std::filesystem;

// Reads of the request's maps and of the owner that bypass the helpers. `.field(` and `.arg(`
// are the Request's own lookups; `current_owner().value_or` makes up an owner where the context
// has owner() for it.
const std::vector<std::string> RAW_READS{
    ".field(", ".arg(", ".form.find", ".form.equal_range", ".query.find", ".query.equal_range", ".files.find", "current_owner().value_or",
};

// The code of a line without its comment: a comment may name what it refuses.
std::string code_of(const std::string& line) {
    const auto comment = line.find("//");
    return comment == std::string::npos ? line : line.substr(0, comment);
}

TEST(RouteReads, HandlersReadRequestsOnlyThroughTheHelpers) {
    // Only the route groups handle requests; below them nothing sees one.
    const fs::path routes = fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / "src" / "routes";
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(routes)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::string code = code_of(line);
            for (const std::string& read : RAW_READS) {
                EXPECT_EQ(code.find(read), std::string::npos)
                    << fs::relative(entry.path(), routes).string() << ":" << number << " reads the request with " << read
                    << " instead of a helper of web/request_helpers.h";
            }
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zentavo
