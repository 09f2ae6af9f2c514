/*
 * Stores uploaded receipts under the receipts folder and leads stored references back to files.
 * save_beleg checks the upload, writes it and returns a relative reference; the lookup and delete
 * functions join that reference to the folder again and refuse it unless is_inside confirms the
 * place. Failures while writing or deleting are logged and come back as an error text or false,
 * not as exceptions.
 */
#include "services/beleg.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "base/logging.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::services {

namespace fs = std::filesystem;

namespace {

// Lower case and with the dot, as lower_extension delivers them. A type added here also needs an
// entry in beleg_content_type, or it is served as application/octet-stream.
constexpr std::array<std::string_view, 6> ALLOWED_EXTENSIONS{".pdf", ".jpg", ".jpeg", ".png", ".gif", ".webp"};

// Only the part from the last dot counts: "scan.pdf.EXE" gives ".exe". Without a dot the result is
// empty and matches no accepted type.
std::string lower_extension(std::string_view filename) {
    const auto dot = filename.rfind('.');
    return dot == std::string_view::npos ? std::string() : util::to_lower(filename.substr(dot));
}

// The reference resolved against the receipts folder; an absolute reference stays as it is.
fs::path resolved(const fs::path& receipts_dir, std::string_view beleg_pfad) {
    const fs::path reference(beleg_pfad);
    // This folds ".." and "." in the text alone, without looking at the disk. The result may still
    // lie outside the folder, so callers pass it to is_inside before using it.
    return (reference.is_absolute() ? reference : receipts_dir / reference).lexically_normal();
}

}  // namespace

bool is_beleg_file_name(std::string_view filename) {
    const std::string extension = lower_extension(filename);
    for (std::string_view allowed : ALLOWED_EXTENSIONS) {
        if (extension == allowed) return true;
    }
    return false;
}

std::string beleg_content_type(const fs::path& file) {
    static const std::map<std::string, std::string, std::less<>> TYPES{
        {".pdf", "application/pdf"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".png", "image/png"},       {".webp", "image/webp"}, {".gif", "image/gif"},
    };
    const auto found = TYPES.find(util::to_lower(file.extension().string()));
    return found == TYPES.end() ? "application/octet-stream" : found->second;
}

SavedBeleg save_beleg(const fs::path& receipts_dir, const BelegUpload& upload, const util::Date& datum, std::optional<std::int64_t> buchung_id) {
    SavedBeleg result;
    if (upload.filename.empty()) {
        result.error = "Keine Datei ausgewählt";
        return result;
    }
    if (!is_beleg_file_name(upload.filename)) {
        std::string allowed;
        for (std::string_view extension : ALLOWED_EXTENSIONS) allowed += (allowed.empty() ? "" : ", ") + std::string(extension);
        result.error = "Nur folgende Dateitypen sind erlaubt: " + allowed;
        return result;
    }
    // A file of exactly 12582912 bytes still passes; the message shows 12582912 / 1048576 = 12.
    if (upload.size > MAX_BELEG_BYTES) {
        result.error = fmt::format("Datei zu groß (max. {} MB)", MAX_BELEG_BYTES / 1048576);
        return result;
    }
    try {
        const std::string year = std::to_string(static_cast<int>(datum.year()));
        // The month is padded to two digits, so a receipt of March 2024 lands in 2024/03.
        const std::string month = fmt::format("{:02d}", static_cast<unsigned>(datum.month()));
        const fs::path folder = receipts_dir / year / month;
        fs::create_directories(folder);
        const std::string safe = util::secure_filename(upload.filename);
        // The UUID keeps two uploads of the same name apart. beleg_display_name relies on this
        // layout: booking 42 with "rechnung.pdf" is stored as the UUID followed by
        // "_42_rechnung.pdf".
        const std::string name = util::uuid4() + "_" + (buchung_id ? std::to_string(*buchung_id) + "_" : std::string()) + safe;
        const fs::path target = folder / name;
        upload.store(target);
        // Set only after the store call has returned, so a reference is never handed out for an
        // upload that threw. The slashes are written by hand to be the same on every platform.
        result.reference = year + "/" + month + "/" + name;
        result.full_path = target;
    } catch (const std::exception& e) {
        base::app_logger()->error("Fehler beim Speichern des Belegs: {}", e.what());
        // Starting afresh makes sure that an error never comes together with a reference or path.
        result = SavedBeleg{};
        result.error = std::string("Fehler beim Speichern: ") + e.what();
    }
    return result;
}

