// Any bytes as an MT940 file.
#include "statement_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_statement_reader(data, size, "mt940", [](const auto& source, auto& out) { zentavo::importing::read_mt940(source, "fuzz.sta", out); });
}
