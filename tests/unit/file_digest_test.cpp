#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/crypto.h"

namespace zentavo {
namespace {

// The digest of a file read in pieces is the digest of its bytes, whatever its size beside the
// pieces read (none, less than one, several and a remainder).
TEST(FileDigestTest, FileDigestIsTheDigestOfItsBytes) {
    std::string large;
    for (int i = 0; large.size() < (3u << 20) + 17; ++i) large += "Zeile " + std::to_string(i) + ";\xE4\xF6\xFC;-12,34\n";
    const struct {
        std::string content;
        std::string expected;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {large, util::sha256_hex(large)},
    };
    const test::TempDir dir;
    for (const auto& c : cases) {
        const auto file = dir / "datei.csv";
        test::write_text(file, c.content);
        EXPECT_EQ(util::file_sha256_hex(file), c.expected) << c.content.size() << " bytes";
    }
}

}  // namespace
}  // namespace zentavo
