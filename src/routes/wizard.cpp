// The import wizard (preview, execute, compare and update) and the import layouts.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/logging.h"
#include "importing/column_mapper.h"
#include "importing/format_parsers.h"
#include "importing/import_data.h"
#include "importing/import_layouts.h"
#include "importing/import_service.h"
#include "importing/import_wizard.h"
#include "routes/routes.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/text.h"
#include "util/json_input.h"
#include "web/render.h"
#include "web/error_boundary.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using web::RequestContext;
using web::Response;

namespace {

constexpr const char* FILE_GONE = "Datei nicht mehr verfügbar — bitte erneut hochladen";
constexpr const char* FILE_GONE_SHORT = "Datei nicht mehr verfügbar";
constexpr const char* INTERNAL = "interner Fehler, Einzelheiten stehen im Protokoll";

// The wizard answers its own failures with a status of their own (StatusError); what the user
// can mend is a 400, missing rights stay with the error boundary.
using WizardFailure = web::StatusError;

// "<what>: <reason>": the storage's condition (507, 503) when that is why, else the generic text (500).
WizardFailure storage_failure(const char* what, const std::exception& failure) {
    if (const auto condition = storage_condition(failure)) return WizardFailure(web::storage_status(*condition), fmt::format("{}: {}", what, storage_text(*condition)));
    return WizardFailure(500, fmt::format("{}: {}", what, INTERNAL));
}

// ---- reading the JSON body ----------------------------------------------------------------

// A body that is not a JSON record counts as an empty one.
ordered_json body_record(const web::Request& request) { return web::ordered_json_body(request); }

std::string text_member(const ordered_json& body, const char* key, const char* what) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) return found->dump();
    throw ValidationError(fmt::format("„{}“ muss ein Text sein.", what));
}

bool flag_member(const ordered_json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_string()) return found->get<std::string>() == "true" || found->get<std::string>() == "1";
    return found->is_number_integer() && found->get<std::int64_t>() != 0;
}

constexpr const char* MAPPING_SHAPE = "Ungültige Zuordnung: „mapping“ muss jedem Feld einen Spaltennamen (Text) zuordnen.";

importing::FieldMapping mapping_of(const ordered_json& mapping) {
    importing::FieldMapping fields;
    if (mapping.is_null()) return fields;
    if (!mapping.is_object()) throw ValidationError(MAPPING_SHAPE);
    for (const auto& [field, column] : mapping.items()) {
        if (column.is_null()) continue;
        if (!column.is_string()) throw ValidationError(MAPPING_SHAPE);
        fields.emplace_back(field, column.get<std::string>());
    }
    return fields;
}

importing::FieldMapping read_mapping(const ordered_json& body) {
    const auto found = body.find("mapping");
    return found == body.end() ? importing::FieldMapping{} : mapping_of(*found);
}

constexpr const char* SKIP_ROWS_SHAPE = "„Zeilen überspringen“ muss eine ganze Zahl ab 0 sein (oder „auto“ für die erkannte Kopfzeile).";

// Lines before the header: a whole number, or "auto" (a layout's word for the header line the
// look into the file finds, which the preview showed).
std::int64_t skip_rows_of(const ordered_json& value, const fs::path& file) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0) throw ValidationError(SKIP_ROWS_SHAPE);
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number < 0 || number != static_cast<double>(static_cast<std::int64_t>(number))) throw ValidationError(SKIP_ROWS_SHAPE);
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_string()) throw ValidationError(SKIP_ROWS_SHAPE);
    const std::string text = util::strip(value.get<std::string>());
    if (text.empty()) return 0;
    if (util::to_lower(text) == "auto") {
        const importing::SniffResult sniffed = importing::sniff_file(file);
        if (sniffed.error) throw ValidationError(*sniffed.error);
        return sniffed.skip_rows;
    }
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) throw ValidationError(SKIP_ROWS_SHAPE);
    return std::stoll(text);
}

