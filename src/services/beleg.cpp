#include "services/beleg.h"

#include "base/paths.h"
#include "util/env.h"

namespace zentavo::services {

namespace fs = std::filesystem;

fs::path beleg_base_dir() {
    if (auto configured = util::env_value("BELEG_BASE_DIR")) {
        fs::create_directories(*configured);
        return *configured;
    }
    return base::belege_dir();
}

bool is_inside(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

std::optional<fs::path> get_beleg_path(std::string_view beleg_pfad) {
    if (beleg_pfad.empty()) return std::nullopt;
    const fs::path base = beleg_base_dir();
    const fs::path reference(beleg_pfad);
    const fs::path full = reference.is_absolute() ? reference : base / reference;
    if (!is_inside(base, full)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    return full.lexically_normal();
}

}  // namespace zentavo::services
