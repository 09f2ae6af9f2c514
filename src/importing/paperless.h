#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zentavo::importing {

struct PaperlessSettings {
    std::string ip;  // base address with scheme
    std::string token;
    std::optional<std::string> document_type_id;
};

// Sends every image of `folder` to the document server (multipart POST to
// {ip}/api/documents/post_document/); accepted images are removed, others stay for the next run.
void push_to_paperless(const std::filesystem::path& folder, const PaperlessSettings& settings,
                        std::chrono::seconds timeout = std::chrono::seconds(30));

// Image extensions the document server takes from us.
bool is_receipt_image(const std::filesystem::path& file);

}  // namespace zentavo::importing
