// Changing actions on the active owner's data: the edit form of one booking, its deletion, the
// bulk actions of the booking list, the receipt download, re-categorisation and the manual import.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "importing/import_service.h"
#include "routes/routes.h"
#include "util/errors.h"
#include "services/reload_category.h"
#include "base/best_effort.h"
#include "base/logging.h"
#include "services/beleg.h"
#include "services/booking_references.h"
#include "services/bookings.h"
#include "services/import_batches.h"
#include "services/data_service.h"
#include "services/rule_suggestions.h"
#include "util/files.h"
#include "util/german.h"
#include "util/text.h"
#include "web/booking_form.h"
#include "web/pipeline.h"
#include "web/render.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using web::RequestContext;
using web::Response;
using nlohmann::json;

namespace {


// A list the user came from, as its address: one of the booking lists of this site (never
// another site, however spelt), bounded like any address the server accepts.
std::optional<std::string> list_address(const std::string& target) {
    constexpr std::size_t LONGEST_ADDRESS = 2048;
    // The length is tested first, so an overlong value is turned away before it is parsed. An
    // empty result tells return_target to fall back to the older form fields.
    if (target.size() > LONGEST_ADDRESS || !web::is_local_path(target)) return std::nullopt;
    // Only the part before a query or fragment is compared, and it must match a list exactly:
    // "/buchungen?year=2024" passes, "/buchungen/5" does not. Without "?" or "#" the search gives
    // npos and the view covers the whole address.
    const std::string_view path = std::string_view(target).substr(0, target.find_first_of("?#"));
    for (const std::string_view list : {"/buchungen", "/dashboard", "/business"}) {
        // The query is kept because it holds the list's filters. The fragment goes, since
        // return_target appends a parameter at the end and behind a "#" it would no longer belong
        // to the query.
        if (path == list) return target.substr(0, target.find('#'));
    }
    return std::nullopt;
}

// Where a saved or deleted booking leads back to: the list whose address `return_to` carries
// (with `shown`, the booking to bring into view), else the booking grid or the dashboard with
// the filters of the older form fields. `fields` are the form (saving) or the address (deleting).
std::string return_target(const web::Fields& fields, std::optional<std::int64_t> shown = std::nullopt) {
    // A missing field and a blank one both come out as an empty string, which add then leaves out,
    // so callers need not tell them apart.
    const auto first = [&](std::string_view name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : util::strip(found->second);
    };
    // A full list address wins over the single filter fields. The "buchungen" tested further down
    // is the bare word without a slash, which list_address does not accept, so the two forms of
    // return_to cannot be confused.
    if (const auto list = list_address(first("return_to"))) {
        if (!shown) return *list;
        // With booking 7, "/buchungen?year=2024" becomes "/buchungen?year=2024&zeige=7" and
        // "/dashboard" becomes "/dashboard?zeige=7".
        return *list + (list->find('?') == std::string::npos ? "?" : "&") + "zeige=" + std::to_string(*shown);
    }
    std::string query;
    // The way back stays an address the server itself accepts: a value longer than any filter a
    // person types, or more than a year's months, is left out.
    constexpr std::size_t LONGEST_VALUE = 256;
    constexpr std::size_t MOST_MONTHS = 12;
    std::size_t months = 0;
    const auto add = [&](std::string_view name, const std::string& value) {
        // This test stands before the month count, so blank or overlong months do not use up one
        // of the twelve places. With 14 usable months the first 12 are kept and the last two
        // dropped.
        if (value.empty() || value.size() > LONGEST_VALUE) return;
        if (name == "month" && ++months > MOST_MONTHS) return;
        // Only the value is encoded; the names are literals from this function. A new name that
        // needs encoding would have to be encoded here too.
        query += (query.empty() ? "?" : "&") + std::string(name) + "=" + web::url_encode(value);
    };
    // A list can be filtered by several months, so month may occur repeatedly and is read as a
    // range. Without any month both iterators are equal and the loops below do nothing.
    const auto [months_begin, months_end] = fields.equal_range("month");
    // This branch and the dashboard one ignore `shown`: a booking is brought into view only when
    // return_to held a full list address.
    if (first("return_to") == "buchungen") {
        add("year", first("year"));
        for (auto it = months_begin; it != months_end; ++it) add("month", util::strip(it->second));
        for (const char* name : {"page", "konto", "kategorie_filter", "kategorie2_filter", "beschreibung_filter"}) add(name, first(name));
        return "/buchungen" + query;
    }
    add("year", first("year"));
    for (auto it = months_begin; it != months_end; ++it) add("month", util::strip(it->second));
    const std::string page = first("page");
    // A missing page becomes 1 here, unlike in the booking grid, so a request without any of these
    // fields leads to "/dashboard?page=1".
    add("page", page.empty() ? "1" : page);
    return "/dashboard" + query;
}

// Puts the stored values beside helpers derived from them. The amount is soll unless that is zero,
// then haben: soll 12.5 gives "12,50", and two zeros give "0,00" and do not count as income.
// keep_sent_values later overwrites some of these keys, so a key renamed here must be renamed
// there as well.
json booking_json(const services::BookingRecord& booking) {
    return json{{"id", booking.id},
                {"datum", booking.datum},
                {"art", booking.art},
                {"beschreibung", booking.beschreibung},
                {"soll", booking.soll},
                {"haben", booking.haben},
                {"kategorie", booking.kategorie},
                {"kategorie2", booking.kategorie2},
                {"konto", booking.konto},
                {"gegen_iban", booking.gegen_iban},
                {"erzeugt_am", booking.erzeugt_am},
                {"erzeugt_am_text", util::german_date_time(booking.erzeugt_am)},
                {"import_hash", booking.import_hash},
                {"manually_edit", booking.manually_edit},
                {"beleg_pfad", booking.beleg_pfad ? json(*booking.beleg_pfad) : json(nullptr)},
                {"geschaeftlich", booking.geschaeftlich},
                {"kommentar", booking.kommentar},
                // display helpers
                {"is_einnahme", booking.haben > 0 && booking.soll == 0},
                {"is_manually_edit", booking.manually_edit != 0},
                {"is_geschaeftlich", booking.geschaeftlich != 0},
                {"betrag_text", util::replace_all(fmt::format("{:.2f}", booking.soll != 0 ? booking.soll : booking.haben), ".", ",")},
                {"beleg_name", booking.beleg_pfad ? services::beleg_display_name(*booking.beleg_pfad) : std::string()},
                {"has_beleg_column", booking.has_beleg_column},
                {"has_geschaeftlich_column", booking.has_geschaeftlich_column},
                {"has_kommentar_column", booking.has_kommentar_column}};
}

// A refused save shows what was sent instead of the stored values; returns the field at fault
// with its message ({field: message}).
json keep_sent_values(const web::Request& request, json& buchung, json& kategorien) {
    // save_booking throws just the message of a problem, not its field, so the same reading and
    // check run again here to find the field. If the save failed for another reason, the check
    // finds nothing and the returned object stays empty.
    const services::BookingForm form = web::read_booking_form(request);
    const auto problem = services::booking_form_problem(form, services::FormKind::edit);
    // The pairs hold references into `form`, which outlives the loop. The amount goes back as
    // typed, not reformatted, so the user can correct their own input. Keys not named here, such
    // as id and erzeugt_am, keep their stored values.
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"datum", form.datum},
                                     {"betrag_text", form.betrag},
                                     {"art", form.art},
                                     {"beschreibung", form.beschreibung},
                                     {"kategorie", form.kategorie},
                                     {"kategorie2", form.kategorie2},
                                     {"konto", form.konto},
                                     {"gegen_iban", form.gegen_iban},
                                     {"kommentar", form.kommentar}}) {
        buchung[key] = value;
    }
    // Everything but "Ausgaben" counts as income, an empty or unknown type included.
    buchung["is_einnahme"] = form.typ != "Ausgaben";
    buchung["is_manually_edit"] = form.manually_edit;
    buchung["is_geschaeftlich"] = form.geschaeftlich;
    // Browsers do not let a page prefill a file field, so the chosen file cannot be offered again
    // like the other values; the hint names it instead.
    if (const auto upload = web::receipt_upload(request, "beleg_file")) {
        buchung["beleg_hinweis"] = "Der Beleg „" + upload->filename + "“ wurde nicht gespeichert – bitte wähle ihn erneut aus.";
    }
    // Each option is marked afresh, so the stored category loses its mark when another was sent. A
    // sent category that is not in the list leaves no option marked.
    for (json& option : kategorien) option["selected"] = option["name"] == form.kategorie;
    json invalid = json::object();
    if (problem) invalid[problem->field] = problem->message;
    return invalid;
}

