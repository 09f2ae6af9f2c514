// The API of reference data and keyword rules: categories, subcategories, icons, quick creation
// from bookings, match counts and subcategory sums; rule previews with apply, subcategory rules
// and the rule import from a spreadsheet.
#include <nlohmann/json.hpp>

#include <fmt/format.h>


#include "routes/api_support.h"
#include "routes/routes.h"
#include "services/beleg.h"
#include "services/data_service.h"
#include "services/keyword_previews.h"
#include "services/keyword_rules.h"
#include "services/reference_data.h"
#include "services/reload_category.h"
#include "services/rule_order.h"
#include "services/rule_review.h"
#include "util/dates.h"
#include "util/crypto.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/json_input.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

namespace fs = std::filesystem;

// upload_icon refuses a file only above this, so one of exactly 1,048,576 bytes passes.
// add_rule_api derives the upload route's body limit from it as double, 2,097,152 bytes, which
// leaves room for the form around the file and lets an icon slightly too large reach the handler's
// own message.
constexpr std::uintmax_t MAX_ICON_BYTES = 1024 * 1024;
// Entries are lower case with their leading dot, because upload_icon compares a lower-cased suffix
// that includes the dot. The order here is the order in the refusal text. A new entry also needs
// its content type in serve_icon, or its icons go out as application/octet-stream.
const std::vector<std::string> ALLOWED_ICON_EXT{".gif", ".jpg", ".jpeg", ".png", ".svg", ".webp"};

// The first value of an argument, trimmed; none when it is absent or empty.
std::optional<std::string> trimmed_arg(const web::Request& request, std::string_view name) {
    auto text = web::query_text(request, name);
    // An argument sent empty, as in "?kategorie=", counts as not sent, so the services see one
    // form of "no filter" and need not tell the two apart.
    if (text && text->empty()) return std::nullopt;
    return text;
}

// The uploaded file of the field `file`, refused with the system's texts when absent or unnamed.
const web::UploadedFile& uploaded_file(const RequestContext& context) {
    const web::UploadedFile* file = web::form_file(context.request, "file");
    // The null test has to come before the file name is read. A browser form sent without a chosen
    // file still carries the field, with an empty name, hence the second check with its own text.
    if (file == nullptr) throw ValidationError("Keine Datei");
    if (file->filename.empty()) throw ValidationError("Leere Datei");
    return *file;
}

// ---- categories, subcategories, icons --------------------------------------------------------

void list_categories(RequestContext& context, Response& response) {
    web::json_answer(response, services::fetch_categories(context.db(), context.ref_owner(), context.owner()));
}

void list_subcategories(RequestContext& context, Response& response) {
    // Starts as an array because a default json value is null: without subcategories the client
    // still gets [].
    json list = json::array();
    for (const auto& sub : services::list_subcategories(context.db(), context.ref_owner(), trimmed_arg(context.request, "kategorie"))) {
        list.push_back({{"id", sub.id}, {"kategorie", sub.kategorie}, {"name", sub.name}, {"icon", sub.icon}});
    }
    web::json_answer(response, list);
}

void create_subcategory(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    const std::string kategorie = text_member(body, "kategorie"), name = text_member(body, "name");
    if (kategorie.empty() || name.empty()) throw ValidationError("kategorie und name erforderlich");
    // The subcategory is added while the arguments are built, before json_answer runs, so an
    // exception from the service leaves no half-written answer behind.
    web::json_answer(response, {{"ok", true}, {"id", services::add_subcategory(context.db(), context.ref_owner(), kategorie, name)}});
}

void remove_subcategory(RequestContext& context, Response& response) {
    // Group 1 is the (\d+) of the route in add_rule_api. The pattern admits digits alone, so
    // neither a sign nor an empty id gets this far.
    const std::int64_t id = web::path_int(context.request, 1);
    services::delete_subcategory(context.db(), context.ref_owner(), id);
    web::json_answer(response, {{"ok", true}});
}

// Serves categories and subcategories alike; the lambdas in add_rule_api pick the table, since the
// id in the path does not tell which is meant. upload_icon only stores a file and returns its
// name, so giving an icon to a category takes this second call.
void set_icon(RequestContext& context, Response& response, services::IconOwner table) {
    const std::int64_t id = web::path_int(context.request, 1);
    const std::string icon = text_member(web::json_body(context.request), "icon");
    services::set_icon(context.db(), context.ref_owner(), table, id, icon);
    web::json_answer(response, {{"ok", true}, {"icon", icon}});
}

