// Any bytes as a CAMT document.
#include "statement_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_statement_reader(data, size, "camt", [](const auto& source, auto& out) { zentavo::importing::read_camt(source, "fuzz.xml", out); });
}
