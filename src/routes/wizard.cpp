// The import wizard (preview, execute, compare and update) and the import layouts.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "base/logging.h"
#include "importing/bank_formats.h"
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

// The long text asks for a new upload and is used by the check and the import; discarding and
// comparing use the short one.
constexpr const char* FILE_GONE = "Datei nicht mehr verfügbar — bitte erneut hochladen";
constexpr const char* FILE_GONE_SHORT = "Datei nicht mehr verfügbar";
// Stands in for the exception's own text in answers; that text goes to the log.
constexpr const char* INTERNAL = "interner Fehler, Einzelheiten stehen im Protokoll";

// The wizard answers its own failures with a status of their own (StatusError); what the user
// can mend is a 400, missing rights stay with the error boundary.
using WizardFailure = web::StatusError;

// "<what>: <reason>": the storage's condition (507, 503) when that is why, else the generic text (500).
WizardFailure storage_failure(const char* what, const std::exception& failure) {
    if (const auto condition = storage_condition(failure)) return WizardFailure(web::storage_status(*condition), fmt::format("{}: {}", what, storage_text(*condition)));
    return WizardFailure(500, fmt::format("{}: {}", what, INTERNAL));
}

// Runs a step that writes (the preview file, the ledger's rows); its failure is the wizard's own
// answer, named by what the storage said ("<what>: …"), after a log line.
template <class Step>
void writing_step(const char* what, Step&& step) {
    // Catches any std::exception of the step and answers it as a storage failure, with 500 unless
    // the storage's condition gives another status. Input must therefore be checked before the
    // step: a complaint about it raised inside would no longer reach the user as such.
    try {
        step();
    } catch (const std::exception& e) {
        base::app_logger()->error("Import-Assistent: {}: {}", what, e.what());
        throw storage_failure(what, e);
    }
}

// ---- reading the JSON body ----------------------------------------------------------------

// A body that is not a JSON record counts as an empty one.
ordered_json body_record(const web::Request& request) { return web::ordered_json_body(request); }

// Missing and null both give "", which the callers treat as not set. A number comes back as its
// JSON text, so an account sent as 12345 works like "12345". Other types are refused, and `what`
// is the name the user reads in the message.
std::string text_member(const ordered_json& body, const char* key, const char* what) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) return found->dump();
    throw ValidationError(fmt::format("„{}“ muss ein Text sein.", what));
}

// Does not complain about odd values: what is not true, "true", "1" or an integer other than 0
// counts as not set. The texts are compared exactly, so "True" is false.
bool flag_member(const ordered_json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_string()) return found->get<std::string>() == "true" || found->get<std::string>() == "1";
    return found->is_number_integer() && found->get<std::int64_t>() != 0;
}

constexpr const char* MAPPING_SHAPE = "Ungültige Zuordnung: „mapping“ muss jedem Feld einen Spaltennamen (Text) zuordnen.";

// Keeps the order of the JSON record. A null column means the field is not assigned and is left
// out, while an empty text is kept, which is why the callers ask mapped_column whether the date
// has a column. check_layout_shape runs this too, only for its errors.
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

// No mapping and an empty one are the same to the callers: preview_answer then takes its own
// suggestion, while upload_execute refuses for want of a date column.
importing::FieldMapping read_mapping(const ordered_json& body) {
    const auto found = body.find("mapping");
    return found == body.end() ? importing::FieldMapping{} : mapping_of(*found);
}

constexpr const char* SKIP_ROWS_SHAPE = "„Zeilen überspringen“ muss eine ganze Zahl ab 0 sein (oder „auto“ für die erkannte Kopfzeile).";

// Lines before the header: a whole number, or "auto" (a layout's word for the header line the
// look into the file finds, which the preview showed).
std::int64_t skip_rows_of(const ordered_json& value, const fs::path& file) {
    // Null and, further down, an empty text both mean that no line is skipped.
    if (value.is_null()) return 0;
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0) throw ValidationError(SKIP_ROWS_SHAPE);
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Some clients write whole numbers with a decimal point: 3.0 counts as 3, while 2.5
        // differs from its whole part and is refused.
        if (number < 0 || number != static_cast<double>(static_cast<std::int64_t>(number))) throw ValidationError(SKIP_ROWS_SHAPE);
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_string()) throw ValidationError(SKIP_ROWS_SHAPE);
    const std::string text = util::strip(value.get<std::string>());
    if (text.empty()) return 0;
    if (util::to_lower(text) == "auto") {
        // The word costs a look into the file, made with no options, so the other choices of the
        // request do not influence the header line found. A file the look cannot read is reported
        // with the look's own reason.
        const importing::SniffResult sniffed = importing::sniff_file(file);
        if (sniffed.error) throw ValidationError(*sniffed.error);
        return sniffed.skip_rows;
    }
    // At most nine digits keeps std::stoll from overflowing, and allowing digits only also refuses
    // signs, so "-1" fails here as the number -1 does above.
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) throw ValidationError(SKIP_ROWS_SHAPE);
    return std::stoll(text);
}

