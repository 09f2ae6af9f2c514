// The upload page, the one-step upload of a bank file and the collection of receipt images.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <ctime>
#include <set>
#include <fstream>

#include "util/dates.h"
#include "importing/import_data.h"
#include "importing/import_service.h"
#include "importing/paperless.h"
#include "importing/unread_files.h"
#include "routes/routes.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/files.h"
#include "util/text.h"
#include "util/errors.h"
#include "web/http.h"
#include "web/pipeline.h"
#include "web/render.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

namespace fs = std::filesystem;
using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// File systems take names of up to 255 bytes; leave room for what the folders add.
constexpr std::size_t MAX_STORED_NAME_BYTES = 120;


constexpr const char* ONLY_BANK_FILES = "Nur CSV-, XLSX-, CAMT- (XML, ZIP) und MT940-Dateien (STA, MTA, 940, TXT) sind erlaubt.";

// The booking list of a file's period (and its account, when it names one), over all years.
std::string bookings_link(const json& line) {
    if (!line.contains("von") || line.value("imported", 0) + line.value("duplicates", 0) == 0) return "";
    std::string link = "/buchungen?year=&von=" + line["von"].get<std::string>() + "&bis=" + line["bis"].get<std::string>();
    if (line["accounts"].size() == 1) link += "&konto=" + web::url_encode(line["accounts"][0].get<std::string>());
    return link;
}

// The lines of a kept report, with what the page offers for each; `waiting`: the ids of the
// unread files still there.
json report_view(const json& report, const std::set<std::string>& waiting) {
    json lines = json::array();
    for (json line : report.value("lines", json::array())) {
        line["link"] = bookings_link(line);
        const bool decidable = line.contains("unread_id") && waiting.count(line["unread_id"].get<std::string>()) > 0;
        line["decidable"] = decidable;
        if (!decidable) line.erase("unread_id");
        const std::string category = line.value("category", "info");
        line["css_class"] = category == "error" ? "danger" : category;
        line["has_examples"] = !line["examples"].empty();
        const json& accounts = line["accounts"];
        line["account_text"] = accounts.size() == 1 ? "Konto " + accounts[0].get<std::string>()
                               : accounts.size() > 1 ? fmt::format("{} Konten", accounts.size())
                                                     : std::string();
        std::string skipped;
        for (const json& part : line["skipped"]) skipped += (skipped.empty() ? "" : ", ") + part.get<std::string>();
        line["skipped_text"] = skipped;
        if (line.value("categorised", 0) == 0) line.erase("categorised");
        lines.push_back(std::move(line));
    }
    return lines;
}

void upload_page(RequestContext& context, Response& response) {
    const fs::path folder = importing::owner_upload_dir(context.ledger, context.current_owner());
    const std::vector<importing::UnreadFile> unread = importing::unread_files(folder);
    std::set<std::string> waiting;
    for (const auto& file : unread) waiting.insert(file.id);
    json view{{"title", "Import"}};
    const std::string report_id = web::query_text(context.request, "bericht").value_or("");
    std::set<std::string> in_report;
    if (const auto report = importing::load_upload_report(folder, report_id)) {
        view["report_lines"] = report_view(*report, waiting);
        view["report_id"] = report_id;
        view["has_report"] = true;
        for (const json& line : view["report_lines"]) {
            if (line.contains("unread_id")) in_report.insert(line["unread_id"].get<std::string>());
        }
    }
    // Files of earlier uploads that still wait for a decision are listed apart from any report.
    json pending = json::array();
    for (const auto& file : unread) {
        if (in_report.count(file.id) == 0) pending.push_back({{"id", file.id}, {"name", file.name}, {"reason", file.reason}});
    }
    view["pending"] = pending;
    view["has_pending"] = !pending.empty();
    response.html(web::render_page(context, "upload_data.html", view));
}

// Back to the report the form was sent from, if any.
std::string back_to_report(RequestContext& context) {
    const std::string report = web::form_text(context.request, "bericht");
    const bool plain = !report.empty() && report.size() <= 32 && report.find_first_not_of("0123456789abcdef") == std::string::npos;
    return plain ? "/upload?bericht=" + report : "/upload";
}