std::string beleg_display_name(std::string_view beleg_pfad) {
    std::string name = fs::path(beleg_pfad).filename().string();
    // 36 characters of UUID, then "_", then the booking id and "_" when there is one.
    if (name.size() > 37 && name[8] == '-' && name[13] == '-' && name[36] == '_') {
        name.erase(0, 37);
        const auto underscore = name.find('_');
        // The check for more than 0 matters because all_of is true for an empty range: a name that
        // begins with "_" would otherwise lose it.
        if (underscore != std::string::npos && underscore > 0 &&
            std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(underscore), [](unsigned char c) { return std::isdigit(c); })) {
            name.erase(0, underscore + 1);
        }
    }
    return name;
}

bool is_inside(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical also accepts paths whose last parts do not exist yet. If either path cannot
    // be resolved, the answer is no.
    const fs::path root = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        // Comparing components keeps "/data/belege2" out of "/data/belege", which a comparison of
        // text prefixes would let in. The base itself counts as inside.
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

std::optional<fs::path> get_beleg_path(const fs::path& receipts_dir, std::string_view beleg_pfad) {
    if (beleg_pfad.empty()) return std::nullopt;
    const fs::path full = resolved(receipts_dir, beleg_pfad);
    if (!is_inside(receipts_dir, full)) return std::nullopt;
    std::error_code ec;
    // Links are followed here, so a link to a regular file passes, while folders and missing files
    // give none.
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    return full;
}

std::optional<fs::path> resolve_beleg_reference(const fs::path& receipts_dir, std::string_view beleg_pfad) {
    if (beleg_pfad.empty()) return std::nullopt;
    const fs::path full = resolved(receipts_dir, beleg_pfad);
    if (!is_inside(receipts_dir, full)) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(full, ec);
    // The comparison with the folder itself is needed beside the directory test, which does not
    // catch a receipts folder that does not exist yet.
    if (ec || fs::is_directory(target, ec) || target == fs::weakly_canonical(receipts_dir, ec)) return std::nullopt;
    return target;
}

bool delete_beleg(const fs::path& receipts_dir, std::string_view beleg_pfad) {
    auto log = base::app_logger();
    if (beleg_pfad.empty()) return true;
    try {
        const fs::path full = resolved(receipts_dir, beleg_pfad);
        if (!is_inside(receipts_dir, full)) {
            log->warn("Versuch, Datei außerhalb von {} zu löschen: {}", receipts_dir.string(), beleg_pfad);
            return false;
        }
        std::error_code ec;
        // The status of the link itself is asked for, so a link whose target is missing still
        // counts as present and gets removed.
        if (!fs::exists(fs::symlink_status(full, ec))) {
            log->info("Beleg-Datei existiert nicht (bereits gelöscht?): {}", full.string());
            return true;
        }
        // remove returns false without an error code when the file vanished since the check above;
        // that case is reported as a failure as well.
        if (!fs::remove(full, ec) || ec) {
            log->error("Fehler beim Löschen der Datei {}: {}", full.string(), ec ? ec.message() : "nicht entfernt");
            return false;
        }
        log->info("Beleg gelöscht: {}", full.string());
        return true;
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Fehler beim Löschen des Belegs {}: {}", beleg_pfad, e.what()), std::current_exception());
        return false;
    }
}

}  // namespace zentavo::services
