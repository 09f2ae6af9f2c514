/*
 * Reads and edits the PAPERLESS record of the configuration and sends a folder's receipt images to
 * that server over libcurl. push_to_paperless gives up early without an address, a token or an
 * image; otherwise it builds the target address once and hands the images one by one to
 * upload_receipt. Each upload has its own handle and reports its own result, so one failure
 * doesn't stop the rest. The enabled switch isn't consulted on this path: callers ask
 * paperless_enabled for it.
 */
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

// Claims every byte as handled: a smaller return value would make libcurl abort the transfer with
// a write error, and without a callback it would print the response body to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The static local makes the global setup run once per process, even when several threads get here
// together. It has to come before the first easy handle, because curl_easy_init would otherwise do
// the setup itself.
void ensure_curl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

}  // namespace

PaperlessSettings paperless_settings(const base::Config& config) {
    PaperlessSettings settings;
    const auto record = config.find("PAPERLESS");
    if (record == config.end() || !record->is_object()) return settings;
    // Missing and null both give nullopt. A value that isn't a string is taken as its JSON text,
    // so a document_type_id stored as the number 7 arrives as "7".
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = record->find(key);
        if (found == record->end() || found->is_null()) return std::nullopt;
        return found->is_string() ? found->get<std::string>() : found->dump();
    };
    settings.ip = text("ip").value_or("");
    settings.token = text("token").value_or("");
    settings.document_type_id = text("document_type_id");
    return settings;
}

bool paperless_enabled(const base::Config& config) {
    const auto record = config.find("PAPERLESS");
    if (record == config.end() || !record->is_object()) return false;
    const auto enabled = record->find("enabled");
    // Only a JSON true counts; the string "true" or the number 1 leaves the connection off.
    return enabled != record->end() && enabled->is_boolean() && enabled->get<bool>();
}

base::Config with_paperless_form(base::Config config, const PaperlessForm& form) {
    // A record of another type is replaced first, since indexing a JSON string or number by key
    // throws.
    if (!config.contains("PAPERLESS") || !config["PAPERLESS"].is_object()) config["PAPERLESS"] = base::Config::object();
    base::Config& record = config["PAPERLESS"];
    record["enabled"] = form.enabled;
    record["ip"] = form.ip;
    record["document_type_id"] = form.document_type_id;
    // Removal wins over a token typed into the same form. With neither, the stored token stays
    // untouched.
    if (form.remove_token) {
        record.erase("token");
    } else if (!form.token.empty()) {
        record["token"] = form.token;
    }
    return config;
}


bool is_receipt_image(const fs::path& file) {
    static const std::vector<std::string> EXTENSIONS{".jpg", ".jpeg", ".png", ".pdf", ".heic", ".heif"};
    // The extension includes its dot and is compared in lower case, so "Bon.JPG" matches ".jpg".
    const std::string extension = util::to_lower(file.extension().string());
    return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
}

namespace {

// The receipt images in the folder, in name order.
std::vector<fs::path> receipt_images(const fs::path& folder) {
    std::vector<fs::path> images;
    std::error_code ec;
    // With the error code, a folder that can't be opened yields an empty list instead of an
    // exception. Subfolders aren't entered. The list is complete before the first upload, so
    // removing files never disturbs the iteration.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && is_receipt_image(entry.path())) images.push_back(entry.path());
    }
    std::sort(images.begin(), images.end());
    return images;
}

// Sends one image to the server's upload address; it is removed once the server took it.
void upload_receipt(const fs::path& image, const PaperlessSettings& settings, const std::string& target, std::chrono::seconds timeout) {
    const std::string name = image.filename().string();
    // The handle, the form and the header list are freed on every return path, in reverse order of
    // declaration. libcurl keeps only pointers to the form and the headers, so both must live
    // until curl_easy_perform is done.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        util::say("   ❌ {}: HTTP-Client nicht verfügbar", name);
        return;
    }
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
    curl_mimepart* document = curl_mime_addpart(mime.get());
    curl_mime_name(document, "document");
    // Only names the file as the source; its content is read during the transfer, so the image
    // must stay in place until then.
    if (curl_mime_filedata(document, image.c_str()) != CURLE_OK) {
        util::say("   ❌ {}: Datei nicht lesbar", name);
        return;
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
    // Limits the whole transfer, not just the connecting; libcurl takes 0 as no limit.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // threads are running.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
    // Only the configured server: no redirects elsewhere carrying the token.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // An address with another scheme, such as file, fails in curl_easy_perform.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");

    const CURLcode result = curl_easy_perform(curl.get());
    // CURLE_OK only means that an HTTP exchange took place; a 403 or 500 gets past this check and
    // is sorted out by the status below.
    if (result != CURLE_OK) {
        util::say("   ❌ {}: {}", name, curl_easy_strerror(result));
        base::app_logger()->warn("Paperless-Upload von {} fehlgeschlagen: {}", name, curl_easy_strerror(result));
        return;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // The image is deleted only on these two codes. Anything else, including a 302 that isn't
    // followed, leaves it in the folder for the next run.
    if (status == 200 || status == 201) {
        std::error_code ec;
        fs::remove(image, ec);
        util::say("   ✅ {} → Paperless", name);
    } else {
        util::say("   ⚠️  {}: HTTP {}", name, status);
    }
}

}  // namespace

void push_to_paperless(const fs::path& folder, const PaperlessSettings& settings, std::chrono::seconds timeout) {
    if (settings.ip.empty() || settings.token.empty()) return;
    const std::vector<fs::path> images = receipt_images(folder);
    if (images.empty()) return;
    util::say("\n📸 {} Bild(er) → Paperless...", images.size());

    // Trailing slashes go, however many there are, so that the path appended below doesn't start
    // with a double slash.
    std::string base = settings.ip;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string target = base + "/api/documents/post_document/";
    ensure_curl();
    for (const fs::path& image : images) upload_receipt(image, settings, target, timeout);
}

}  // namespace zentavo::importing