void store_upload(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    response.redirect("/upload");
    std::vector<const web::UploadedFile*> uploads = web::form_files(context.request, "csv_file");
    std::erase_if(uploads, [](const web::UploadedFile* upload) { return upload->filename.empty(); });
    if (uploads.empty()) {
        context.session.flash("error", "Bitte eine Datei mit Kontoumsätzen auswählen (CSV, XLSX, CAMT-XML/ZIP oder MT940).");
        return;
    }

    importing::UploadImport import(context.ledger, context.current_owner(), context.ref_owner(), context.user->user_id);
    std::vector<std::string> refused;
    std::size_t saved = 0;
    bool unsaved = false;
    for (const web::UploadedFile* upload : uploads) {
        log->info("Datei-Upload gestartet: {}", upload->filename);
        const std::string filename = util::shorten_file_name(util::upload_basename(upload->filename), MAX_STORED_NAME_BYTES);
        if (filename.empty() || !importing::is_bank_file_name(filename)) {
            refused.push_back(util::upload_basename(upload->filename));
            continue;
        }
        // Saving a file and importing them fail with answers of their own (and the import's
        // log line names the file), so this handler keeps its two catches. A file that cannot
        // be saved is named; the others of the upload still go in.
        try {
            upload->move_to(import.place_for(filename));
            ++saved;
        } catch (const std::exception& e) {
            log->error("Upload-Fehler: {}", e.what());
            const std::string text = fmt::format("Datei konnte nicht gespeichert werden: {}", public_message(e));
            context.session.flash("error", uploads.size() == 1 ? text : filename + ": " + text);
            unsaved = true;
        }
    }
    if (saved == 0) {
        if (!unsaved) context.session.flash("error", ONLY_BANK_FILES);
        return;
    }
    for (const std::string& name : refused) context.session.flash("error", fmt::format("{}: nicht importiert. {}", name, ONLY_BANK_FILES));
    try {
        const importing::UploadReport report = import.run(web::form_text(context.request, "revolut_konto"));
        for (const importing::FileLine& line : report.lines) log->info("Import: {}", line.text());
        response.redirect("/upload?bericht=" + report.id);
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Import-Fehler: {}", e.what()), std::current_exception());
        context.session.flash("error", fmt::format("Fehler beim Import: {}", public_message(e)));
    }
}

// The upload page's script sends the files itself to show their progress and asks for JSON: it
// gets the page to go to instead of the redirect, which its request would follow by itself and
// so show (and use up) the messages of the upload before the page that is to show them.
void upload_csv(RequestContext& context, Response& response) {
    store_upload(context, response);
    if (!web::wants_json(context.request)) return;
    std::string target = "/upload";
    for (const auto& [name, value] : response.headers) {
        if (name == "Location") target = value;
    }
    response = Response{};
    web::json_answer(response, json{{"ziel", target}});
}

void discard_unread(RequestContext& context, Response& response) {
    context.require_write();
    const fs::path folder = importing::owner_upload_dir(context.ledger, context.current_owner());
    const importing::UnreadFile file = importing::find_unread(folder, web::path_text(context.request, 1));
    importing::discard_unread(file);
    base::app_logger()->info("Nicht gelesene Datei verworfen: {}", file.name);
    context.session.flash("info", fmt::format("„{}“ wurde verworfen.", file.name));
    response.redirect(back_to_report(context));
}

// The unread file goes into the user's own preview folder, where the wizard opens it.
void open_unread_in_wizard(RequestContext& context, Response& response) {
    context.require_write();
    const fs::path folder = importing::owner_upload_dir(context.ledger, context.current_owner());
    const importing::UnreadFile file = importing::find_unread(folder, web::path_text(context.request, 1));
    const fs::path previews = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id);
    const std::string preview = importing::unread_to_preview(file, previews);
    base::app_logger()->info("Nicht gelesene Datei {} an den Import-Assistenten übergeben ({})", file.name, preview);
    response.redirect("/upload/wizard?vorschau=" + preview);
}

std::string image_timestamp() { return util::format_local(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"); }

void paperless_page(RequestContext& context, Response& response) {
    response.html(web::render_page(context, "paperless.html", json{{"title", "Paperless"}}));
}

// Collected images go to the owner's document server with the next import: a write.
void paperless_upload(RequestContext& context, Response& response) {
    context.require_write();
    response.redirect("/paperless");
    const web::UploadedFile* upload = web::form_file(context.request, "image_file");
    if (upload == nullptr || upload->filename.empty()) {
        context.session.flash("error", "Bitte ein Bild auswählen oder aufnehmen.");
        return;
    }
    const std::string safe = util::shorten_file_name(util::secure_filename(upload->filename), MAX_STORED_NAME_BYTES);
    const fs::path safe_path(safe);
    if (safe.empty() || !importing::is_receipt_image(safe_path)) {
        context.session.flash("error", "Nur Bilddateien (PDF, JPG, PNG, HEIC) sind erlaubt.");
        return;
    }
    const std::string new_filename =
        image_timestamp() + "_" + safe_path.stem().string() + util::to_lower(safe_path.extension().string());
    const fs::path folder = context.ledger.paths.paperless_dir();
    upload->move_to(folder / new_filename);
    context.session.flash("success", fmt::format("Bild '{}' wurde erfolgreich gespeichert.", new_filename));
}

}  // namespace

web::RouteGroup upload_routes() {
    web::RouteGroup group("upload");
    const web::RouteChecks upload{.csrf_protect = true, .max_body = web::UPLOAD_BODY_LIMIT};
    group.get("/upload", upload_page);
    web::RouteChecks image_upload = upload;
    image_upload.on_failure = web::flash_failure("Bild konnte nicht gespeichert werden", "/paperless", "Bild konnte nicht gespeichert werden");
    group.get("/paperless", paperless_page).post("/paperless", paperless_upload, image_upload);
    group.post("/upload_csv", upload_csv, upload);
    const web::RouteChecks unread{.csrf_protect = true,
                                  .on_failure = web::flash_failure("", "/upload", "Nicht gelesene Datei")};
    group.post("/upload/nicht-gelesen/([0-9a-f]+)/verwerfen", discard_unread, unread);
    group.post("/upload/nicht-gelesen/([0-9a-f]+)/assistent", open_unread_in_wizard, unread);
    return group;
}

}  // namespace zentavo::routes
