// Entry point of the backend that the desktop shell starts.
#include <cstdio>
#include <exception>

#include "runtime/startup.h"

// Status 1 stands for rejected arguments and for exceptions; otherwise run_backend decides. It
// catches std::exception itself only once its logger exists, so earlier failures end up here on
// stderr.
int main(int argc, char** argv) {
    try {
        const zentavo::runtime::ParsedArguments parsed = zentavo::runtime::parse_arguments(argc, argv);
        if (!parsed.options) {
            std::fprintf(stderr, "%s\n", parsed.complaint.c_str());
            return 1;
        }
        // Help wins over the other options, so --help --restore-latest-backup leaves the ledger
        // alone.
        if (parsed.options->show_help) {
            std::fputs(zentavo::runtime::usage_text().c_str(), stdout);
            return 0;
        }
        return zentavo::runtime::run_backend(*parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Zentavo-Backend konnte nicht starten: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Zentavo-Backend konnte nicht starten: unbekannter Fehler\n");
        return 1;
    }
}