// The edit form of the owner's booking; a receipt reference whose file is gone is cleared.
void render_edit_form(RequestContext& context, Response& response, std::int64_t id) {
    const std::string owner = context.owner();
    auto booking = services::fetch_booking(context.db(), owner, id);
    if (!booking) return web::flash_redirect(context, response, "error", "Buchung nicht gefunden.", "/dashboard");
    if (booking->beleg_pfad && !services::get_beleg_path(context.ledger.paths.receipts, *booking->beleg_pfad)) {
        // Clearing a stale reference is a courtesy: the form opens whether it works or not.
        base::best_effort(fmt::format("Beleg-Verweis von Buchung {} konnte nicht bereinigt werden", id),
                          [&] { services::set_beleg_pfad(context.db(), owner, id, std::nullopt); });
        // The copy in hand is cleared outside the best effort, so the form shows no receipt even
        // when the database could not be updated.
        booking->beleg_pfad.reset();
    }
    json konten = json::array();
    // The edit form opens without accounts rather than not at all.
    const bool accounts_read = !base::best_effort("Konten konnten nicht geladen werden", [&] {
        for (const services::Account& account : services::fetch_konten_details(context.db(), owner)) {
            konten.push_back({{"name", account.key()}, {"label", services::account_caption(account)}, {"selected", account.key() == booking->konto}});
        }
    });
    // A read that breaks off halfway has already added some accounts. The list is emptied again so
    // that a partial one is not taken for the full choice.
    if (!accounts_read) konten = json::array();
    json kategorien = json::array();
    // Unlike the accounts, the categories are read without a best effort: an exception here leaves
    // the function and no form is built.
    for (const std::string& name : services::fetch_categories(context.db(), context.ref_owner(), context.owner())) kategorien.push_back({{"name", name}, {"selected", name == booking->kategorie}});
    // After a refused save the way back came with the form, not in the address.
    const bool refused = context.request.method == "POST";
    const web::Fields& origin = refused ? context.request.form : context.request.query;
    json carried = json::array();
    // Collects the fields return_target reads, so that the way back survives another round through
    // the form. Repeated months stay separate entries. A filter added to return_target must be
    // added here too, or it is lost on the way. konto is left out of the carried fields because
    // the booking has a konto of its own.
    for (const auto& [name, value] : origin) {
        if (name == "return_to" || name == "year" || name == "month" || name == "page" || name == "konto" || name == "kategorie_filter" ||
            name == "kategorie2_filter" || name == "beschreibung_filter") {
            if (name != "konto") carried.push_back({{"name", name}, {"value", value}});
        }
    }
    const std::string back = return_target(origin, id);
    json references = nullptr;
    // The id comes before the owner here, the other way round than in fetch_booking and
    // set_beleg_pfad. Without references the value stays null, so the page gets the key in either
    // case.
    if (const auto found = services::booking_references(context.db(), id, owner)) {
        references = {{"end_to_end_id", found->end_to_end_id}, {"mandatsreferenz", found->mandatsreferenz}, {"glaeubiger_id", found->glaeubiger_id}};
    }
    json buchung = booking_json(*booking);
    if (const auto note = services::booking_origin_note(context.db(), context.current_owner(), id)) buchung["import_herkunft"] = *note;
    json invalid = json::object();
    // Has to run after booking_json and after the categories are read, because it overwrites
    // values in both.
    if (refused) invalid = keep_sent_values(context.request, buchung, kategorien);
    // delete_query hands on the raw query of this page's address, because delete_booking takes its
    // way back from the address and not from a form.
    response.html(web::render_page(context, "edit_buchung.html",
                                   json{{"title", "Buchung bearbeiten"},
                                        {"buchung", buchung},
                                        {"kategorien", kategorien},
                                        {"konten", konten},
                                        {"carried", carried},
                                        {"invalid", invalid},
                                        {"back_href", back},
                                        {"referenzen", references},
                                        {"delete_query", context.request.query_string}}));
}

