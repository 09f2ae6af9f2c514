// Shared by the statement harnesses: any bytes through one statement reader, in chunks of a
// size the first byte picks (so field and tag boundaries fall between reads).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "importing/statement_readers.h"
#include "util/errors.h"

template <class Read>
int fuzz_statement_reader(const std::uint8_t* data, std::size_t size, const char* format, Read read) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    const zentavo::importing::ByteSource source = [&](char* buffer, std::size_t wanted) {
        const std::size_t count = std::min({wanted, chunk, left});
        std::memcpy(buffer, bytes, count);
        bytes += count;
        left -= count;
        return count;
    };
    zentavo::importing::StatementStream out(format, [](zentavo::importing::ParsedTransaction&& t) {
        // What the import stores must hold the sign convention.
        if (t.soll < 0 || t.haben < 0 || t.import_hash.empty()) __builtin_trap();
    });
    try {
        read(source, out);
        (void)out.finish();
    } catch (const zentavo::ImportError&) {
        // Unusable files are refused with a message: the expected outcome, not a finding.
    }
    return 0;
}