// "automatisch" (or nothing) leaves a reading choice to the look into the file.
bool is_automatic(std::string_view text) {
    // Trimmed and in lower case before the comparison, so " Auto " counts as well.
    const std::string word = util::to_lower(util::strip(text));
    return word.empty() || word == "auto" || word == "automatisch";
}

// Whatever is left automatic keeps the default of CellReading. The preview and the import both
// read their cells through this, so the same choices give the same amounts and dates in both.
importing::CellReading cell_reading_of(const ordered_json& body) {
    importing::CellReading cells;
    const std::string pattern = text_member(body, "date_format", "Datumsformat");
    if (!is_automatic(pattern)) {
        const auto format = importing::date_pattern_format(pattern);
        if (!format) {
            // The pattern is repeated in the message so the user recognises it, cut to 40
            // characters because the request may send a text of any length.
            throw ValidationError(fmt::format("Unbekanntes Datumsformat „{}“. Bitte Tag, Monat und Jahr angeben, z. B. TT.MM.JJJJ oder JJJJ/MM/TT.",
                                              util::first_chars(pattern, 40)));
        }
        cells.date_format = *format;
    }
    const std::string mark = util::strip(text_member(body, "decimal_mark", "Dezimalzeichen"));
    // The two marks are tested before the automatic case; what is neither a mark nor automatic is
    // refused, because a wrong guess would change amounts: "1.234" is a thousand and more or
    // barely over one.
    if (mark == "," || mark == ".") {
        cells.decimal_mark = mark.front();
    } else if (!is_automatic(mark)) {
        throw ValidationError("Das Dezimalzeichen ist „,“ oder „.“ (oder automatisch).");
    }
    return cells;
}

// Delimiter, encoding and header line as the user set them; nullopt where the look decides.
importing::SniffOptions sniff_options_of(const ordered_json& body, const fs::path& file) {
    importing::SniffOptions options;
    const std::string delimiter = text_member(body, "delimiter", "Trennzeichen");
    if (!is_automatic(delimiter)) {
        // A tab is hard to type into a form, so the two characters \t and the word "tab" stand for
        // it.
        const std::string given = delimiter == "\\t" || util::to_lower(delimiter) == "tab" ? "\t" : delimiter;
        // Counts bytes, not characters: a delimiter outside ASCII takes two or more bytes in UTF-8
        // and is refused.
        if (given.size() != 1) throw ValidationError("Das Trennzeichen muss genau ein Zeichen sein (z. B. ; oder ,).");
        options.delimiter = given.front();
    }
    const std::string encoding = text_member(body, "encoding", "Kodierung");
    if (!is_automatic(encoding)) options.encoding = util::strip(encoding);
    const auto skip = body.find("skip_rows");
    // Automatic words are sorted out before skip_rows_of, which would read "" as 0 and look into
    // the file for "auto". Here both must stay unset, so that the one look by the caller finds the
    // header line itself.
    if (skip != body.end() && !skip->is_null() && !(skip->is_string() && is_automatic(skip->get<std::string>()))) {
        options.skip_rows = skip_rows_of(*skip, file);
    }
    return options;
}

// The reading for an import or a comparison. Unlike in sniff_options_of, an empty choice is not
// left to the look but becomes a fixed default: comma, UTF-8 and no skipped lines. Only "auto"
// asks the file. With delimiter "auto" and no encoding, the delimiter comes from the file and the
// encoding is "utf-8".
importing::MappedReadOptions read_options(const ordered_json& body, const fs::path& file) {
    importing::MappedReadOptions options;
    options.delimiter = text_member(body, "delimiter", "Trennzeichen");
    options.encoding = util::strip(text_member(body, "encoding", "Kodierung"));
    // A choice left automatic is what the look into the file finds, as the preview showed it.
    if (util::to_lower(options.delimiter) == "auto" || util::to_lower(options.encoding) == "auto") {
        // One look serves both choices, and it gets the settings the user did fix, since an
        // encoding or header line set by hand can change which delimiter is found. The fallbacks
        // cover a look that names none.
        const importing::SniffResult sniffed = importing::sniff_file(file, sniff_options_of(body, file));
        if (util::to_lower(options.delimiter) == "auto") options.delimiter = sniffed.delimiter.value_or(",");
        if (util::to_lower(options.encoding) == "auto") options.encoding = sniffed.encoding.value_or("utf-8");
    }
    if (options.delimiter.empty()) options.delimiter = ",";
    if (options.delimiter == "\\t") options.delimiter = "\t";
    if (options.encoding.empty()) options.encoding = "utf-8";
    const auto skip = body.find("skip_rows");
    // A missing entry is 0 without a look; "auto" makes skip_rows_of look into the file again.
    options.skip_rows = skip == body.end() ? 0 : skip_rows_of(*skip, file);
    options.konto_fixed = util::strip(text_member(body, "konto_fixed", "Konto"));
    options.cells = cell_reading_of(body);
    return options;
}