// Serves both the GET route and, through page_failure, a failed save. Both routes have the same
// path pattern, so group 1 is the booking's id in either case, and render_edit_form tells them
// apart by the request method.
void edit_form(RequestContext& context, Response& response) { render_edit_form(context, response, web::path_int(context.request, 1)); }

// Saves the edit form; a replaced receipt file goes only once the new reference is committed. A
// failed save shows the edit form again (the route's declared answer).
void save_booking(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    context.require_write();
    auto log = base::app_logger();
    const std::string owner = context.owner();
    const std::filesystem::path receipts = context.ledger.paths.receipts_dir();
    log->info("Buchung wird bearbeitet: ID={}", id);
    const services::BookingForm form = web::read_booking_form(context.request);
    // Thrown before a file or a row is touched. The exception leads to the route's failure answer,
    // which calls edit_form, and there keep_sent_values puts the sent values back into the form.
    if (const auto problem = services::booking_form_problem(form, services::FormKind::edit)) throw ValidationError(problem->message);
    const services::EnteredAmount entered = services::read_entered_amount(form.datum, form.betrag, form.typ);
    // The booking is looked up before the upload is handled, as otherwise a receipt would be
    // stored for a booking that does not exist.
    if (!services::fetch_booking(context.db(), owner, id)) {
        return web::flash_redirect(context, response, "error", "Buchung nicht gefunden.", return_target(context.request.form));
    }
    const bool has_beleg_column = db::has_beleg_pfad_column(context.db());

    // These three variables carry the receipt decision down to update_booking: `change` says what
    // happens to the stored reference, `new_reference` is the one to store, and `replaced` names
    // the old file to delete after the update.
    services::BelegChange change = services::BelegChange::keep;
    std::optional<std::string> new_reference;
    std::optional<std::string> replaced;
    if (const auto upload = web::receipt_upload(context.request, "beleg_file")) {
        const services::SavedBeleg saved = services::save_beleg(receipts, *upload, entered.datum, id);
        if (saved.error) {
            // A failed upload does not stop the save: `change` stays at keep, so the other fields
            // are stored and the old receipt remains.
            context.session.flash("error", fmt::format("Fehler beim Beleg-Upload: {}", *saved.error));
        } else {
            new_reference = saved.reference;
            change = services::BelegChange::replace;
            context.session.flash("success", "Beleg erfolgreich hochgeladen.");
            // The old reference must be read now, since update_booking overwrites it. Its file
            // stays in place until the update has succeeded.
            if (has_beleg_column) replaced = services::fetch_beleg_pfad(context.db(), owner, id);
        }
    }
    // Removal and upload can arrive together. If a receipt is stored, removal wins: the old and
    // the new file both go and `change` ends as remove. If none is stored, there is nothing to
    // remove, the upload stays and `change` ends as replace.
    if (web::form_text(context.request, "delete_beleg") == "1") {
        if (has_beleg_column) {
            if (const auto stored = services::fetch_beleg_pfad(context.db(), owner, id)) {
                services::delete_beleg(receipts, *stored);
                // A receipt sent along with the removal is not kept either.
                if (new_reference) services::delete_beleg(receipts, *new_reference);
                new_reference.reset();
                // The old file has been dealt with here, so it must not be deleted a second time
                // after the update.
                replaced.reset();
                context.session.flash("success", "Beleg wurde gelöscht.");
            }
            change = new_reference ? services::BelegChange::replace : services::BelegChange::remove;
        } else {
            context.session.flash("warning", "Beleg-Funktion ist noch nicht verfügbar. Bitte Migration ausführen.");
        }
    }
    if (!services::update_booking(context.db(), owner, id, form, change, new_reference)) {
        return web::flash_redirect(context, response, "error", "Buchung nicht gefunden.", return_target(context.request.form));
    }
    // If the new receipt was stored under the same reference as the old one, deleting the old
    // would remove the file just uploaded, hence the comparison.
    if (replaced && replaced != new_reference) services::delete_beleg(receipts, *replaced);
    context.session.flash("success", "Buchung aktualisiert.");
    // Asked after the update, so the suggestion rests on the values just saved. The id of the
    // suggestion travels at the end of the flash category, behind the fixed prefix, while the
    // message holds the text alone.
    if (const auto suggestion = services::suggestion_for_booking(context.db(), owner, context.ref_owner(), id)) {
        context.session.flash(web::RULE_SUGGESTION_FLASH + std::to_string(suggestion->id), services::suggestion_notice(*suggestion));
    }
    log->info("Buchung erfolgreich aktualisiert: ID={}, Betrag={}, Kategorie={}", id, form.betrag, form.kategorie);
    response.redirect(return_target(context.request.form, id));
}