importing::MappedReadOptions read_options(const ordered_json& body, const fs::path& file) {
    importing::MappedReadOptions options;
    options.delimiter = text_member(body, "delimiter", "Trennzeichen");
    if (options.delimiter.empty()) options.delimiter = ",";
    options.encoding = util::strip(text_member(body, "encoding", "Kodierung"));
    if (options.encoding.empty()) options.encoding = "utf-8";
    const auto skip = body.find("skip_rows");
    options.skip_rows = skip == body.end() ? 0 : skip_rows_of(*skip, file);
    options.konto_fixed = util::strip(text_member(body, "konto_fixed", "Konto"));
    return options;
}

// The preview file a request names; only the user's own folder is ever looked into.
fs::path requested_preview(RequestContext& context, const ordered_json& body, const char* missing_text) {
    const auto name = body.find("tmp_file");
    if (name == body.end() || !name->is_string()) throw ValidationError(importing::INVALID_PREVIEW_PATH);
    return importing::existing_preview(importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id), name->get<std::string>(),
                                       missing_text);
}

// Where the wizard's rows come from, for the import history: the name the user's file had
// (the page sends it as "datei"; the preview's own name says nothing) and, while the preview is
// there, its size and digest.
services::BatchOrigin wizard_origin(RequestContext& context, const ordered_json& body, services::BatchKind kind) {
    constexpr std::size_t MAX_NAME_BYTES = 255;
    std::string name = util::shorten_file_name(util::upload_basename(text_member(body, "datei", "Dateiname")), MAX_NAME_BYTES);
    if (name.empty()) name = "Import-Assistent";
    services::BatchOrigin origin{kind, context.user->user_id, {name, "Import-Assistent", 0, ""}, std::nullopt};
    const auto preview = body.find("tmp_file");
    if (preview != body.end() && preview->is_string() && importing::is_preview_name(preview->get<std::string>())) {
        const fs::path file = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id) / preview->get<std::string>();
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(file, ec))) origin.file = services::describe_file(file, name, "Import-Assistent");
    }
    return origin;
}

// The file read by the assignment; what the user can mend is a 400 with the reason.
importing::MappedReadResult read_mapped(const fs::path& file, const importing::FieldMapping& mapping, const importing::MappedReadOptions& options) {
    // Failures of reading are answered as parse failures (with the wizard's own statuses).
    try {
        importing::MappedReadResult result = importing::parse_with_mapping(file, mapping, options);
        if (result.error) throw WizardFailure(500, *result.error);
        return result;
    } catch (const WizardFailure&) {
        throw;
    } catch (const UserError& e) {
        throw WizardFailure(400, fmt::format("Parse-Fehler: {}", e.what()));
    } catch (const std::exception& e) {
        base::app_logger()->error("Import-Assistent: Parse-Fehler {}: {}", file.filename().string(), e.what());
        throw WizardFailure(500, fmt::format("Parse-Fehler: {}", INTERNAL));
    }
}

ordered_json mapping_json(const importing::FieldMapping& mapping) {
    ordered_json record = ordered_json::object();
    for (const auto& [field, column] : mapping) record[field] = column;
    return record;
}

// ---- handlers -----------------------------------------------------------------------------

void wizard_page(RequestContext& context, Response& response) {
    const json view{{"title", "Import-Assistent"},
                    {"db_fields_json", importing::db_fields_json().dump()},
                    {"update_fields_json", importing::update_fields_json().dump()}};
    response.html(web::render_page(context, "upload_wizard.html", view));
}