// The checks run from the suffix to the size, and the file is moved only after both have passed,
// so a refused upload puts nothing into the icon folder.
void upload_icon(RequestContext& context, Response& response) {
    const web::UploadedFile& file = uploaded_file(context);
    const auto dot = file.filename.rfind('.');
    // The suffix runs from the last dot and keeps it: "Logo.v2.PNG" gives ".png". A name without a
    // dot gives an empty text and "bild." gives ".", neither of which is in the list, so both are
    // refused.
    const std::string extension = dot == std::string::npos ? "" : util::to_lower(file.filename.substr(dot));
    if (std::find(ALLOWED_ICON_EXT.begin(), ALLOWED_ICON_EXT.end(), extension) == ALLOWED_ICON_EXT.end()) {
        std::string allowed;
        // The separator goes in front of each entry but the first, which finds `allowed` still
        // empty: ".gif", then ".gif, .jpg" and so on.
        for (const std::string& ext : ALLOWED_ICON_EXT) allowed += (allowed.empty() ? "" : ", ") + ext;
        throw ValidationError("Ungültiges Format. Erlaubt: " + allowed);
    }
    if (file.size > MAX_ICON_BYTES) throw ValidationError("Datei zu groß (höchstens 1 MB)");
    // The client's file name contributes nothing but its allowed suffix; the rest is random, so
    // uploads of the same name do not overwrite each other. A UUID begins with 8 and 4 hex digits,
    // so the 12 kept here end before the fixed version digit: "3f2a9c1e-7b04-4..." becomes
    // "3f2a9c1e7b04.png".
    const std::string name = util::replace_all(util::uuid4(), "-", "").substr(0, 12) + extension;
    file.move_to(context.ledger.paths.icons_dir() / name);
    // The address is written out by hand and has to match the /icons/(.+) route that serve_icon
    // answers; if that route or the group's prefix moves, this text must follow.
    web::json_answer(response, {{"ok", true}, {"filename", name}, {"url", "/api/icons/" + name}});
}