void delete_booking(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    context.require_write();
    auto log = base::app_logger();
    const std::string owner = context.owner();
    log->warn("Buchung wird gelöscht: ID={}", id);
    // The reference is stored with the booking, so it has to be read before the booking is
    // deleted.
    const std::optional<std::string> beleg = services::fetch_beleg_pfad(context.db(), owner, id);
    if (services::delete_booking(context.db(), owner, id)) {
        // The file goes only after the booking is gone; if the deletion finds no booking, the
        // receipt is kept.
        if (beleg) services::delete_beleg(context.ledger.paths.receipts_dir(), *beleg);
        context.session.flash("success", "Buchung wurde gelöscht.");
        log->info("Buchung erfolgreich gelöscht: ID={}", id);
    } else {
        context.session.flash("error", "Buchung nicht gefunden.");
    }
    // No id is passed, because the deleted booking can no longer be brought into view.
    response.redirect(return_target(context.request.query));
}

// `value` appears only in the category message. count_text picks the singular or plural: a count
// of 1 gives "1 Buchung gelöscht.", 3 gives "3 Buchungen gelöscht."
std::string bulk_message(services::BulkAction action, std::int64_t count, const std::string& value) {
    switch (action) {
        case services::BulkAction::remove: return fmt::format("{} gelöscht.", util::count_text(count, "Buchung", "Buchungen"));
        case services::BulkAction::set_geschaeftlich: return fmt::format("{} als geschäftlich markiert.", util::count_text(count, "Buchung", "Buchungen"));
        case services::BulkAction::unset_geschaeftlich: return fmt::format("{} als privat markiert.", util::count_text(count, "Buchung", "Buchungen"));
        case services::BulkAction::set_kategorie: return fmt::format("{}: Kategorie auf „{}“ gesetzt.", util::count_text(count, "Buchung", "Buchungen"), value);
        case services::BulkAction::set_kategorie2: return fmt::format("{}: Unterkategorie gesetzt.", util::count_text(count, "Buchung", "Buchungen"));
    }
    // The switch has no default, so compilers can warn when a new action has no message. This
    // return catches a value outside the listed actions.
    return "";
}