void upload_preview(RequestContext& context, Response& response) {
    context.require_write();
    const web::UploadedFile* upload = web::form_file(context.request, "csv_file");
    if (upload == nullptr || upload->filename.empty()) throw ValidationError("Keine Datei");
    const std::string extension = util::to_lower(fs::path(util::secure_filename(upload->filename)).extension().string());
    if (extension != ".csv" && extension != ".xlsx") throw ValidationError("Nur CSV und XLSX erlaubt");

    const fs::path folder = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id);
    const std::string name = importing::new_preview_name(extension);
    const fs::path file = folder / name;
    // A preview that cannot be stored is the wizard's own failure; a full disk or a read-only
    // folder is named.
    try {
        fs::create_directories(folder);
        importing::remove_stale_previews(folder);
        upload->move_to(file);
    } catch (const std::exception& e) {
        base::app_logger()->error("Import-Assistent: Speicherfehler: {}", e.what());
        throw storage_failure("Speicherfehler", e);
    }
    const std::string format = importing::detect_format(file);
    const importing::SniffResult sniffed = importing::sniff_file(file);
    if (sniffed.error) {
        std::error_code ec;
        fs::remove(file, ec);
        throw ValidationError(*sniffed.error);
    }
    const ordered_json answer{
        {"tmp_file", name},
        {"columns", sniffed.columns},
        {"sample_rows", sniffed.sample_rows},
        {"detected_format", format},
        {"suggested_mapping", mapping_json(importing::suggest_mapping(format, sniffed.columns))},
        {"sniff_info",
         {{"delimiter", sniffed.delimiter ? ordered_json(*sniffed.delimiter) : ordered_json(nullptr)},
          {"encoding", sniffed.encoding ? ordered_json(*sniffed.encoding) : ordered_json(nullptr)},
          {"skip_rows", sniffed.skip_rows},
          {"file_type", sniffed.file_type}}},
        {"layouts", importing::all_layouts(context.ledger.paths.layouts_file())},
        {"db_fields", importing::db_fields_json()},
    };
    response.json(answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// Starting over: the user's own preview file goes at once instead of after a day.
void discard_preview(RequestContext& context, Response& response) {
    context.require_write();
    const fs::path folder = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id);
    const fs::path file = importing::existing_preview(folder, web::path_text(context.request, 1), FILE_GONE_SHORT);
    std::error_code ec;
    web::json_answer(response, json{{"deleted", fs::remove(file, ec)}});
}

