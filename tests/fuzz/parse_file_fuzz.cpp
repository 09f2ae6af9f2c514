// Any bytes as a bank file through parse_file; the first byte picks the file name (and with it
// the format detection path).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "importing/format_parsers.h"
#include "util/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    char workbook_path[] = "/tmp/zentavo-fuzz-XXXXXX.xlsx";
    char text_path[] = "/tmp/zentavo-fuzz-XXXXXX.csv";
    const bool as_workbook = data[0] % 2 == 1;
    char* path = as_workbook ? workbook_path : text_path;
    const int fd = ::mkstemps(path, as_workbook ? 5 : 4);
    if (fd < 0) return 0;
    ::close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        (void)zentavo::importing::parse_file(path, std::nullopt, data[0] & 2, data[0] & 4, data[0] & 8);
    } catch (const zentavo::UserError&) {
        // Unusable files fail with a message for the user; that is the expected outcome. Any
        // other exception (an index beyond a text, a failed allocation) is a finding.
    }
    std::remove(path);
    return 0;
}