// The page the bulk form was sent from.
std::string bulk_edit_back(const web::Request& request) {
    // A missing Referer and one that points to another site both lead to the booking list. The
    // route's failure answer uses this function too, so success and failure end on the same page.
    const std::string referer = request.header("Referer").value_or("");
    return !referer.empty() && web::is_local_target(referer, request) ? referer : "/buchungen";
}

void bulk_edit(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    // The redirect is set before any check, so every early return below needs only its message and
    // still sends the user back.
    response.redirect(bulk_edit_back(context.request));

    const std::vector<std::int64_t> ids = web::form_ids(context.request, "buchung_ids");
    if (ids.empty()) return context.session.flash("warning", "Keine Buchungen ausgewählt.");

    auto action = services::bulk_action_named(web::form_text(context.request, "bulk_aktion"));
    const bool business = action == services::BulkAction::set_geschaeftlich || action == services::BulkAction::unset_geschaeftlich;
    // A database without the geschaeftlich column cannot carry out the two business actions, so
    // they are treated like an unknown name. `action` is empty from then on and the next line
    // answers.
    if (action && business && !db::has_column(context.db(), "geschaeftlich")) action.reset();
    if (!action) return context.session.flash("warning", "Unbekannte Aktion.");
    std::string value;
    // The category must not be empty, while an empty subcategory is accepted and passed on. For
    // the other actions `value` stays empty.
    if (action == services::BulkAction::set_kategorie) {
        value = web::form_text(context.request, "bulk_kategorie");
        if (value.empty()) return context.session.flash("warning", "Bitte eine Kategorie auswählen.");
    } else if (action == services::BulkAction::set_kategorie2) {
        value = web::form_text(context.request, "bulk_kategorie2");
    }
    // The message reports the count returned here and not the number of ids sent, as the two may
    // differ.
    const std::int64_t changed = services::apply_bulk_action(context.db(), context.owner(), ids, *action, value);
    if (action == services::BulkAction::remove) log->warn("Bulk-Delete: {} Buchungen gelöscht", changed);
    context.session.flash("success", bulk_message(*action, changed, value));
}