// The preview file a request names; only the user's own folder is ever looked into.
fs::path requested_preview(RequestContext& context, const ordered_json& body, const char* missing_text) {
    const auto name = body.find("tmp_file");
    // find on a record without the entry gives the end, so a missing name and one that is not a
    // text get the same answer.
    if (name == body.end() || !name->is_string()) throw ValidationError(importing::INVALID_PREVIEW_PATH);
    // The folder comes from the signed-in user's id and the request adds the name alone;
    // existing_preview gets `missing_text` so that each caller can word its own answer.
    return importing::existing_preview(importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id), name->get<std::string>(),
                                       missing_text);
}

// Where the wizard's rows come from, for the import history: the name the user's file had
// (the page sends it as "datei"; the preview's own name says nothing) and, while the preview is
// there, its size and digest.
services::BatchOrigin wizard_origin(RequestContext& context, const ordered_json& body, services::BatchKind kind) {
    constexpr std::size_t MAX_NAME_BYTES = 255;
    // Any folders the browser sent are cut off and the name is shortened to 255 bytes, as it is
    // recorded in the import history.
    std::string name = util::shorten_file_name(util::upload_basename(text_member(body, "datei", "Dateiname")), MAX_NAME_BYTES);
    if (name.empty()) name = "Import-Assistent";
    // Size 0 and an empty digest stand until the preview file is described below. They remain when
    // it is no longer there, which is no error.
    services::BatchOrigin origin{kind, context.user->user_id, {name, "Import-Assistent", 0, ""}, std::nullopt};
    const auto preview = body.find("tmp_file");
    // The name comes from the request, so its form is checked before it becomes part of a path. A
    // name of another form does not fail the request; the origin just stays without size and
    // digest.
    if (preview != body.end() && preview->is_string() && importing::is_preview_name(preview->get<std::string>())) {
        const fs::path file = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id) / preview->get<std::string>();
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link does not count as a regular file.
        // With the error code a missing file gives false here and throws nothing.
        if (fs::is_regular_file(fs::symlink_status(file, ec))) origin.file = services::describe_file(file, name, "Import-Assistent");
    }
    return origin;
}

// The file read by the assignment; what the user can mend is a 400 with the reason.
importing::MappedReadResult read_mapped(RequestContext& context, const fs::path& file, const importing::FieldMapping& mapping,
                                        const importing::MappedReadOptions& options) {
    // Failures of reading are answered as parse failures (with the wizard's own statuses).
    try {
        importing::MappedReadResult result = importing::read_wizard_file(context.ledger, file, mapping, options);
        // An error the reader reports in its result becomes an exception, so the callers have one
        // way of failing to handle and can rely on the rows when this returns.
        if (result.error) throw WizardFailure(500, *result.error);
        return result;
    } catch (const WizardFailure&) {
        // Goes out unchanged, as its status and text are already final; it must not get a second
        // "Parse-Fehler" around it.
        throw;
    } catch (const UserError& e) {
        throw WizardFailure(400, fmt::format("Parse-Fehler: {}", e.what()));
    } catch (const std::exception& e) {
        // The details and the file's name go to the log, while the user gets the general text.
        base::app_logger()->error("Import-Assistent: Parse-Fehler {}: {}", file.filename().string(), e.what());
        throw WizardFailure(500, fmt::format("Parse-Fehler: {}", INTERNAL));
    }
}

// The reverse of mapping_of. A record holds a field once, so if a field occurs twice the later
// column wins.
ordered_json mapping_json(const importing::FieldMapping& mapping) {
    ordered_json record = ordered_json::object();
    for (const auto& [field, column] : mapping) record[field] = column;
    return record;
}

// ---- handlers -----------------------------------------------------------------------------

void wizard_page(RequestContext& context, Response& response) {
    // A file the upload could not read waits as a preview file; the page opens it at once.
    const std::string waiting = web::query_text(context.request, "vorschau").value_or("");
    // The lists are dumped to text here because the template puts them into the page as JSON. A
    // "vorschau" that does not have the form of a preview name becomes "", and the page then opens
    // without a file.
    const json view{{"title", "Import-Assistent"},
                    {"db_fields_json", importing::db_fields_json().dump()},
                    {"update_fields_json", importing::update_fields_json().dump()},
                    {"date_patterns_json", json(std::vector<std::string>(importing::DATE_PATTERNS.begin(), importing::DATE_PATTERNS.end())).dump()},
                    {"vorschau", importing::is_preview_name(waiting) ? waiting : ""}};
    response.html(web::render_page(context, "upload_wizard.html", view));
}

