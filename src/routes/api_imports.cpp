// The import history of the active data owner under /api/importe: its batches, one batch with
// its bookings, and undoing a batch.
#include <nlohmann/json.hpp>

#include "routes/api_support.h"
#include "routes/routes.h"
#include "services/beleg.h"
#include "services/import_batches.h"
#include "util/errors.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Serves the import history as JSON: a page of batches, one batch in detail, and the undoing of a
// batch. List and detail share the batch object built here, and the detail adds file data and the
// booking lists to it. The undo passes the user's two choices to the service, then deletes the
// receipt files the service names and answers how much was removed and kept. Every service call on
// batches is given the current owner.
json batch_json(const services::BatchSummary& batch) {
    return json{{"id", batch.id},
                {"zeitpunkt", batch.zeitpunkt},
                {"benutzer", batch.benutzer},
                {"datei", batch.datei},
                {"format", batch.format},
                {"art", batch.art},
                {"importiert", batch.counts.imported},
                {"duplikate", batch.counts.duplicates},
                {"uebersprungen", batch.counts.skipped},
                {"fehler", batch.counts.errors},
                {"rueckgaengig", batch.rueckgaengig}};
}

// One shape for the three booking lists of the detail answer; an empty input gives an empty array,
// not null.
json held_json(const std::vector<services::HeldBooking>& bookings) {
    json list = json::array();
    for (const services::HeldBooking& booking : bookings) {
        list.push_back({{"id", booking.id}, {"datum", booking.datum}, {"beschreibung", booking.beschreibung}, {"betrag", booking.betrag}});
    }
    return list;
}

// A missing page means the first one. Text that is present but not a whole number from 1 up, such
// as "0", "-2" or "abc", is refused instead of falling back to page 1.
std::int64_t requested_page(const web::Request& request) {
    const std::optional<std::string> text = web::query_filled(request, "seite");
    if (!text) return 1;
    const std::optional<std::int64_t> page = web::whole_number<std::int64_t>(*text, web::Minus::refused);
    if (!page || *page < 1) throw ValidationError("Ungültige Seite: erwartet wird eine Zahl ab 1.");
    return *page;
}

// GET /api/importe?seite=N: the owner's batches, newest first.
void list_imports(RequestContext& context, Response& response) {
    json list = json::array();
    for (const services::BatchSummary& batch : services::list_batches(context.db(), context.current_owner(), requested_page(context.request))) {
        list.push_back(batch_json(batch));
    }
    web::json_answer(response, list);
}

// GET /api/importe/<id>: one batch with its bookings, and those an undo would keep.
void show_import(RequestContext& context, Response& response) {
    const auto detail = services::find_batch(context.db(), context.current_owner(), web::path_int(context.request, 1));
    if (!detail) throw NotFound(services::BATCH_NOT_FOUND);
    // Starts from the same object the list sends, so a client finds the same keys in both answers;
    // the fields below appear only in the detail.
    json answer = batch_json(detail->summary);
    answer["groesse"] = detail->summary.groesse;
    answer["sha256"] = detail->summary.sha256;
    // The key is sent even without a time, as null, so clients need not test whether it exists.
    answer["rueckgaengig_am"] = detail->summary.rueckgaengig_am ? json(*detail->summary.rueckgaengig_am) : json(nullptr);
    answer["buchung_ids"] = detail->buchung_ids;
    answer["buchungen"] = held_json(detail->shown);
    answer["bearbeitet"] = held_json(detail->edited);
    answer["mit_beleg"] = held_json(detail->with_receipt);
    web::json_answer(response, answer);
}

// POST /api/importe/<id>/rueckgaengig {"auch_bearbeitete": bool, "auch_belege": bool}.
void undo_import(RequestContext& context, Response& response) {
    // Comes before the body is read and before anything is removed, so a request without write
    // permission ends here with no effect.
    context.require_write();
    const json body = web::json_body(context.request);
    // Filled by position, edited bookings first and receipts second, so reordering the members of
    // UndoChoice would silently swap the two. A missing key counts as false, which means both
    // kinds are removed only when asked for.
    const services::UndoChoice choice{truthy(body.value("auch_bearbeitete", json(false))), truthy(body.value("auch_belege", json(false)))};
    const services::UndoResult result = services::undo_batch(context.db(), context.current_owner(), web::path_int(context.request, 1), choice);
    // The bookings are gone with this request; their receipt files go with them.
    for (const std::string& receipt : result.removed_receipts) services::delete_beleg(context.ledger.paths.receipts_dir(), receipt);
    web::json_answer(response, {{"entfernt", result.removed}, {"behalten", result.kept}});
}

}  // namespace

void add_import_api(web::RouteGroup& group) {
    // Both reading routes share this failure answer, while the undo combines the write checks with
    // one of its own.
    const web::RouteChecks reading{.on_failure = web::json_failure("Importverlauf")};
    group.get("/importe", list_imports, reading);
    group.get("/importe/(\\d+)", show_import, reading);
    group.post("/importe/(\\d+)/rueckgaengig", undo_import, api_write({.on_failure = web::json_failure("Import rückgängig machen")}));
}

}  // namespace zentavo::routes