// The receipt of one of the active owner's bookings, as a download.
void download_beleg(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    auto log = base::app_logger();
    const std::string owner = context.owner();
    // Returns nothing, so each case below can answer and leave the handler in one statement.
    const auto not_found = [&](std::string_view description) {
        response.html(web::render_error_page(context, 404, "Nicht gefunden", description), 404);
    };
    // A download that fails answers its own error page (500 with what was wanted), not a flash.
    try {
        if (!db::has_beleg_pfad_column(context.db())) return not_found("Beleg-Funktion ist noch nicht verfügbar. Bitte Migration ausführen.");
        const auto reference = services::fetch_beleg_pfad(context.db(), owner, id);
        if (!reference) return not_found("Kein Beleg für diese Buchung gefunden");
        const auto file = services::get_beleg_path(context.ledger.paths.receipts, *reference);
        if (!file) {
            log->warn("Beleg-Datei nicht gefunden für Buchung {}: {}. Bereinige Datenbankeintrag.", id, *reference);
            // Clearing the stale reference is a courtesy: the answer is 404 whether it works or not.
            base::best_effort(fmt::format("Fehler beim Bereinigen des Datenbankeintrags für Buchung {}", id), [&] {
                services::set_beleg_pfad(context.db(), owner, id, std::nullopt);
                log->info("Datenbankeintrag für Buchung {} bereinigt (beleg_pfad auf NULL gesetzt)", id);
            });
            return not_found("Beleg-Datei wurde nicht gefunden. Der Eintrag wurde automatisch bereinigt.");
        }
        response.status = 200;
        response.content_type = services::beleg_content_type(*file);
        // Loads the whole file into memory. If reading fails, the status and content type are
        // already set, which is why the catch starts from a fresh response.
        response.body = util::read_file(*file);
        // The file name stands inside a quoted header value, so it passes through secure_filename
        // first.
        response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", util::secure_filename(file->filename().string())));
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Fehler beim Download des Belegs {}: {}", id, e.what()), std::current_exception());
        // Drops whatever the try block had already set, so that no receipt header or body is mixed
        // into the error page.
        response = Response{};
        response.html(web::render_error_page(context, 500, "Interner Fehler", "Fehler beim Laden des Belegs"), 500);
    }
}