// Cell texts and raw lines can contain bytes that are not valid UTF-8, on which dump throws by
// default. The replace handler writes a substitution character instead, so one bad cell does not
// cost the whole answer.
std::string dumped(const ordered_json& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Limits the list sent to the page; the count beside it stays complete. With 620 probable
// duplicates, 500 are listed and 620 are reported.
constexpr std::size_t PROBABLE_LISTED = 500;

// What importing the file with this assignment would do: the rows it would leave out and why,
// those the owner has, and the probable duplicates to tick.
ordered_json import_check(RequestContext& context, const fs::path& file, const importing::FieldMapping& mapping, const importing::MappedReadOptions& options) {
    // Without a date column the file is not read at all. The answer then holds only "fehler", so
    // the page must test for that before it uses the counts.
    if (importing::mapped_column(mapping, "datum").empty()) return ordered_json{{"fehler", "Bitte die Spalte mit dem Datum zuordnen."}};
    importing::MappedReadResult read;
    // A reading failure is part of the check (its text beside the preview that still stands),
    // not the answer of the request: its own catch.
    try {
        read = read_mapped(context, file, mapping, options);
    } catch (const WizardFailure& e) {
        return ordered_json{{"fehler", e.what()}};
    }
    // Works on the rows that were read; those the reader dropped are reported from its own result
    // below and are not in these counts.
    const importing::WizardCheck check = importing::check_transactions(context.db(), context.owner(), read.transactions);
    ordered_json dropped = ordered_json::array();
    for (const importing::DroppedRow& row : read.dropped) dropped.push_back({{"zeile", row.row}, {"grund", row.reason}, {"inhalt", row.text}});
    ordered_json reasons = ordered_json::array();
    for (const auto& [reason, count] : read.dropped_by_reason) reasons.push_back({{"grund", reason}, {"anzahl", count}});
    ordered_json probable = ordered_json::array();
    for (const importing::ProbableDuplicate& p : check.probable) {
        if (probable.size() >= PROBABLE_LISTED) break;
        // The index is the row's position among the transactions read. The page sends it back in
        // "duplikate_importieren", so it fits only while the import reads the same file with the
        // same assignment and settings as this check.
        const importing::ParsedTransaction& t = read.transactions[p.index];
        // Income counts as positive and expenses as negative. Rounding to cents removes what
        // binary fractions leave behind: 0.3 - 0.1 gives 0.19999999999999998 and is sent as 0.2.
        probable.push_back({{"nr", p.index},
                            {"datum", util::format_date(t.datum)},
                            {"betrag", std::round((t.haben - t.soll) * 100.0) / 100.0},
                            {"beschreibung", t.beschreibung},
                            {"vorhanden", p.stored_beschreibung}});
    }
    // Null when no bank reader fits the file and the assignment; "leser" is then null as well.
    const importing::BankFormat* reader = importing::bank_reader_for(file, mapping);
    return ordered_json{{"lesbar", read.total},
                        {"importierbar", check.fresh},
                        {"vorhanden", check.known},
                        {"verworfen_anzahl", read.dropped_count},
                        {"verworfen", std::move(dropped)},
                        {"gruende", std::move(reasons)},
                        {"wahrscheinliche_duplikate_anzahl", check.probable.size()},
                        {"wahrscheinliche_duplikate", std::move(probable)},
                        {"leser", reader != nullptr ? ordered_json(reader->label) : ordered_json(nullptr)}};
}

// The preview of a stored preview file under the reading the user set: the table found (or the
// raw lines where none was), the proposed assignment, and what an import would do.
ordered_json preview_answer(RequestContext& context, const fs::path& file, const std::string& name, const ordered_json& body, const importing::SniffResult& sniffed) {
    // The suggestion is always sent, even if the user already has an assignment, so the page can
    // offer both.
    const std::string format = importing::detect_format(file);
    const importing::FieldMapping suggested = importing::suggest_mapping(format, sniffed.columns);
    ordered_json info{{"delimiter", sniffed.delimiter ? ordered_json(*sniffed.delimiter) : ordered_json(nullptr)},
                      {"encoding", sniffed.encoding ? ordered_json(*sniffed.encoding) : ordered_json(nullptr)},
                      {"skip_rows", sniffed.skip_rows},
                      {"file_type", sniffed.file_type}};
    ordered_json check = nullptr;
    // Without a table there are no columns to assign, so the check stays null and the raw lines
    // are what the page can show.
    if (!sniffed.error) {
        importing::FieldMapping mapping = read_mapping(body);
        // On the first preview the body is empty; the suggestion then takes the assignment's
        // place, so the user sees at once what an import would do.
        if (mapping.empty()) mapping = suggested;
        importing::MappedReadOptions options;
        // Takes over what the look found and does not read the body again through read_options:
        // the user's settings already went into that look, and the check has to fit the columns
        // shown next to it.
        options.delimiter = sniffed.delimiter.value_or(",");
        options.encoding = sniffed.encoding.value_or("utf-8");
        options.skip_rows = sniffed.skip_rows;
        options.konto_fixed = util::strip(text_member(body, "konto_fixed", "Konto"));
        options.cells = cell_reading_of(body);
        check = import_check(context, file, mapping, options);
    }
    return ordered_json{
        {"tmp_file", name},
        {"columns", sniffed.columns},
        {"sample_rows", sniffed.sample_rows},
        {"detected_format", format},
        {"suggested_mapping", mapping_json(suggested)},
        {"sniff_info", std::move(info)},
        {"layouts", importing::all_layouts(context.ledger.paths.layouts_file())},
        {"db_fields", importing::db_fields_json()},
        {"raw_lines", sniffed.raw_lines},
        {"table_error", sniffed.error ? ordered_json(*sniffed.error) : ordered_json(nullptr)},
        {"pruefung", std::move(check)},
    };
}

void upload_preview(RequestContext& context, Response& response) {
    context.require_write();
    const web::UploadedFile* upload = web::form_file(context.request, "csv_file");
    if (upload == nullptr || upload->filename.empty()) throw ValidationError("Keine Datei");
    // Only the ending of the uploaded name matters from here on, in lower case so that
    // "UMSATZ.CSV" passes.
    const std::string extension = util::to_lower(fs::path(util::secure_filename(upload->filename)).extension().string());
    if (extension != ".csv" && extension != ".xlsx") throw ValidationError("Nur CSV und XLSX erlaubt");

    const fs::path folder = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id);
    // The file is stored under a generated name. The page gets it back as "tmp_file" and names the
    // preview by it in later requests.
    const std::string name = importing::new_preview_name(extension);
    const fs::path file = folder / name;
    // A preview that cannot be stored is the wizard's own failure; a full disk or a read-only
    // folder is named.
    writing_step("Speicherfehler", [&] {
        // The order matters: the folder has to exist before old previews can be cleared from it
        // and the new file moved in. Clearing first also frees space for the new file.
        fs::create_directories(folder);
        importing::remove_stale_previews(folder);
        upload->move_to(file);
    });
    const importing::SniffResult sniffed = importing::sniff_file(file);
    // A text without a table found in it stays: its first lines and the reading controls are
    // how the user finds it. What has no lines to show is no table at all.
    if (sniffed.error && sniffed.raw_lines.empty()) {
        // The deletion takes an error code so that a failure to delete cannot replace the reason
        // the user is to read.
        std::error_code ec;
        fs::remove(file, ec);
        throw ValidationError(*sniffed.error);
    }
    // The empty record stands for no settings at all: everything is automatic and the assignment
    // is the suggested one.
    response.json(dumped(preview_answer(context, file, name, ordered_json::object(), sniffed)));
}

