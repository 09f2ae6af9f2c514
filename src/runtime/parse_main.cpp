// zentavo-parse FILE: prints what the import would read from a bank file, as one JSON object.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& message) {
    std::cout << nlohmann::ordered_json{{"error", message}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("Aufruf: zentavo-parse DATEI [--revolut-konto X] [--keep-umbuchungen] [--include-tr-transfers] [--keep-tr-trades]");
    const std::filesystem::path file = argv[argc - 1];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return fail("Datei nicht gefunden: " + file.string());
    // The bank parsers are not part of this build yet: no format is recognised.
    return fail("Dateiformat nicht erkannt: " + file.filename().string());
}