void import_data(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    log->info("Manueller Datenimport gestartet");
    const importing::ImportSummary summary = importing::import_waiting_files(context.ledger, context.current_owner(), context.ref_owner(), context.user->user_id);
    // A run that imported nothing is reported as information, even if it skipped duplicates.
    context.session.flash(summary.imported > 0 ? "success" : "info",
                          fmt::format("Daten wurden eingelesen: {} importiert, {} Duplikate übersprungen.", summary.imported, summary.skipped));
    // Each file its own line: one that yielded nothing says why, never as a success.
    // The messages travel in the session cookie: a folder of many files names the first ones.
    constexpr std::size_t SHOWN_FILES = 8;
    for (std::size_t i = 0; i < summary.file_results.size() && i < SHOWN_FILES; ++i) {
        const importing::FileResult& file = summary.file_results[i];
        const importing::FileLine line = importing::file_line(file, file.file.filename().string());
        // The cut at 400 characters works together with the limit of 8 files: the file lines take
        // up at most 3200 characters of the session. Raising either number makes the cookie
        // larger.
        context.session.flash(line.category, util::first_chars(line.text(), 400));
    }
    // With 11 files, 8 have their own message and this one speaks of 3 more.
    if (summary.file_results.size() > SHOWN_FILES) {
        context.session.flash("info", fmt::format("… und {} weitere Dateien (Einzelheiten im Protokoll).", summary.file_results.size() - SHOWN_FILES));
    }
    // The log gets every file with its uncut text, including those shown above, because the
    // message about further files sends the user there.
    for (const importing::FileResult& file : summary.file_results) log->info("Import: {}", importing::file_line(file, file.file.filename().string()).text());
    log->info("Manueller Datenimport erfolgreich abgeschlossen");
    response.redirect("/dashboard");
}

void reload_categories(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    log->info("Kategorien werden neu geladen");
    // `checked` and `changed` are reported as separate messages, so a run that altered nothing
    // still shows how many bookings it went through.
    const auto counts = services::reload_category::run_counted(context.db(), context.current_owner(), context.ref_owner());
    context.session.flash("success", fmt::format("Kategorien wurden neu geladen ({} geprüft).", util::count_text(counts.checked, "Buchung", "Buchungen")));
    context.session.flash("info", fmt::format("{} geändert.", util::count_text(counts.changed, "Buchung", "Buchungen")));
    log->info("Kategorien erfolgreich neu geladen");
    response.redirect("/dashboard");
}

}  // namespace

web::RouteGroup actions_routes() {
    // Most handlers here let their exceptions pass; the on_failure given with a route turns them
    // into a message or page. Each route that changes bookings on request is a POST with
    // csrf_protect, and a new one needs both settings as well.
    web::RouteGroup group("actions");
    group.post("/reload-categories", reload_categories,
               {.csrf_protect = true, .on_failure = web::flash_failure("Fehler beim Neuladen", "/dashboard", "Fehler beim Neuladen der Kategorien")});
    group.post("/import_data", import_data,
               {.csrf_protect = true, .on_failure = web::flash_failure("Fehler beim lesen der Daten", "/dashboard", "Fehler beim manuellen Datenimport")});
    // GET and POST share the path, so a failed save can show the form again at the same address.
    // The POST has its own body limit because the form may bring a receipt file.
    group.get("/edit/(\\d+)", edit_form)
        .post("/edit/(\\d+)", save_booking,
              {.csrf_protect = true,
               .max_body = web::UPLOAD_BODY_LIMIT,
               .on_failure = web::page_failure("Fehler", edit_form, "Fehler beim Bearbeiten der Buchung", "path")});
    web::FailureAnswer delete_failure = web::flash_failure("Buchung konnte nicht gelöscht werden", "", "Fehler beim Löschen der Buchung", "path");
    // The fixed target above is empty because the way back differs from request to request. It is
    // worked out from the address, just as delete_booking does on success.
    delete_failure.target_of = [](const web::Request& request) { return return_target(request.query); };
    group.post("/delete/(\\d+)", delete_booking, {.csrf_protect = true, .on_failure = delete_failure});
    web::FailureAnswer bulk_failure = web::flash_failure("Fehler bei Massenbearbeitung", "", "Fehler bei Bulk-Edit");
    bulk_failure.target_of = bulk_edit_back;
    group.post("/bulk-edit", bulk_edit, {.csrf_protect = true, .on_failure = bulk_failure});
    // Has no failure answer of its own, since download_beleg builds its 404 and 500 pages itself.
    group.get("/beleg/(\\d+)", download_beleg);
    return group;
}

}  // namespace zentavo::routes