// Icons are served so that none can run script in the application's origin (an SVG could).
void serve_icon(RequestContext& context, Response& response) {
    const std::string name = web::path_text(context.request, 1);
    const fs::path folder = context.ledger.paths.icons_dir();
    // lexically_normal resolves "." and ".." in the text alone, without asking the disk. Joining
    // an absolute name would replace the folder altogether, which is why the result is tested
    // against the folder below and not taken as lying in it.
    const fs::path file = folder / fs::path(name).lexically_normal();
    std::error_code ec;
    // The tests on the name and the folder come first, so the disk is not asked about a path
    // outside it. The error_code form of is_regular_file returns false instead of throwing. The
    // test for ".." also refuses a name such as "a..b.png", but names made by upload_icon hold a
    // single dot.
    if (name.empty() || name.find("..") != std::string::npos || !services::is_inside(folder, file) || !fs::is_regular_file(file, ec)) {
        throw NotFound("Icon nicht gefunden");
    }
    static const std::map<std::string, std::string> TYPES{{".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
                                                          {".png", "image/png"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"}};
    // Suffixes are lower-cased before the lookup because the keys are lower case; a file put into
    // the folder as "X.PNG" is still served as image/png.
    const auto type = TYPES.find(util::to_lower(file.extension().string()));
    response.status = 200;
    response.content_type = type == TYPES.end() ? "application/octet-stream" : type->second;
    response.body = util::read_file(file);
    // default-src 'none' blocks scripts and loaded resources when the icon is opened as a document
    // of its own. Inline styles stay allowed because SVG drawings often carry their colours in
    // them.
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    // "private" keeps the icon out of shared caches, and the browser may reuse it for 3600
    // seconds, one hour. A new upload gets a new name, so it does not hide behind a cached older
    // picture.
    response.set_header("Cache-Control", "private, max-age=3600");
}

// ---- quick creation, match counts, sums ------------------------------------------------------

std::vector<std::int64_t> booking_ids(const json& body) { return web::json_ids(body.value("buchung_ids", json::array())); }

void create_category(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    services::QuickCategory quick;
    quick.name = text_member(body, "name");
    if (quick.name.empty()) throw ValidationError("Hauptkategorie erforderlich");
    quick.unterkategorie = optional_member(body, "unterkategorie");
    // value() falls back to the default only when the member is absent; an explicit null or a text
    // comes through as it is, hence the is_array test. Without usable groups the category is
    // created with no rule.
    const json groups = body.value("rule_groups", json::array());
    if (groups.is_array() && !groups.empty()) {
        // Stored in the JSON form with ", " and ": "; conditions beside the words are checked
        // as the rules tab checks them.
        quick.rule_groups = services::parse_kw_rule(services::checked_rule_text(groups.dump()));
        // The text is written back from the parsed groups and not copied from the request, so
        // rule_groups and rule_text describe the same rule.
        quick.rule_text = services::format_kw_rule_json(quick.rule_groups);
    }
    quick.buchung_ids = booking_ids(body);
    // An absent member counts as false: applying the rule beyond the listed bookings has to be
    // asked for.
    quick.apply_to_all = truthy(body.value("apply_to_all", json(false)));
    const std::int64_t mapped = services::create_category_quick(context.db(), context.ref_owner(), context.owner(), quick);
    web::json_answer(response, {{"ok", true}, {"all_mapped", mapped}});
}

void create_subcategory_quick(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    services::QuickSubcategory quick;
    quick.name = text_member(body, "name");
    quick.kategorie = text_member(body, "kategorie");
    if (quick.name.empty() || quick.kategorie.empty()) throw ValidationError("name und kategorie erforderlich");
    // Entries that are not texts, or are blank after trimming, are passed over without an error:
    // ["Miete ", 5, " "] leaves the one keyword "Miete".
    for (const json& keyword : body.value("keywords", json::array())) {
        if (!keyword.is_string()) continue;
        std::string text = util::strip(keyword.get<std::string>());
        if (!text.empty()) quick.keywords.push_back(std::move(text));
    }
    quick.buchung_ids = booking_ids(body);
    quick.apply_to_all = truthy(body.value("apply_to_all", json(false)));
    const std::int64_t mapped = services::create_subcategory_quick(context.db(), context.ref_owner(), context.owner(), quick);
    web::json_answer(response, {{"ok", true}, {"all_mapped", mapped}});
}

// Takes the rule in one of two forms: `rule_groups` as JSON, which wins when both are sent, or
// repeated `kw` values. Main-category rules given as JSON are counted with their conditions by
// count_rule_matches; what that does not answer is reduced to groups of words and counted by
// count_matches.
void match_count(RequestContext& context, Response& response) {
    std::vector<std::vector<std::string>> groups;
    if (const auto rule_groups = web::query_raw(context.request, "rule_groups")) {
        const json parsed = util::parse_json_bounded(*rule_groups);
        // Text that is no JSON array answers a count of 0 and not an error, the same answer as for
        // a rule without words.
        if (parsed.is_discarded() || !parsed.is_array()) return web::json_answer(response, {{"count", 0}});
        if (web::query_raw(context.request, "mode").value_or("hauptkat") != "unterkat") {
            // The whole group objects are handed over here, so members beside `keywords` reach the
            // count. An empty result is not an answer: control falls through to the word groups
            // below.
            if (const auto counted = services::count_rule_matches(context.db(), context.owner(), parsed.dump())) return web::json_answer(response, {{"count", *counted}});
        }
        // From here on a group is its words alone. Groups that yield none are dropped:
        // [{"keywords":["miete",7]},{"iban":"x"}] becomes the single group {"miete"}.
        for (const json& group : parsed) {
            std::vector<std::string> parts;
            if (group.is_object() && group.contains("keywords") && group["keywords"].is_array()) {
                for (const json& keyword : group["keywords"]) {
                    if (keyword.is_string()) parts.push_back(keyword.get<std::string>());
                }
            }
            if (!parts.empty()) groups.push_back(std::move(parts));
        }
    } else {
        // Each `kw` value forms one group of its own, and keyword_parts splits it into the group's
        // words.
        for (const std::string& keyword : web::query_raw_values(context.request, "kw")) {
            auto parts = services::keyword_parts(keyword);
            if (!parts.empty()) groups.push_back(std::move(parts));
        }
    }
    if (groups.empty()) return web::json_answer(response, {{"count", 0}});
    // A missing mode means "hauptkat", and a value other than "unterkat" is treated the same way.
    // The default must agree with the one used above for rule_groups.
    const bool subcategory_mode = web::query_raw(context.request, "mode").value_or("hauptkat") == "unterkat";
    const std::int64_t count = services::count_matches(context.db(), context.owner(), subcategory_mode,
                                                       trimmed_arg(context.request, "kategorie"), groups);
    web::json_answer(response, {{"count", count}});
}

void subcategory_summary(RequestContext& context, Response& response) {
    json list = json::array();
    // An empty konto or kategorie is passed as no filter, through trimmed_arg. Both sums and the
    // number of bookings come from the service; nothing is added up here.
    for (const auto& sum : services::subcategory_sums(context.db(), context.owner(), web::query_numbers(context.request, "year"),
                                                      web::query_numbers(context.request, "month"), trimmed_arg(context.request, "konto"),
                                                      trimmed_arg(context.request, "kategorie"))) {
        list.push_back({{"kategorie", sum.kategorie}, {"unterkategorie", sum.unterkategorie}, {"soll", sum.soll}, {"haben", sum.haben}, {"anzahl", sum.anzahl}});
    }
    web::json_answer(response, list);
}

// ---- keyword rules ---------------------------------------------------------------------------

// The previews propose up to one change per booking: their answers are written as the
// proposals are listed, members in the order of their names (as a JSON document orders them).
void keyword_preview(RequestContext& context, Response& response) {
    // The writer puts members out in the order they are written, whereas a json object sorts them
    // by name. A new member therefore has to be placed by hand: "betrag" would belong between
    // "beschreibung" and "datum".
    util::JsonWriter out;
    out.begin_array();
    for (const auto& p : services::category_rule_preview(context.db(), context.ref_owner(), context.owner())) {
        out.begin_object();
        out.key("alte_kategorie");
        out.string(p.alte_kategorie);
        out.key("alte_unterkategorie");
        out.string(p.alte_unterkategorie);
        out.key("beschreibung");
        out.string(p.beschreibung);
        out.key("datum");
        out.string(p.datum);
        out.key("id");
        out.integer(p.id);
        out.key("neue_kategorie");
        out.string(p.neue_kategorie);
        out.key("neue_unterkategorie");
        out.string(p.neue_unterkategorie);
        out.key("schluesselwort");
        out.string(p.schluesselwort);
        out.end_object();
    }
    out.end_array();
    response.json(out.take());
}

// The update items' ids; an item without a usable id refuses the whole request.
std::int64_t update_id(const json& item) {
    // For an item that is no object the iterator is set to end(), so `id` has a value either way;
    // the next line tests is_object() again before relying on it.
    const auto id = item.is_object() ? item.find("id") : item.end();
    if (!item.is_object() || id == item.end()) throw ValidationError("Ungültiger Eintrag in updates");
    // Wrapping the single value in an array lets json_ids decide what counts as an id, as it does
    // for lists of bookings. An empty list back means the value was not usable.
    const std::vector<std::int64_t> ids = web::json_ids(json::array({*id}));
    if (ids.empty()) throw ValidationError("Ungültiger Eintrag in updates");
    return ids.front();
}

// The items are all read and checked before the one call to the service, so a bad entry in the
// middle of the list refuses the request before a booking is changed.
void keyword_apply(RequestContext& context, Response& response) {
    const json updates = web::json_body(context.request).value("updates", json::array());
    std::vector<services::CategoryUpdate> items;
    // `updates` that is not an array counts as an empty list. The test is needed because ranging
    // over a JSON object would visit its member values as if they were items.
    for (const json& item : updates.is_array() ? updates : json::array()) {
        const std::int64_t id = update_id(item);
        // A missing or null category is refused, since it does not say what the booking should
        // get; the subcategory may be left out.
        if (!item.contains("kategorie") || item["kategorie"].is_null()) throw ValidationError("Ungültiger Eintrag in updates");
        items.push_back({id, text_member(item, "kategorie"), optional_member(item, "unterkategorie")});
    }
    services::apply_category_updates(context.db(), context.owner(), items);
    // This is the number of items accepted from the request, not a count of changed rows reported
    // by the service.
    web::json_answer(response, {{"updated", items.size()}});
}

// The conditions of a rule's groups beside their words, as the editor shows them.
json conditions_of(const std::string& rule_text) {
    json groups = json::array();
    for (const services::KeywordGroup& group : services::parse_kw_rule(rule_text)) {
        // An amount limit that is not set becomes null, so the editor can tell "no limit" from a
        // limit of 0. The direction falls back to "alle" when it is neither income nor expense.
        // Unreadable groups are listed too, marked by `unlesbar`.
        groups.push_back({{"keywords", group.keywords},
                          {"nicht", group.nicht},
                          {"betrag_von", group.betrag_von ? json(*group.betrag_von) : json(nullptr)},
                          {"betrag_bis", group.betrag_bis ? json(*group.betrag_bis) : json(nullptr)},
                          {"betrag_art", group.betrag_groesse ? "groesse" : "betrag"},
                          {"richtung", group.richtung == services::Richtung::einnahme  ? "einnahme"
                                       : group.richtung == services::Richtung::ausgabe ? "ausgabe"
                                                                                        : "alle"},
                          {"iban", group.iban},
                          {"glaeubiger_id", group.glaeubiger_id},
                          {"mandatsreferenz", group.mandatsreferenz},
                          {"konto", group.konto},
                          {"unlesbar", group.unlesbar}});
    }
    return {{"gruppen", std::move(groups)}};
}

json hits_members(const services::RuleHits& hits) {
    // A rule that has not matched yet has an empty last-hit text, sent as null so that the client
    // need not treat "" as a date.
    return {{"treffer", hits.treffer}, {"letzter_treffer", hits.letzter_treffer.empty() ? json(nullptr) : json(hits.letzter_treffer)}, {"ruhend", hits.ruhend}};
}

// The first ten characters are the date part of the local time, as long as YYYY-MM-DD. Both rule
// listings pass it on, so their day changes at local midnight.
std::string today() { return util::now_local_text().substr(0, 10); }

// A category or subcategory rule as the rules tab lists it, with its hits.
template <class RuleWithHits>
json rule_json(const RuleWithHits& item) {
    // Works for both kinds of rule because it needs only the members `rule`, `anzeige` and `hits`.
    // `schluesselwort` is the stored text, and `bedingungen` is parsed from that same text on each
    // call, so the two cannot drift apart.
    json rule{{"id", item.rule.id},
              {"schluesselwort", item.rule.schluesselwort},
              {"anzeige", item.anzeige},
              {"kategorie", item.rule.kategorie},
              {"unterkategorie", item.rule.unterkategorie},
              {"position", item.rule.position},
              {"bedingungen", conditions_of(item.rule.schluesselwort)}};
    // update() merges the hit members into the top level and overwrites a member of the same name,
    // so names in hits_members must stay distinct from those above.
    rule.update(hits_members(item.hits));
    return rule;
}

void list_category_rules(RequestContext& context, Response& response) {
    json list = json::array();
    for (const auto& item : services::category_rules_with_hits(context.db(), context.ref_owner(), context.owner(), today())) {
        list.push_back(rule_json(item));
    }
    web::json_answer(response, list);
}

void list_subcategory_rules(RequestContext& context, Response& response) {
    const auto kategorie = trimmed_arg(context.request, "kategorie");
    auto rules = services::subcategory_rules_with_hits(context.db(), context.ref_owner(), context.owner(), kategorie, today());
    if (!kategorie) {
        // Without a category filter the rules are grouped by category. The sort must be stable to
        // keep the service's order inside each category: B1, A1, B2, A2 becomes A1, A2, B1, B2,
        // while a plain sort could swap A1 and A2.
        std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.rule.kategorie < b.rule.kategorie; });
    }
    json list = json::array();
    for (const auto& item : rules) {
        list.push_back(rule_json(item));
    }
    web::json_answer(response, list);
}

// The order of the reference owner's rules: {ids: [...]} in the order wanted, category rules
// unless `art` is "unterkategorie".
void reorder_rules(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    const json ids = body.value("ids", json());
    if (!ids.is_array() || ids.empty()) throw ValidationError("ids: eine Liste von Regelnummern ist erforderlich");
    const std::vector<std::int64_t> order = web::json_ids(ids);
    // An entry that json_ids leaves out makes the list shorter than the one sent. The request is
    // then refused as a whole, because a partial list would set an order the client did not ask
    // for.
    if (order.size() != ids.size()) throw ValidationError("ids: nur Regelnummern sind erlaubt");
    const std::string art = text_member(body, "art");
    // A missing `art` means category rules, but an unknown one is refused: falling back would
    // reorder the wrong kind of rule on a misspelt word.
    if (!art.empty() && art != "kategorie" && art != "unterkategorie") throw ValidationError("art: „kategorie“ oder „unterkategorie“ erwartet");
    services::reorder_rules(context.db(), art == "unterkategorie" ? services::RuleKind::unterkategorie : services::RuleKind::kategorie,
                            context.ref_owner(), order);
    web::json_answer(response, {{"ok", true}});
}

json rule_ref(const services::RuleRef& rule) {
    return {{"id", rule.id}, {"position", rule.position}, {"anzeige", rule.anzeige}, {"kategorie", rule.kategorie}, {"unterkategorie", rule.unterkategorie}};
}

json rule_refs(const std::vector<services::RuleRef>& rules) {
    json list = json::array();
    for (const auto& rule : rules) list.push_back(rule_ref(rule));
    return list;
}

// Both kinds of rule check go through here, so the client reads the nested subcategory findings
// with the same code as the top level. A conflict names its two rules and the bookings figure the
// check reports for the pair.
json check_json(const services::RuleCheck& check) {
    json konflikte = json::array();
    for (const auto& conflict : check.konflikte) {
        konflikte.push_back({{"regel_a", rule_ref(conflict.regel_a)}, {"regel_b", rule_ref(conflict.regel_b)}, {"buchungen", conflict.buchungen}});
    }
    return {{"ohne_treffer", rule_refs(check.ohne_treffer)},
            {"verdeckt", rule_refs(check.verdeckt)},
            {"konflikte", std::move(konflikte)},
            {"ohne_kategorie", rule_refs(check.ohne_kategorie)},
            {"unlesbar", rule_refs(check.unlesbar)}};
}

// The category rules' findings at the top, the subcategory rules' in `unterkategorien`.
void check_rules(RequestContext& context, Response& response) {
    json answer = check_json(services::check_rules(context.db(), context.ref_owner(), context.owner()));
    // Added beside the members check_json has set, so none of those may be called
    // "unterkategorien".
    answer["unterkategorien"] = check_json(services::check_subcategory_rules(context.db(), context.ref_owner(), context.owner()));
    web::json_answer(response, answer);
}

json change_json(const services::reload_category::Change& change) {
    // Old and new assignment are nested under `alt` and `neu` with the same member names, so they
    // can be compared directly. `regel_id` is null when the change names no rule.
    return {{"buchung_id", change.buchung_id},
            {"datum", change.datum},
            {"beschreibung", change.beschreibung},
            {"alt", {{"kategorie", change.alte_kategorie}, {"unterkategorie", change.alte_unterkategorie}}},
            {"neu", {{"kategorie", change.neue_kategorie}, {"unterkategorie", change.neue_unterkategorie}}},
            {"regel_id", change.regel_id ? json(*change.regel_id) : json(nullptr)}};
}

// The rule a request names in `regel_id`; none when it names none.
std::optional<std::int64_t> named_rule(const json& body) {
    const auto found = body.find("regel_id");
    if (found == body.end() || found->is_null()) return std::nullopt;
    const std::vector<std::int64_t> ids = web::json_ids(json::array({*found}));
    // A value that is present but unusable must not count as "none": in dry_run, none means the
    // plan over the whole rule set, so a mistyped number would silently answer a different
    // question.
    if (ids.empty()) throw ValidationError("regel_id: eine Regelnummer erwartet");
    return ids.front();
}

// What "Alle Buchungen neu zuordnen" would change, changing nothing: the same plan the run
// then carries out; with `regel_id`, what applying that one rule would change. Bookings edited
// by hand that the rules would change are listed apart.
void dry_run(RequestContext& context, Response& response) {
    const auto rule = named_rule(web::json_body(context.request));
    // The owner arguments stand the other way round here than in the services above: the bookings'
    // owner first, the reference owner second. The same holds for run_rule in apply_rule.
    const auto planned = rule ? services::reload_category::plan_rule(context.db(), context.current_owner(), context.ref_owner(), *rule)
                              : services::reload_category::plan(context.db(), context.current_owner(), context.ref_owner());
    json aenderungen = json::array(), von_hand = json::array();
    for (const auto& change : planned.changes) aenderungen.push_back(change_json(change));
    for (const auto& change : planned.by_hand) von_hand.push_back(change_json(change));
    web::json_answer(response, {{"aenderungen", std::move(aenderungen)},
                                {"von_hand", std::move(von_hand)},
                                {"geprueft", planned.checked},
                                {"unveraendert", planned.unveraendert},
                                {"manuell", planned.manuell}});
}

// Applies one rule to the bookings it is the first match of, as its dry run showed.
void apply_rule(RequestContext& context, Response& response) {
    const auto rule = named_rule(web::json_body(context.request));
    // Here the rule is mandatory, unlike in dry_run, where leaving it out asks for the full plan.
    if (!rule) throw ValidationError("regel_id: eine Regelnummer erwartet");
    const auto counts = services::reload_category::run_rule(context.db(), context.current_owner(), context.ref_owner(), *rule);
    web::json_answer(response, {{"ok", true}, {"geaendert", counts.changed}, {"geprueft", counts.checked}});
}

// Subcategory rules are reference data of the reference owner: changing them needs the write right.
void save_subcategory_rule(RequestContext& context, Response& response) {
    // The three texts are checked first, then checked_rule_text examines the keyword while the
    // arguments of the save are built. A rule it refuses by throwing is therefore never handed to
    // save_subcategory_rule.
    const json body = web::json_body(context.request);
    const std::string keyword = text_member(body, "schluesselwort"), kategorie = text_member(body, "kategorie"),
                      unterkategorie = text_member(body, "unterkategorie");
    if (keyword.empty() || kategorie.empty() || unterkategorie.empty()) throw ValidationError("schluesselwort, kategorie und unterkategorie erforderlich");
    web::json_answer(response, {{"ok", true},
                                {"id", services::save_subcategory_rule(context.db(), context.ref_owner(), services::checked_rule_text(keyword), kategorie, unterkategorie)}});
}

void delete_subcategory_rule(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    services::delete_subcategory_rule(context.db(), context.ref_owner(), id);
    web::json_answer(response, {{"ok", true}});
}

void subcategory_preview(RequestContext& context, Response& response) {
    // Written member by member in the order of names, as in keyword_preview. There is a single
    // `kategorie` because these proposals change the subcategory alone.
    util::JsonWriter out;
    out.begin_array();
    for (const auto& p : services::subcategory_rule_preview(context.db(), context.ref_owner(), context.owner())) {
        out.begin_object();
        out.key("alte_unterkategorie");
        out.string(p.alte_unterkategorie);
        out.key("beschreibung");
        out.string(p.beschreibung);
        out.key("datum");
        out.string(p.datum);
        out.key("id");
        out.integer(p.id);
        out.key("kategorie");
        out.string(p.kategorie);
        out.key("neue_unterkategorie");
        out.string(p.neue_unterkategorie);
        out.key("schluesselwort");
        out.string(p.schluesselwort);
        out.end_object();
    }
    out.end_array();
    response.json(out.take());
}

void subcategory_apply(RequestContext& context, Response& response) {
    const json updates = web::json_body(context.request).value("updates", json::array());
    std::vector<std::pair<std::int64_t, std::string>> items;
    // Only pairs of booking id and new subcategory are collected here. update_id throws on an
    // unusable item while the list is still being built, so the service sees a complete list or
    // none.
    for (const json& item : updates.is_array() ? updates : json::array()) items.emplace_back(update_id(item), text_member(item, "unterkategorie"));
    services::apply_subcategory_updates(context.db(), context.owner(), items);
    web::json_answer(response, {{"updated", items.size()}});
}

json imported_rules(const std::vector<services::ImportedRule>& rules, bool with_old) {
    json list = json::array();
    for (const auto& rule : rules) {
        json item{{"schluesselwort", rule.schluesselwort}, {"display_kw", rule.display_kw}, {"kategorie", rule.kategorie}, {"unterkategorie", rule.unterkategorie}};
        // The old assignment is added only for rules the import would change; for new and
        // unchanged ones the caller passes false and the members are absent, not null.
        if (with_old) {
            item["alte_kategorie"] = rule.alte_kategorie;
            item["alte_unterkategorie"] = rule.alte_unterkategorie;
        }
        list.push_back(std::move(item));
    }
    return list;
}

void keyword_import_preview(RequestContext& context, Response& response) {
    const web::UploadedFile& file = uploaded_file(context);
    const std::string name = util::to_lower(file.filename);
    // The length test must come first: size() is unsigned, so with a shorter name size() - 5 would
    // wrap around and compare() would throw out_of_range. The name is already lower-cased, so
    // "Regeln.XLSX" passes.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".xlsx") != 0) throw ValidationError("Nur .xlsx-Dateien erlaubt");
    // Reads the staged upload where it lies. These handlers keep nothing for the second step: the
    // client sends the rows it wants back to keyword_import_apply.
    const auto preview = services::keyword_import_preview(context.db(), context.ref_owner(), file.staged);
    web::json_answer(response, {{"new", imported_rules(preview.new_rules, false)},
                                {"updated", imported_rules(preview.updated, true)},
                                {"unchanged", imported_rules(preview.unchanged, false)},
                                {"warnings", preview.warnings}});
}

void keyword_import_apply(RequestContext& context, Response& response) {
    const json rows = web::json_body(context.request).value("rows", json::array());
    std::vector<services::RuleRow> items;
    for (const json& row : rows.is_array() ? rows : json::array()) {
        // Entries that are not objects are passed over, whereas the update lists above refuse the
        // whole request for them.
        if (row.is_object()) items.push_back({text_member(row, "schluesselwort"), text_member(row, "kategorie"), text_member(row, "unterkategorie")});
    }
    const auto [inserted, updated] = services::keyword_import_apply(context.db(), context.ref_owner(), items);
    web::json_answer(response, {{"ok", true}, {"inserted", inserted}, {"updated", updated}});
}

}  // namespace

