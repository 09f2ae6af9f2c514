// Entry point of the backend that the desktop shell starts.
#include <cstdio>
#include <exception>

#include "runtime/startup.h"

int main() {
    try {
        return zentavo::runtime::run_backend();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Zentavo-Backend konnte nicht starten: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Zentavo-Backend konnte nicht starten: unbekannter Fehler\n");
        return 1;
    }
}