// The preview again under the reading the user set (delimiter, encoding, header line, decimal
// mark, date format) and, with an assignment, what its import would do.
void preview_sniff(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const std::string name = web::path_text(context.request, 1);
    const fs::path file = importing::existing_preview(importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id), name, FILE_GONE);
    const importing::SniffResult sniffed = importing::sniff_file(file, sniff_options_of(body, file));
    // Unlike after the upload, the file stays: it could be the chosen delimiter, encoding or
    // header line that does not fit, and the user can try another.
    if (sniffed.error && sniffed.raw_lines.empty()) throw ValidationError(*sniffed.error);
    response.json(dumped(preview_answer(context, file, name, body, sniffed)));
}

// Starting over: the user's own preview file goes at once instead of after a day.
void discard_preview(RequestContext& context, Response& response) {
    context.require_write();
    const fs::path folder = importing::preview_dir(context.ledger.paths.import_dir(), context.user->user_id);
    const fs::path file = importing::existing_preview(folder, web::path_text(context.request, 1), FILE_GONE_SHORT);
    std::error_code ec;
    // With the error code a failed deletion does not throw; "deleted" is then false, as it is when
    // the file vanished in the meantime.
    web::json_answer(response, json{{"deleted", fs::remove(file, ec)}});
}

// Checks the request, reads the file, writes the rows, and only then deletes the preview and keeps
// the layout. A failure up to and including the writing leaves the preview file in place, so the
// user can correct the settings and try again.
void upload_execute(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    const ordered_json body = body_record(context.request);
    const fs::path file = requested_preview(context, body, FILE_GONE);
    const importing::FieldMapping mapping = read_mapping(body);
    // Tested before the options are read, as those can already cost a look into the file.
    if (importing::mapped_column(mapping, "datum").empty()) throw ValidationError("Datum-Spalte muss zugeordnet sein");
    const importing::MappedReadOptions options = read_options(body, file);
    log->info("Import-Assistent: {}, {} Mappings", file.filename().string(), mapping.size());

    const importing::MappedReadResult read = read_mapped(context, file, mapping, options);
    // The probable duplicates the user ticked in the check shown before the import.
    std::set<std::size_t> ticked;
    if (const auto chosen = body.find("duplikate_importieren"); chosen != body.end() && chosen->is_array()) {
        for (const auto& nr : *chosen) {
            // Entries that are not whole numbers from 0 up are passed over: [2, -1, "3"] ticks
            // only row 2. The set also takes care of an index sent twice.
            if (nr.is_number_unsigned()) ticked.insert(nr.get<std::size_t>());
        }
    }
    // Must be built while the preview still exists, because its size and digest are taken from the
    // file that is deleted below.
    const services::BatchOrigin origin = wizard_origin(context, body, services::BatchKind::wizard);
    importing::WizardImportCounts counts;
    // The ticked indexes refer to read.transactions, so exactly that list has to be passed on,
    // unsorted and unfiltered.
    writing_step("Datenbankfehler", [&] {
        counts = importing::import_wizard_rows(context.ledger, context.db(), context.owner(), context.ref_owner(), read.transactions, origin, ticked);
    });
    // Reached only when the step above did not throw. A file that cannot be deleted does not turn
    // a finished import into an error.
    std::error_code ec;
    fs::remove(file, ec);
    log->info("Import-Assistent: {} importiert, {} Duplikate, {} Fehler", counts.imported, counts.skipped, counts.errors);

    // A layout is kept only when it read something into the ledger: one that stored nothing is
    // no proof that it fits the bank's files.
    ordered_json saved = nullptr;
    // At most one of the two is set. Both stay null when no layout was asked for or its name is
    // blank.
    ordered_json not_saved = nullptr;
    const std::string layout_name = util::strip(text_member(body, "layout_name", "Layout-Name"));
    if (flag_member(body, "save_layout") && !layout_name.empty()) {
        if (counts.imported > 0) {
            // Stores the settings as they were resolved, not as they were sent: if "auto" found a
            // semicolon, the layout holds ";" and reads the next file the same way without a look.
            ordered_json layout{{"name", layout_name},
                                {"delimiter", options.delimiter},
                                {"encoding", options.encoding},
                                {"skip_rows", options.skip_rows},
                                {"mapping", mapping_json(mapping)}};
            const std::string mark = util::strip(text_member(body, "decimal_mark", "Dezimalzeichen"));
            const std::string pattern = util::strip(text_member(body, "date_format", "Datumsformat"));
            // These two are written only when the user set them; a layout without them leaves the
            // decimal mark and the date format to be found in each file.
            if (!is_automatic(mark)) layout["decimal_mark"] = mark;
            if (!is_automatic(pattern)) layout["date_format"] = pattern;
            saved = importing::save_custom_layout(context.ledger.paths.layouts_file(), std::move(layout));
        } else {
            not_saved = "Layout nicht gespeichert: mit dieser Zuordnung wurde keine Buchung importiert.";
        }
    }
    ordered_json reasons = ordered_json::array();
    for (const auto& [reason, count] : read.dropped_by_reason) reasons.push_back({{"grund", reason}, {"anzahl", count}});
    response.json(dumped(ordered_json{{"imported", counts.imported},
                                      {"skipped", counts.skipped},
                                      {"errors", counts.errors},
                                      {"categorised", counts.categorised},
                                      {"total_parsed", read.total},
                                      {"wahrscheinliche_duplikate", counts.probable},
                                      {"verworfen", read.dropped_count},
                                      {"verworfen_gruende", std::move(reasons)},
                                      {"layout_saved", saved},
                                      {"layout_hinweis", not_saved}}));
}

