// Downloads and the re-import of the settings page's export tab: all bookings as CSV and back,
// the keyword rules as a workbook, the application log.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "base/logging.h"
#include "routes/routes.h"
#include "services/booking_transfer.h"
#include "services/keyword_export.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/text.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

namespace fs = std::filesystem;
using web::RequestContext;
using web::Response;

namespace {

constexpr const char* EXPORT_TAB = "/settings?tab=export";


// The clock is read at the call, so a file name carries the day of the download: with "%Y%m%d", 5
// March 2024 becomes 20240305.
std::string local_now(const char* format) { return util::format_local(std::chrono::system_clock::now(), format); }

// Content type and body are taken by value and moved on, so a caller that moves its text in hands
// over a large export without copying it. The name goes between the quotes as it stands and must
// therefore hold no quote or line break; the callers here build it from fixed text and a date.
void attach(Response& response, std::string content_type, std::string body, const std::string& filename) {
    response.status = 200;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", filename));
}

void export_all(RequestContext& context, Response& response) {
    auto log = base::app_logger();
    log->info("CSV-Export aller Buchungen gestartet");
    services::BookingsFile file = services::export_all_bookings(context.db(), context.owner());
    // Just the text is moved out of `file`; the count is still needed for the log line below.
    attach(response, "text/csv; charset=utf-8", std::move(file.text), fmt::format("alle_buchungen_{}.csv", local_now("%Y%m%d")));
    log->info("CSV-Export erfolgreich: {} Buchungen exportiert", file.count);
}

// Lowercasing first lets "Umsatz.CSV" pass. The length test has to precede the comparison: for a
// name of three characters, size() - 4 would wrap round to a huge position and compare() would
// throw.
bool is_csv_name(const std::string& filename) {
    const std::string lower = util::to_lower(filename);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".csv") == 0;
}

void import_csv(RequestContext& context, Response& response) {
    // The right to write is checked before the upload is looked at and before anything is stored.
    context.require_write();
    auto log = base::app_logger();
    log->info("CSV-Import aus Settings gestartet");
    const web::UploadedFile* upload = web::form_file(context.request, "csv_file");
    // A form sent with no file chosen can still carry the field, with an empty file name, so both
    // cases get the same message.
    if (upload == nullptr || upload->filename.empty()) {
        return web::flash_redirect(context, response, "error", "Keine Datei ausgewählt.", EXPORT_TAB);
    }
    // This looks at the name alone. What the bytes hold is judged by import_bookings_csv, whose
    // refusal is handled further down.
    if (!is_csv_name(upload->filename)) return web::flash_redirect(context, response, "error", "Nur CSV-Dateien sind erlaubt.", EXPORT_TAB);
    const std::string bytes = upload->read();
    // The origin describes the batch: a re-import, who made it and which bytes it came from. It is
    // passed on by address, so it must stay alive until the import has returned.
    const services::BatchOrigin origin{services::BatchKind::reimport, context.user->user_id,
                                       services::describe_bytes(bytes, util::upload_basename(upload->filename), "Zentavo-Export"), std::nullopt};
    const services::TransferImport result =
        services::import_bookings_csv(context.db(), context.owner(), bytes, context.ledger.paths.receipts_dir(), &origin);
    // A refusal concerns the file as a whole, so the handler ends here, before the row counts are
    // used. Failures of single rows don't stop it: they go to the log, and the summary is still
    // shown.
    if (result.refusal) return web::flash_redirect(context, response, "error", *result.refusal, EXPORT_TAB);
    for (const std::string& failure : result.failures) log->warn("CSV-Import: {}", failure);
    if (result.has_rows()) {
        log->info("CSV-Import abgeschlossen: {} importiert, {} übersprungen, {} Fehler", result.imported, result.skipped, result.failed);
    } else {
        log->warn("CSV-Import: Keine Buchungen konnten importiert werden");
    }
    // The file's own line, as every import gives one.
    const services::FlashText message = services::import_message(result);
    web::flash_redirect(context, response, message.category, util::upload_basename(upload->filename) + ": " + message.text, EXPORT_TAB);
}

void export_keywords(RequestContext& context, Response& response) {
    auto log = base::app_logger();
    log->info("Excel-Export der Keyword-Mappings gestartet");
    // The rules are read for ref_owner(), whereas the bookings export uses owner(): reference data
    // can belong to someone other than the bookings.
    services::KeywordWorkbook workbook = services::export_keyword_workbook(context.db(), context.ref_owner());
    log->info("Excel-Export: {} Keyword-Mappings exportiert", workbook.count);
    attach(response, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", std::move(workbook.bytes),
           fmt::format("keyword_mappings_{}.xlsx", local_now("%Y%m%d")));
}

void download_log(RequestContext& context, Response& response) {
    auto log = base::app_logger();
    const fs::path file = base::get_log_file_path();
    if (!fs::is_regular_file(file)) return web::flash_redirect(context, response, "error", "Log-Datei nicht gefunden.", EXPORT_TAB);
    log->info("Log-Datei wird heruntergeladen");
    // The flush comes after the last log line and before the file is read; otherwise lines still
    // held in a buffer would be missing from the download.
    log->flush();
    // With the time in the name, two downloads on one day stay apart, for example
    // orvanta_log_20240305_141502.log.
    attach(response, "text/plain", util::read_file(file), fmt::format("orvanta_log_{}.log", local_now("%Y%m%d_%H%M%S")));
}

}  // namespace

void add_settings_transfer(web::RouteGroup& group) {
    group.get("/settings/export-all", export_all);
    // The import is the route here that changes bookings, hence POST with the CSRF check. It sets
    // its own body limit for the upload, and a failure leads back to the export tab with a
    // message.
    group.post("/settings/import", import_csv,
               {.csrf_protect = true,
                .max_body = web::UPLOAD_BODY_LIMIT,
                .on_failure = web::flash_failure("Fehler beim Importieren", EXPORT_TAB, "Fehler beim CSV-Import")});
    group.get("/settings/export-keywords", export_keywords);
    // The log covers every user of the installation: administrators only.
    group.get("/settings/download_log", download_log,
              {.admin_required = true, .on_failure = web::flash_failure("Fehler beim Download der Log-Datei", EXPORT_TAB, "Fehler beim Download der Log-Datei")});
}

}  // namespace zentavo::routes
