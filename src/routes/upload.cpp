// The upload page, the one-step upload of a bank file and the collection of receipt images.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <ctime>
#include <fstream>

#include "util/dates.h"
#include "importing/import_data.h"
#include "importing/import_service.h"
#include "importing/paperless.h"
#include "routes/routes.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/files.h"
#include "util/text.h"
#include "util/errors.h"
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


void upload_page(RequestContext& context, Response& response) {
    response.html(web::render_page(context, "upload_data.html", json{{"title", "Upload"}}));
}

void upload_csv(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    response.redirect("/upload");
    const web::UploadedFile* upload = web::form_file(context.request, "csv_file");
    if (upload == nullptr || upload->filename.empty()) {
        context.session.flash("error", "Bitte eine Datei mit Kontoumsätzen auswählen (CSV, XLSX, CAMT-XML/ZIP oder MT940).");
        return;
    }
    log->info("Datei-Upload gestartet: {}", upload->filename);
    const std::string filename = util::shorten_file_name(util::upload_basename(upload->filename), MAX_STORED_NAME_BYTES);
    if (filename.empty() || !importing::is_bank_file_name(filename)) {
        context.session.flash("error", "Nur CSV-, XLSX-, CAMT- (XML, ZIP) und MT940-Dateien (STA, MTA, 940, TXT) sind erlaubt.");
        return;
    }

    importing::UploadImport import(context.ledger, context.current_owner(), context.ref_owner(), context.user->user_id);
    // Saving the file and importing it fail with answers of their own (and the import's log line
    // names the file), so this handler keeps its two catches.
    try {
        upload->move_to(import.place_for(filename));
    } catch (const std::exception& e) {
        log->error("Upload-Fehler: {}", e.what());
        context.session.flash("error", fmt::format("Datei konnte nicht gespeichert werden: {}", public_message(e)));
        return;
    }
    try {
        const importing::UploadReport report = import.run(web::form_text(context.request, "revolut_konto"));
        context.session.flash(report.category, report.message);
        if (report.skipped) context.session.flash("info", *report.skipped);
        for (const std::string& warning : report.warnings) context.session.flash("warning", warning);
        log->info("Import: {} → {}", filename, report.message);
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Import-Fehler {}: {}", filename, e.what()), std::current_exception());
        context.session.flash("error", fmt::format("Fehler beim Import: {}", public_message(e)));
    }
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
    return group;
}

}  // namespace zentavo::routes