void upload_diff(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const fs::path file = requested_preview(context, body, FILE_GONE_SHORT);
    std::vector<std::string> fields;
    const auto requested = body.find("update_fields");
    // A missing list and null fall through to the check for an empty selection below; only a value
    // of another type is an error of shape.
    if (requested != body.end() && !requested->is_null()) {
        if (!requested->is_array()) throw ValidationError("„update_fields“ muss eine Liste von Feldnamen sein.");
        for (const auto& name : *requested) {
            // Unknown names are dropped without a word, so only fields that may be updated get
            // further. A list of nothing but unknown names ends in the same message as an empty
            // one.
            if (name.is_string() && importing::is_update_field(name.get<std::string>())) fields.push_back(name.get<std::string>());
        }
    }
    if (fields.empty()) throw ValidationError("Mindestens ein Feld auswählen");
    const std::string match_by = text_member(body, "match_by", "Abgleich");
    const importing::FieldMapping mapping = read_mapping(body);
    const importing::MappedReadOptions options = read_options(body, file);
    const importing::MappedReadResult read = read_mapped(context, file, mapping, options);
    // The comparison gets the rows as read and only the chosen fields. The preview file is not
    // deleted here, so the user can compare again with other fields or settings.
    const ordered_json answer = importing::diff_transactions(context.db(), context.owner(), read.transactions, fields,
                                                             match_by.empty() ? "hash_or_content" : match_by);
    response.json(answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

constexpr const char* UPDATES_SHAPE =
    "Ungültige Updates: erwartet wird eine Liste von {\"buchung_id\": Zahl, \"fields\": {Feld: neuer Wert}}.";

// Checks the whole list before anything is returned, so one malformed entry refuses the request
// and no part of it is applied.
std::vector<importing::BookingUpdate> read_updates(const ordered_json& body) {
    const auto list = body.find("updates");
    // Missing, null and an empty list mean the same to the user, nothing was chosen, and get a
    // message of their own apart from the one about the shape.
    if (list == body.end() || list->is_null() || (list->is_array() && list->empty())) throw ValidationError("Keine Updates übergeben");
    if (!list->is_array()) throw ValidationError(UPDATES_SHAPE);
    std::vector<importing::BookingUpdate> updates;
    for (const auto& entry : *list) {
        if (!entry.is_object()) throw ValidationError(UPDATES_SHAPE);
        importing::BookingUpdate update;
        const auto id = entry.find("buchung_id");
        // The id may be a number or a text of digits. When it is missing, null or "", buchung_id
        // keeps its initial value and the entry still goes on to apply_updates.
        if (id != entry.end() && id->is_number_integer()) {
            update.buchung_id = id->get<std::int64_t>();
        } else if (id != entry.end() && id->is_string() && !id->get<std::string>().empty()) {
            const std::string text = id->get<std::string>();
            // Eighteen digits always fit into 64 bits, whose largest signed value has nineteen, so
            // std::stoll cannot overflow. Signs and blanks are refused with the other characters.
            if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) throw ValidationError(UPDATES_SHAPE);
            update.buchung_id = std::stoll(text);
        } else if (id != entry.end() && !id->is_null() && !id->is_string()) {
            throw ValidationError(UPDATES_SHAPE);
        }
        const auto fields = entry.find("fields");
        if (fields != entry.end() && !fields->is_null()) {
            if (!fields->is_object()) throw ValidationError(UPDATES_SHAPE);
            for (const auto& [name, value] : fields->items()) {
                // New values have to be texts, amounts included: {"fields": {"x": 5}} is refused
                // while "5" passes. The field names are not checked here but handed on as they
                // are.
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
    // Read before the origin is built, so a malformed list is refused before the preview file is
    // looked at.
    const std::vector<importing::BookingUpdate> updates = read_updates(body);
    services::BatchOrigin origin = wizard_origin(context, body, services::BatchKind::wizard_update);
    // The page sends a long list in parts; the later parts name the batch of the first.
    const auto continued = body.find("import_id");
    if (continued != body.end() && !continued->is_null()) {
        if (!continued->is_number_integer()) throw ValidationError("„import_id“ muss eine Zahl sein.");
        // Null or no entry starts a new batch; a number is passed on as the batch this part
        // continues.
        origin.continues = continued->get<std::int64_t>();
    }
    const importing::UpdateCounts counts = importing::apply_updates(context.db(), context.owner(), updates, &origin);
    base::app_logger()->info("Update-Import: {} geändert, {} Fehler", counts.updated, counts.errors);
    // "import_id" is the batch the rows went into; the page has to send it with the next part for
    // the parts to stay together.
    web::json_answer(response, json{{"updated", counts.updated}, {"errors", counts.errors}, {"import_id", counts.batch}});
}

void get_layouts(RequestContext& context, Response& response) {
    // Layout names and columns come from users and imported files, so this dump too replaces
    // invalid UTF-8 where it would otherwise throw.
    response.json(ordered_json{{"layouts", importing::all_layouts(context.ledger.paths.layouts_file())}}.dump(-1, ' ', false,
                                                                                                              ordered_json::error_handler_t::replace));
}

// What a stored layout must look like, so that the wizard can always use it again.
void check_layout_shape(const ordered_json& layout) {
    const auto mapping = layout.find("mapping");
    // Called for its exceptions alone; the assignment it returns is not needed.
    if (mapping != layout.end()) mapping_of(*mapping);
    const auto skip = layout.find("skip_rows");
    // Stricter than skip_rows_of, which reads a request: a stored layout may hold a whole number
    // from 0 up or exactly "auto", so "5", 3.0 and "Auto" are refused here.
    if (skip != layout.end() && !skip->is_null() && !(skip->is_number_integer() && skip->get<std::int64_t>() >= 0) &&
        !(skip->is_string() && skip->get<std::string>() == "auto")) {
        throw ValidationError(SKIP_ROWS_SHAPE);
    }
    // Both may be missing or null; only a value of another type is refused, since text_member
    // would let a number through but the layout should hold text.
    for (const char* key : {"delimiter", "encoding"}) {
        const auto value = layout.find(key);
        if (value != layout.end() && !value->is_null() && !value->is_string()) throw ValidationError(fmt::format("„{}“ muss ein Text sein.", key));
    }
}

void create_layout(RequestContext& context, Response& response) {
    context.require_write();
    const ordered_json body = body_record(context.request);
    const auto name = body.find("name");
    // A name of blanks alone counts as missing. The mapping is optional here, while
    // import_layout_file insists on one.
    if (name == body.end() || !name->is_string() || util::strip(name->get<std::string>()).empty()) throw ValidationError("Name erforderlich");
    check_layout_shape(body);
    // The answer carries the record that save_custom_layout returns, not the body that was sent.
    const ordered_json stored = importing::save_custom_layout(context.ledger.paths.layouts_file(), body);
    response.json(ordered_json{{"layout", stored}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void delete_layout(RequestContext& context, Response& response) {
    context.require_write();
    const std::string id = web::path_text(context.request, 1);
    // Tested on the id before the layouts file is touched; ids without this prefix are refused
    // whether they exist or not.
    if (!util::starts_with(id, "custom_")) throw ValidationError("Nur eigene Layouts löschbar");
    web::json_answer(response, json{{"deleted", importing::delete_custom_layout(context.ledger.paths.layouts_file(), id)}});
}

void export_layout(RequestContext& context, Response& response) {
    const auto layout = importing::find_layout(context.ledger.paths.layouts_file(), web::path_text(context.request, 1));
    if (!layout) throw WizardFailure(404, "Layout nicht gefunden");
    // Indented by two spaces, unlike the other answers, because the result is a file people may
    // open and read.
    response.json(importing::exported_layout(*layout).dump(2, ' ', false, ordered_json::error_handler_t::replace));
    response.content_type = "application/json";
    // "attachment" makes the browser save the answer under the given name and not display it.
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", importing::layout_file_name(*layout)));
}

void import_layout_file(RequestContext& context, Response& response) {
    context.require_write();
    const web::UploadedFile* upload = web::form_file(context.request, "layout_file");
    if (upload == nullptr || upload->filename.empty()) throw ValidationError("Keine Datei");
    const std::string content = upload->read();
    // Dropping the invalid bytes changes the text only if there were some, so a difference means
    // the file is not proper UTF-8.
    if (util::utf8_drop_invalid(content) != content) throw ValidationError("Ungültiges JSON");
    // Runs on the raw text before the parser does, so a file with too many nested levels is turned
    // away before a document is built from it.
    web::require_json_depth(content);
    ordered_json layout = util::parse_json_bounded<ordered_json>(content);
    if (layout.is_discarded()) throw ValidationError("Ungültiges JSON");
    // Tells a usable text from a missing entry, another type or blanks alone.
    const auto has_text = [&](const char* key) {
        const auto found = layout.find(key);
        return found != layout.end() && found->is_string() && !util::strip(found->get<std::string>()).empty();
    };
    // An array or a plain value is valid JSON too. For those the end stands in for the search, and
    // the next condition tests for an object first, so nothing is looked up in them.
    const auto mapping = layout.is_object() ? layout.find("mapping") : layout.end();
    if (!layout.is_object() || !has_text("name") || mapping == layout.end() || !mapping->is_object() || mapping->empty()) {
        throw ValidationError("Fehlende Felder: name, mapping");
    }
    // Only now, because it accepts a missing mapping; it adds the checks of the columns, the
    // skipped lines and the two reading choices.
    check_layout_shape(layout);
    const ordered_json stored = importing::save_custom_layout(context.ledger.paths.layouts_file(), std::move(layout));
    response.json(ordered_json{{"layout", stored}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace

// Ties the addresses to the handlers. The group in brackets in a pattern is what the handlers
// fetch with path_text(request, 1), and [^/]+ keeps it to one segment of the path.
web::RouteGroup wizard_routes() {
    web::RouteGroup group("wizard");
    // The wizard's routes answer JSON whatever the client asks for.
    const web::FailureAnswer json_answer = web::json_failure("Import-Assistent");
    // The two GET routes that use this need no CSRF token, while the routes registered with the
    // two sets below do. Only the preview upload gets the larger body limit; a layout file has to
    // fit the usual one.
    const web::RouteChecks reading{.on_failure = json_answer};
    const web::RouteChecks changing{.csrf_protect = true, .on_failure = json_answer};
    const web::RouteChecks file_upload{.csrf_protect = true, .max_body = web::UPLOAD_BODY_LIMIT, .on_failure = json_answer};
    // Registered without the JSON answer for failures, because a browser opens this address as a
    // page.
    group.get("/upload/wizard", wizard_page);
    group.post("/upload/preview", upload_preview, file_upload);
    group.del("/upload/preview/([^/]+)", discard_preview, changing);
    group.post("/upload/preview/([^/]+)/sniff", preview_sniff, changing);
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
