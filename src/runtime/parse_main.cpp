// zentavo-parse FILE: prints what the import reads from a bank file, as one JSON object
// {"format", "stats", "transactions"}; on an unusable file {"error": text} and exit status 1.
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "importing/format_parsers.h"

namespace {

using nlohmann::ordered_json;

constexpr const char* USAGE =
    "Aufruf: zentavo-parse [--revolut-konto KONTO] [--keep-umbuchungen] [--include-tr-transfers] [--keep-tr-trades] DATEI";

// The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw; fail()
// prints through here too, outside the try of main.
void print(const ordered_json& value) {
    std::cout << value.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// The error object goes to stdout like a result, so a caller reads one stream and tells the two
// apart by status or key.
int fail(const std::string& message) {
    print(ordered_json{{"error", message}});
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> revolut_konto;
    bool skip_umbuchungen = true;
    bool include_tr_transfers = false;
    bool skip_tr_trades = true;
    std::optional<std::filesystem::path> file;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The next argument is taken as the value even if it starts with a dash. As the last
        // argument the option has no value and ends as unknown below.
        if (argument == "--revolut-konto" && i + 1 < argc) {
            revolut_konto = argv[++i];
        } else if (argument == "--keep-umbuchungen") {
            skip_umbuchungen = false;
        } else if (argument == "--include-tr-transfers") {
            include_tr_transfers = true;
        } else if (argument == "--keep-tr-trades") {
            skip_tr_trades = false;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << USAGE << '\n';
            return 0;
        } else if (!file && (argument.empty() || argument[0] != '-' || argument == "-")) {
            // Only the first name lands here; a second one is reported as an unknown option. "-"
            // is an ordinary file name, not standard input.
            file = argument;
        } else {
            return fail(std::string("Unbekannte Option: ") + argument + "\n" + USAGE);
        }
    }
    if (!file) return fail(USAGE);
    std::error_code ec;
    // With ec a file system error yields false instead of an exception, which nothing would catch
    // here; a directory fails the same way.
    if (!std::filesystem::is_regular_file(*file, ec)) return fail("Datei nicht gefunden: " + file->string());

    try {
        // Everything is parsed and converted before the single print, so an exception midway
        // yields the error object alone, never half a result.
        const auto result = zentavo::importing::parse_file(*file, revolut_konto, skip_umbuchungen, include_tr_transfers, skip_tr_trades);
        ordered_json transactions = ordered_json::array();
        for (const auto& transaction : result.transactions) transactions.push_back(zentavo::importing::to_json(transaction));
        print(ordered_json{{"format", result.format}, {"stats", zentavo::importing::to_json(result.stats)}, {"transactions", transactions}});
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