// Ties the handlers to their paths and to the checks run before them. Routes that change data
// carry the write checks; the reading GET routes use the group's defaults. A new handler that
// stores something has to be given `write` here, as the handlers do not test the right themselves.
void add_rule_api(web::RouteGroup& group) {
    const web::RouteChecks write = api_write();
    const web::RouteChecks upload = api_write({.max_body = 2 * MAX_ICON_BYTES});
    // The preview only reads the workbook: it needs no write right.
    const web::RouteChecks workbook = api_token({.max_body = 32 * 1024 * 1024});
    group.get("/kategorien", list_categories);
    group.get("/unterkategorien", list_subcategories).post("/unterkategorien", create_subcategory, write);
    group.del("/unterkategorien/(\\d+)", remove_subcategory, write);
    // The group takes handlers with two arguments, so a lambda supplies the third, the table the
    // icon belongs to.
    group.put("/category/(\\d+)/icon", [](RequestContext& c, Response& r) { set_icon(c, r, services::IconOwner::category); }, write);
    group.put("/subcategory/(\\d+)/icon", [](RequestContext& c, Response& r) { set_icon(c, r, services::IconOwner::subcategory); }, write);
    group.post("/icons/upload", upload_icon, upload);
    group.get("/icons/(.+)", serve_icon);
    group.post("/kategorie", create_category, write);
    group.post("/unterkategorie-quick", create_subcategory_quick, write);
    group.get("/unterkategorie-summary", subcategory_summary);
    group.get("/kategorie-match-count", match_count);
    group.get("/keyword-preview", keyword_preview);
    group.post("/keyword-apply", keyword_apply, write);
    group.get("/keyword-category", list_category_rules);
    group.post("/regeln/reihenfolge", reorder_rules, write);
    group.get("/regeln/pruefung", check_rules);
    // A POST because `regel_id` travels in the body, yet it only plans and changes nothing, so the
    // token check without the write right is enough; carrying the plan out on the next route needs
    // that right.
    group.post("/regeln/probelauf", dry_run, api_token());
    group.post("/regeln/anwenden", apply_rule, write);
    group.get("/keyword-subcategory", list_subcategory_rules).post("/keyword-subcategory", save_subcategory_rule, write);
    group.del("/keyword-subcategory/(\\d+)", delete_subcategory_rule, write);
    group.get("/subcategory-preview", subcategory_preview);
    group.post("/subcategory-apply", subcategory_apply, write);
    group.post("/keyword-import-preview", keyword_import_preview, workbook);
    group.post("/keyword-import-apply", keyword_import_apply, write);
}

}  // namespace zentavo::routes
