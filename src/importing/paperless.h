#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/config.h"

namespace zentavo::importing {

struct PaperlessSettings {
    std::string ip;  // base address with scheme
    std::string token;
    std::optional<std::string> document_type_id;
};

// The PAPERLESS record of the configuration (empty values when it is missing).
PaperlessSettings paperless_settings(const base::Config& config);
// Whether the record says the connection is switched on.
bool paperless_enabled(const base::Config& config);

// What the administrator saves on the settings page. An empty token keeps the stored one (the
// page never shows it); `remove_token` deletes it.
struct PaperlessForm {
    bool enabled = false;
    std::string ip, token, document_type_id;
    bool remove_token = false;
};
// The configuration with the form's values in its PAPERLESS record; every other key stays.
base::Config with_paperless_form(base::Config config, const PaperlessForm& form);

// Sends every image of `folder` to the document server (multipart POST to
// {ip}/api/documents/post_document/); accepted images are removed, others stay for the next run.
void push_to_paperless(const std::filesystem::path& folder, const PaperlessSettings& settings,
                        std::chrono::seconds timeout = std::chrono::seconds(30));

// Image extensions the document server takes from us.
bool is_receipt_image(const std::filesystem::path& file);

}  // namespace zentavo::importing
