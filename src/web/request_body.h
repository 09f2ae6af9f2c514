#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "web/http.h"

// Reading a request's body after the pipeline has decided that it wants it: form fields into
// memory, files of a multipart form straight to a staging folder, each within a limit.
namespace zentavo::web {

inline constexpr std::size_t FORM_BODY_LIMIT = 1024 * 1024;            // forms and JSON
inline constexpr std::size_t UPLOAD_BODY_LIMIT = 64 * 1024 * 1024;     // bank exports, receipts

// not_stored: a file part could not be written to the staging folder; no_space and read_only say
// why, when the system did.
enum class BodyOutcome { complete, too_large, broken, not_stored, no_space, read_only };

// The parts of a body as the HTTP library delivers them.
struct BodyParts {
    // Calls `start(name, filename, content_type)` at each part and `data` for its bytes; for a
    // body that is no multipart form, `data` alone receives everything.
    using PartStart = std::function<bool(const std::string& name, const std::string& filename, const std::string& content_type)>;
    using PartData = std::function<bool(const char* data, std::size_t size)>;
    std::function<bool(const PartStart&, const PartData&)> read_multipart;
    std::function<bool(const PartData&)> read_plain;
    bool multipart = false;
};

// Fills `request.form`, `request.files` or `request.body`. Files may take up to `limit` bytes in
// all; fields and other bodies up to the smaller of `limit` and FORM_BODY_LIMIT.
BodyOutcome read_request_body(const BodyParts& parts, std::size_t limit, const std::filesystem::path& staging, Request& request);

// The largest Content-Length such a body may declare (a multipart form adds its boundaries).
std::size_t declared_body_limit(bool multipart, std::size_t limit);

// "64 MB": a limit as the messages show it.
std::string size_text(std::size_t bytes);

}  // namespace zentavo::web