void upload_execute(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    const ordered_json body = body_record(context.request);
    const fs::path file = requested_preview(context, body, FILE_GONE);
    const importing::FieldMapping mapping = read_mapping(body);
    if (importing::mapped_column(mapping, "datum").empty()) throw ValidationError("Datum-Spalte muss zugeordnet sein");
    const importing::MappedReadOptions options = read_options(body, file);
    log->info("Import-Assistent: {}, {} Mappings", file.filename().string(), mapping.size());

    const importing::MappedReadResult read = read_mapped(file, mapping, options);
    const services::BatchOrigin origin = wizard_origin(context, body, services::BatchKind::wizard);
    importing::WizardImportCounts counts;
    // A refused write is the wizard's own failure, named by what the storage said.
    try {
        counts = importing::import_wizard_rows(context.ledger, context.db(), context.owner(), context.ref_owner(), read.transactions, origin);
    } catch (const std::exception& e) {
        log->error("Import-Assistent: Datenbankfehler: {}", e.what());
        throw storage_failure("Datenbankfehler", e);
    }
    std::error_code ec;
    fs::remove(file, ec);
    log->info("Import-Assistent: {} importiert, {} Duplikate, {} Fehler", counts.imported, counts.skipped, counts.errors);

    ordered_json saved = nullptr;
    const std::string layout_name = util::strip(text_member(body, "layout_name", "Layout-Name"));
    if (flag_member(body, "save_layout") && !layout_name.empty()) {
        saved = importing::save_custom_layout(context.ledger.paths.layouts_file(),
                                              ordered_json{{"name", layout_name},
                                                           {"delimiter", options.delimiter},
                                                           {"encoding", options.encoding},
                                                           {"skip_rows", options.skip_rows},
                                                           {"mapping", mapping_json(mapping)}});
    }
    response.json(ordered_json{{"imported", counts.imported},
                               {"skipped", counts.skipped},
                               {"errors", counts.errors},
                               {"categorised", counts.categorised},
                               {"total_parsed", read.total},
                               {"layout_saved", saved}}
                      .dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void upload_diff(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const fs::path file = requested_preview(context, body, FILE_GONE_SHORT);
    std::vector<std::string> fields;
    const auto requested = body.find("update_fields");
    if (requested != body.end() && !requested->is_null()) {
        if (!requested->is_array()) throw ValidationError("„update_fields“ muss eine Liste von Feldnamen sein.");
        for (const auto& name : *requested) {
            if (name.is_string() && importing::is_update_field(name.get<std::string>())) fields.push_back(name.get<std::string>());
        }
    }
    if (fields.empty()) throw ValidationError("Mindestens ein Feld auswählen");
    const std::string match_by = text_member(body, "match_by", "Abgleich");
    const importing::FieldMapping mapping = read_mapping(body);
    const importing::MappedReadOptions options = read_options(body, file);
    const importing::MappedReadResult read = read_mapped(file, mapping, options);
    const ordered_json answer = importing::diff_transactions(context.db(), context.owner(), read.transactions, fields,
                                                             match_by.empty() ? "hash_or_content" : match_by);
    response.json(answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

constexpr const char* UPDATES_SHAPE =
    "Ungültige Updates: erwartet wird eine Liste von {\"buchung_id\": Zahl, \"fields\": {Feld: neuer Wert}}.";

std::vector<importing::BookingUpdate> read_updates(const ordered_json& body) {
    const auto list = body.find("updates");
    if (list == body.end() || list->is_null() || (list->is_array() && list->empty())) throw ValidationError("Keine Updates übergeben");
    if (!list->is_array()) throw ValidationError(UPDATES_SHAPE);
    std::vector<importing::BookingUpdate> updates;
    for (const auto& entry : *list) {
        if (!entry.is_object()) throw ValidationError(UPDATES_SHAPE);
        importing::BookingUpdate update;
        const auto id = entry.find("buchung_id");
        if (id != entry.end() && id->is_number_integer()) {
            update.buchung_id = id->get<std::int64_t>();
        } else if (id != entry.end() && id->is_string() && !id->get<std::string>().empty()) {
            const std::string text = id->get<std::string>();
            if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) throw ValidationError(UPDATES_SHAPE);
            update.buchung_id = std::stoll(text);
        } else if (id != entry.end() && !id->is_null() && !id->is_string()) {
            throw ValidationError(UPDATES_SHAPE);
        }
        const auto fields = entry.find("fields");
        if (fields != entry.end() && !fields->is_null()) {
            if (!fields->is_object()) throw ValidationError(UPDATES_SHAPE);
            for (const auto& [name, value] : fields->items()) {
                if (!value.is_string()) throw ValidationError(UPDATES_SHAPE);
                update.fields.emplace_back(name, value.get<std::string>());
            }
        }
        updates.push_back(std::move(update));
    }
    return updates;
}

void upload_update(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const std::vector<importing::BookingUpdate> updates = read_updates(body);
    services::BatchOrigin origin = wizard_origin(context, body, services::BatchKind::wizard_update);
    // The page sends a long list in parts; the later parts name the batch of the first.
    const auto continued = body.find("import_id");
    if (continued != body.end() && !continued->is_null()) {
        if (!continued->is_number_integer()) throw ValidationError("„import_id“ muss eine Zahl sein.");
        origin.continues = continued->get<std::int64_t>();
    }
    const importing::UpdateCounts counts = importing::apply_updates(context.db(), context.owner(), updates, &origin);
    base::app_logger()->info("Update-Import: {} geändert, {} Fehler", counts.updated, counts.errors);
    web::json_answer(response, json{{"updated", counts.updated}, {"errors", counts.errors}, {"import_id", counts.batch}});
}

void get_layouts(RequestContext& context, Response& response) {
    response.json(ordered_json{{"layouts", importing::all_layouts(context.ledger.paths.layouts_file())}}.dump(-1, ' ', false,
                                                                                                              ordered_json::error_handler_t::replace));
}

// What a stored layout must look like, so that the wizard can always use it again.
void check_layout_shape(const ordered_json& layout) {
    const auto mapping = layout.find("mapping");
    if (mapping != layout.end()) mapping_of(*mapping);
    const auto skip = layout.find("skip_rows");
    if (skip != layout.end() && !skip->is_null() && !(skip->is_number_integer() && skip->get<std::int64_t>() >= 0) &&
        !(skip->is_string() && skip->get<std::string>() == "auto")) {
        throw ValidationError(SKIP_ROWS_SHAPE);
    }
    for (const char* key : {"delimiter", "encoding"}) {
        const auto value = layout.find(key);
        if (value != layout.end() && !value->is_null() && !value->is_string()) throw ValidationError(fmt::format("„{}“ muss ein Text sein.", key));
    }
}

void create_layout(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const auto name = body.find("name");
    if (name == body.end() || !name->is_string() || util::strip(name->get<std::string>()).empty()) throw ValidationError("Name erforderlich");
    check_layout_shape(body);
    const ordered_json stored = importing::save_custom_layout(context.ledger.paths.layouts_file(), body);
    response.json(ordered_json{{"layout", stored}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void delete_layout(RequestContext& context, Response& response) {
    context.require_write();
    const std::string id = web::path_text(context.request, 1);
    if (!util::starts_with(id, "custom_")) throw ValidationError("Nur eigene Layouts löschbar");
    web::json_answer(response, json{{"deleted", importing::delete_custom_layout(context.ledger.paths.layouts_file(), id)}});
}

void export_layout(RequestContext& context, Response& response) {
    const auto layout = importing::find_layout(context.ledger.paths.layouts_file(), web::path_text(context.request, 1));
    if (!layout) throw WizardFailure(404, "Layout nicht gefunden");
    response.json(importing::exported_layout(*layout).dump(2, ' ', false, ordered_json::error_handler_t::replace));
    response.content_type = "application/json";
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", importing::layout_file_name(*layout)));
}

void import_layout_file(RequestContext& context, Response& response) {
    context.require_write();
    const web::UploadedFile* upload = web::form_file(context.request, "layout_file");
    if (upload == nullptr || upload->filename.empty()) throw ValidationError("Keine Datei");
    const std::string content = upload->read();
    if (util::utf8_drop_invalid(content) != content) throw ValidationError("Ungültiges JSON");
    web::require_json_depth(content);
    ordered_json layout = util::parse_json_bounded<ordered_json>(content);
    if (layout.is_discarded()) throw ValidationError("Ungültiges JSON");
    const auto has_text = [&](const char* key) {
        const auto found = layout.find(key);
        return found != layout.end() && found->is_string() && !util::strip(found->get<std::string>()).empty();
    };
    const auto mapping = layout.is_object() ? layout.find("mapping") : layout.end();
    if (!layout.is_object() || !has_text("name") || mapping == layout.end() || !mapping->is_object() || mapping->empty()) {
        throw ValidationError("Fehlende Felder: name, mapping");
    }
    check_layout_shape(layout);
    const ordered_json stored = importing::save_custom_layout(context.ledger.paths.layouts_file(), std::move(layout));
    response.json(ordered_json{{"layout", stored}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace

web::RouteGroup wizard_routes() {
    web::RouteGroup group("wizard");
    // The wizard's routes answer JSON whatever the client asks for.
    const web::FailureAnswer json_answer = web::json_failure("Import-Assistent");
    const web::RouteChecks reading{.on_failure = json_answer};
    const web::RouteChecks changing{.csrf_protect = true, .on_failure = json_answer};
    const web::RouteChecks file_upload{.csrf_protect = true, .max_body = web::UPLOAD_BODY_LIMIT, .on_failure = json_answer};
    group.get("/upload/wizard", wizard_page);
    group.post("/upload/preview", upload_preview, file_upload);
    group.del("/upload/preview/([^/]+)", discard_preview, changing);
    group.post("/upload/execute", upload_execute, changing);
    group.post("/upload/diff", upload_diff, changing);
    group.post("/upload/update", upload_update, changing);
    group.get("/upload/layouts", get_layouts, reading);
    group.post("/upload/layouts", create_layout, changing);
    group.post("/upload/layouts/import_file", import_layout_file, changing);
    group.del("/upload/layouts/([^/]+)", delete_layout, changing);
    group.get("/upload/layouts/([^/]+)/export", export_layout, reading);
    return group;
}

}  // namespace zentavo::routes
