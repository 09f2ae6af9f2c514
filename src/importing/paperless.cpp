#include "importing/paperless.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "util/console.h"
#include "util/text.h"

namespace zentavo::importing {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct HeaderDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void ensure_curl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

}  // namespace

bool is_receipt_image(const fs::path& file) {
    static const std::vector<std::string> EXTENSIONS{".jpg", ".jpeg", ".png", ".pdf", ".heic", ".heif"};
    const std::string extension = util::to_lower(file.extension().string());
    return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
}

void push_to_paperless(const fs::path& folder, const PaperlessSettings& settings, std::chrono::seconds timeout) {
    if (settings.ip.empty() || settings.token.empty()) return;
    std::vector<fs::path> images;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && is_receipt_image(entry.path())) images.push_back(entry.path());
    }
    if (images.empty()) return;
    std::sort(images.begin(), images.end());
    util::say("\n📸 {} Bild(er) → Paperless...", images.size());

    std::string base = settings.ip;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string target = base + "/api/documents/post_document/";
    ensure_curl();

    for (const fs::path& image : images) {
        const std::string name = image.filename().string();
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) {
            util::say("   ❌ {}: HTTP-Client nicht verfügbar", name);
            continue;
        }
        std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
        curl_mimepart* document = curl_mime_addpart(mime.get());
        curl_mime_name(document, "document");
        if (curl_mime_filedata(document, image.c_str()) != CURLE_OK) {
            util::say("   ❌ {}: Datei nicht lesbar", name);
            continue;
        }
        curl_mime_filename(document, name.c_str());
        if (settings.document_type_id) {
            curl_mimepart* type = curl_mime_addpart(mime.get());
            curl_mime_name(type, "document_type");
            curl_mime_data(type, settings.document_type_id->c_str(), CURL_ZERO_TERMINATED);
        }
        const std::string authorization = "Authorization: Token " + settings.token;
        std::unique_ptr<curl_slist, HeaderDeleter> headers(curl_slist_append(nullptr, authorization.c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
        // Only the configured server: no redirects elsewhere carrying the token.
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");

        const CURLcode result = curl_easy_perform(curl.get());
        if (result != CURLE_OK) {
            util::say("   ❌ {}: {}", name, curl_easy_strerror(result));
            base::app_logger()->warn("Paperless-Upload von {} fehlgeschlagen: {}", name, curl_easy_strerror(result));
            continue;
        }
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 200 || status == 201) {
            fs::remove(image, ec);
            util::say("   ✅ {} → Paperless", name);
        } else {
            util::say("   ⚠️  {}: HTTP {}", name, status);
        }
    }
}

}  // namespace zentavo::importing
