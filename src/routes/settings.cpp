// The settings page: one route, every form posts to it and names itself in `form_type`.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/best_effort.h"
#include "base/logging.h"
#include "db/db.h"
#include "importing/import_data.h"
#include "importing/paperless.h"
#include "routes/category_support.h"
#include "routes/routes.h"
#include "routes/settings_views.h"
#include "services/accounts.h"
#include "services/data_service.h"
#include "services/reference_data.h"
#include "services/settings.h"
#include "services/users.h"
#include "services/starter_set.h"
#include "util/errors.h"
#include "util/text.h"
#include "web/render.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// The names `?tab=` may carry; open_tab() turns any other into `zuordnungen`. A tab returned by a
// form handler has to be listed here, or the page would open on the wrong tab without an error.
// The array's size is written out, so a new tab needs the 10 raised too.
constexpr std::array<std::string_view, 10> TABS = {"zuordnungen", "konten",      "hauptkategorien", "unterkategorien", "paperless",
                                                   "investitionen", "import", "export",          "freigaben",       "admin"};

auto app_log() { return base::app_logger(); }


// ---- accounts, keyword rules, categories -------------------------------------------------

std::string konto_form(RequestContext& context) {
    // With an ID the form updates that account, without one it adds a new one. All checks come
    // before the service call, so a refused form has written nothing.
    const auto konto_id = web::form_int(context.request, "konto_id");
    services::AccountFields fields{web::form_text(context.request, "name"), web::form_text(context.request, "beschreibung"),
                                   web::form_text(context.request, "iban")};
    // One of the two is enough: a name without an IBAN passes, and so does the reverse. This
    // refusal is a flash and a normal return, so the browser is still redirected to the tab.
    if (fields.name.empty() && fields.iban.empty()) {
        context.session.flash("error", "Name oder IBAN des Kontos ist erforderlich.");
        return "konten";
    }
    // An empty field leaves the opening balance unset. Text that cannot be read as an amount is
    // thrown instead of flashed, which ends the handler before anything is stored.
    if (const std::string opening = web::form_text(context.request, "anfangssaldo"); !opening.empty()) {
        fields.anfangssaldo = services::read_signed_amount(opening);
        if (!fields.anfangssaldo) throw ValidationError(fmt::format("Ungültiger Anfangssaldo: '{}'", opening));
    }
    if (konto_id) {
        // Flash and log line follow the service call, so an exception from it leaves no success
        // message behind. The other handlers keep this order, and new ones should too.
        services::update_account(context.db(), context.owner(), *konto_id, fields);
        context.session.flash("success", "Konto wurde aktualisiert.");
        app_log()->info("Konto aktualisiert: ID={}, Name={}", *konto_id, fields.name);
    } else {
        services::add_account(context.db(), context.owner(), fields);
        context.session.flash("success", "Konto wurde angelegt.");
        // The log gets the first eight characters of the IBAN, not the whole number.
        app_log()->info("Konto angelegt: Name={}, IBAN={}...", fields.name, util::first_chars(fields.iban, 8));
    }
    return "konten";
}

std::string konto_delete_form(RequestContext& context) {
    const auto konto_id = web::form_int(context.request, "konto_id");
    // Unlike in konto_form(), a missing ID cannot mean a new entry here, so it is refused before
    // the service is asked.
    if (!konto_id) {
        context.session.flash("error", "Konto konnte nicht gelöscht werden: ID fehlt.");
        return "konten";
    }
    services::delete_account(context.db(), context.owner(), *konto_id);
    context.session.flash("success", "Konto wurde gelöscht.");
    app_log()->warn("Konto gelöscht: ID={}", *konto_id);
    return "konten";
}

std::string keyword_form(RequestContext& context) {
    const auto mapping_id = web::form_int(context.request, "mapping_id");
    // The keyword is put into its rule form before the check for emptiness, so input of which
    // nothing remains is refused like an empty field.
    const std::string keyword = services::keyword_rule_text(web::form_text(context.request, "keyword"));
    const std::string category = web::form_text(context.request, "category_name");
    const std::string subcategory = web::form_text(context.request, "unterkategorie");
    if (keyword.empty() || category.empty()) {
        context.session.flash("error", "Kategorie und Schlüsselwort sind erforderlich.");
        return "zuordnungen";
    }
    // An empty subcategory is passed on as nullopt, so a rule without a subcategory stays distinct
    // from one whose subcategory is an empty text.
    const services::KeywordRuleFields fields{keyword, category, subcategory.empty() ? std::nullopt : std::optional<std::string>(subcategory)};
    if (mapping_id) {
        // Rules and categories are written under ref_owner(), accounts under owner(). The two must
        // not be swapped: read_reference_data() looks the rules up under ref_owner() as well.
        services::update_keyword_rule(context.db(), context.ref_owner(), *mapping_id, fields);
        context.session.flash("success", "Zuordnung wurde aktualisiert.");
        app_log()->info("Keyword-Zuordnung aktualisiert: {} → {}", keyword, category);
    } else {
        services::add_keyword_rule(context.db(), context.ref_owner(), fields);
        context.session.flash("success", "Zuordnung wurde gespeichert.");
        app_log()->info("Keyword-Zuordnung erstellt: {} → {}", keyword, category);
    }
    return "zuordnungen";
}

std::string keyword_delete_form(RequestContext& context) {
    const auto mapping_id = web::form_int(context.request, "mapping_id");
    if (!mapping_id) {
        context.session.flash("error", "Zuordnung konnte nicht gelöscht werden: ID fehlt.");
        return "zuordnungen";
    }
    services::delete_keyword_rule(context.db(), context.ref_owner(), *mapping_id);
    context.session.flash("success", "Zuordnung wurde gelöscht.");
    app_log()->warn("Keyword-Zuordnung gelöscht: ID={}", *mapping_id);
    return "zuordnungen";
}

std::string category_form(RequestContext& context) {
    const std::string name = web::form_text(context.request, "category_name");
    if (name.empty()) {
        context.session.flash("error", "Name der Kategorie ist erforderlich.");
        return "hauptkategorien";
    }
    services::add_category(context.db(), context.ref_owner(), name);
    context.session.flash("success", "Kategorie wurde gespeichert.");
    app_log()->info("Kategorie-Stammdaten angelegt: {}", name);
    return "hauptkategorien";
}

std::string category_delete_form(RequestContext& context) {
    const auto category_id = web::form_int(context.request, "category_id");
    if (!category_id) {
        context.session.flash("error", "Kategorie konnte nicht gelöscht werden: ID fehlt.");
        return "hauptkategorien";
    }
    services::delete_category_with_rules(context.db(), context.ref_owner(), *category_id);
    context.session.flash("success", "Kategorie wurde gelöscht.");
    app_log()->warn("Kategorie gelöscht: ID={}", *category_id);
    return "hauptkategorien";
}

// Renames and merges: the new name existing already makes it a merge.
std::string category_rename_form(RequestContext& context) {
    const std::string alt = web::form_text(context.request, "alt"), neu = web::form_text(context.request, "neu");
    // The counts from the service go into the message, so the user reads what the rename or merge
    // touched and not just that it ran.
    const services::RenameCounts counts = services::rename_category(context.db(), rename_scope(context), alt, neu);
    context.session.flash("success", services::rename_message(alt, neu, counts));
    app_log()->info("Kategorie umbenannt: {} → {}", alt, neu);
    return "hauptkategorien";
}

// The subcategory is chosen as "category|subcategory", as the investment form's pairs.
std::string subcategory_rename_form(RequestContext& context) {
    const std::string pair = web::form_text(context.request, "alt"), neu = web::form_text(context.request, "neu");
    // Only the first bar separates: "Wohnen|Strom" gives the category "Wohnen" and the subcategory
    // "Strom". Without a bar, find() returns npos, so the whole text becomes the category and
    // `alt` stays empty.
    const auto bar = pair.find('|');
    const std::string kategorie = pair.substr(0, bar), alt = bar == std::string::npos ? std::string() : pair.substr(bar + 1);
    const services::RenameCounts counts = services::rename_subcategory(context.db(), rename_scope(context), kategorie, alt, neu);
    context.session.flash("success", services::rename_message(alt, neu, counts));
    app_log()->info("Unterkategorie umbenannt: {} / {} → {}", kategorie, alt, neu);
    return "unterkategorien";
}

// ---- sharing and administration ----------------------------------------------------------

std::string share_add_form(RequestContext& context) {
    const std::string grantee = web::form_text(context.request, "grantee_id");
    const std::string& self = context.user->user_id;
    // A share with oneself is refused here, as is a form sent without a choice. The owner of the
    // share is the signed-in user, not the owner of the ledger that is open.
    if (grantee.empty() || grantee == self) {
        context.session.flash("error", "Bitte einen anderen Benutzer auswählen.");
        return "freigaben";
    }
    services::save_share(context.db(), self, grantee, web::form_checked(context.request, "can_write"));
    context.session.flash("success", "Freigabe gespeichert.");
    return "freigaben";
}

std::string share_delete_form(RequestContext& context) {
    if (const auto share_id = web::form_int(context.request, "share_id")) services::delete_share(context.db(), context.user->user_id, *share_id);
    context.session.flash("success", "Freigabe entfernt.");
    return "freigaben";
}

std::string admin_ref_mode_form(RequestContext& context) {
    std::string mode = web::form_text(context.request, "reference_data_mode");
    // Any value other than "per_user", an empty one included, counts as "shared", so no unknown
    // mode reaches the settings table.
    if (mode != "per_user") mode = "shared";
    services::set_setting(context.db(), "reference_data_mode", mode);
    // Seeding follows the stored mode and runs on each save with "per_user", also when that mode
    // was already set. Switching to "shared" seeds nothing.
    if (mode == "per_user") services::seed_per_user_reference_data(context.db());
    context.session.flash("success", fmt::format("Referenzdaten-Modus auf „{}“ gesetzt.", mode));
    return "admin";
}

std::string admin_user_flag_form(RequestContext& context) {
    const std::string user_id = web::form_text(context.request, "user_id");
    const std::string flag = web::form_text(context.request, "flag");
    // An unknown flag or a missing user ends the form without a message. The check also lets the
    // choice below be a plain either-or: what is not `is_admin` can only be `sharing_enabled`
    // there.
    if (user_id.empty() || (flag != "is_admin" && flag != "sharing_enabled")) return "admin";
    // Only the value "1" sets the flag; any other text, or none, clears it.
    services::set_user_flag(context.db(), user_id, flag == "is_admin" ? services::UserFlag::is_admin : services::UserFlag::sharing_enabled,
                            web::form_text(context.request, "value") == "1");
    context.session.flash("success", "Benutzer aktualisiert.");
    return "admin";
}

std::string admin_claim_form(RequestContext& context) {
    // No form field is read: the rows go to whoever is signed in. The admin right was checked by
    // require_form_right() through the name's `admin_` prefix.
    services::claim_unowned_data(context.db(), context.user->user_id);
    context.session.flash("success", "Bestehende (nicht zugeordnete) Daten wurden dir zugeordnet.");
    return "admin";
}

// ---- configuration -----------------------------------------------------------------------

std::string paperless_form(RequestContext& context) {
    // The fields are filled by position. Several of them share a type, so a changed order in the
    // struct would still compile and put values into the wrong fields.
    const importing::PaperlessForm form{web::form_checked(context.request, "paperless_enabled"), web::form_text(context.request, "paperless_ip"),
                                        web::form_text(context.request, "paperless_token"), web::form_text(context.request, "document_type_id"),
                                        web::form_checked(context.request, "paperless_token_remove")};
    // The form is laid over the current configuration and the result is saved as a whole, so the
    // settings of other tabs have to come through with_paperless_form() unchanged.
    context.ledger.config.save(importing::with_paperless_form(context.ledger.config.current(), form));
    context.session.flash("success", "Paperless-Einstellungen wurden gespeichert.");
    return "paperless";
}

std::string investment_form(RequestContext& context) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each chosen entry arrives as its own `inv_pair` value. "Depot | ETF" becomes the pair
    // "Depot" and "ETF" after stripping; "Depot" alone gets an empty second part, and "|ETF" is
    // dropped for want of a main category.
    for (const std::string& value : web::form_values(context.request, "inv_pair")) {
        const auto bar = value.find('|');
        std::string kategorie = util::strip(value.substr(0, bar));
        std::string kategorie2 = bar == std::string::npos ? std::string() : util::strip(value.substr(bar + 1));
        if (!kategorie.empty()) pairs.emplace_back(std::move(kategorie), std::move(kategorie2));
    }
    // Called even when no pair was chosen; the empty list is then what gets saved.
    services::save_investment_pairs(context.db(), pairs);
    context.session.flash("success", "Investitions-Kategorien wurden gespeichert.");
    return "investitionen";
}

std::string starter_set_form(RequestContext& context) {
    // The counts say what was added by this call; the log line and the message are both made from
    // them.
    const services::StarterSetCounts added = services::add_starter_set(context.db(), context.ref_owner());
    app_log()->info("Vorschlag übernommen: {} Kategorien, {} Unterkategorien, {} Regeln", added.kategorien, added.unterkategorien, added.regeln);
    context.session.flash("success", services::starter_set_message(added));
    return "hauptkategorien";
}

std::string import_rules_form(RequestContext& context) {
    // Five flags in a row, filled by position: swapping two compiles without a warning. Browsers
    // leave unticked boxes out of a form, so a missing field means off, and each save writes all
    // five rules.
    const importing::ImportRules rules{web::form_checked(context.request, "skip_umbuchungen"), web::form_checked(context.request, "skip_tr_trades"),
                                       web::form_checked(context.request, "skip_tr_transfers"),
                                       web::form_checked(context.request, "skip_errors_silently"), web::form_checked(context.request, "apply_rules")};
    context.ledger.config.save(importing::with_import_rules(context.ledger.config.current(), rules));
    context.session.flash("success", "Import-Regeln wurden gespeichert.");
    return "import";
}

// Each form runs and returns the tab the page opens with afterwards; what its service refuses
// is answered by the error boundary with the form's failure answer.
using FormHandler = std::string (*)(RequestContext&);

// Ties a handler to the answer given when it throws, so the handlers need no error handling of
// their own.
struct SettingsForm {
    FormHandler run;
    web::FailureAnswer failure;
};

// What a form's flash says about a clash with an existing row.
constexpr const char* CLASH_TEXT = "Ein solcher Eintrag besteht bereits.";

// Builds a table entry whose failure leads back to the form's own tab: with `konten` the target is
// `/settings?tab=konten`. The `log_subject` values in the table are names of form fields the
// handlers read, so renaming a field means changing its entry too.
SettingsForm form(FormHandler run, std::string prefix, const std::string& tab, std::string log_label, std::string log_subject = "") {
    web::FailureAnswer failure = web::flash_failure(std::move(prefix), "/settings?tab=" + tab, std::move(log_label), std::move(log_subject));
    failure.clash_text = CLASH_TEXT;
    return {run, std::move(failure)};
}

// Takes the finished entry by value, changes one switch and hands it back, so it can be wrapped
// around form() inside the table.
SettingsForm passing_validation(SettingsForm entry) {
    entry.failure.passes_validation = true;
    return entry;
}

// Maps `form_type` to its entry. The table is built on the first call and lives until the program
// ends, which settings_post() relies on when it keeps a pointer to an entry's failure answer. A
// new form needs an entry here and a look at require_form_right(), which goes by the name.
const std::map<std::string, SettingsForm, std::less<>>& settings_forms() {
    static const std::map<std::string, SettingsForm, std::less<>> FORMS = {
        {"konto", form(konto_form, "Konto konnte nicht angelegt werden", "konten", "Fehler beim Anlegen/Aktualisieren des Kontos")},
        {"konto_delete", form(konto_delete_form, "Konto konnte nicht gelöscht werden", "konten", "Fehler beim Löschen des Kontos", "konto_id")},
        {"keyword", form(keyword_form, "Zuordnung konnte nicht gespeichert werden", "zuordnungen", "Fehler beim Speichern der Keyword-Zuordnung")},
        {"keyword_delete",
         form(keyword_delete_form, "Zuordnung konnte nicht gelöscht werden", "zuordnungen", "Fehler beim Löschen der Keyword-Zuordnung", "mapping_id")},
        {"category_master",
         form(category_form, "Kategorie konnte nicht gespeichert werden", "hauptkategorien", "Fehler beim Anlegen der Kategorie", "category_name")},
        {"starter_set", form(starter_set_form, "Vorschlag konnte nicht übernommen werden", "hauptkategorien", "Fehler beim Übernehmen des Vorschlags")},
        {"category_rename",
         form(category_rename_form, "Kategorie konnte nicht umbenannt werden", "hauptkategorien", "Fehler beim Umbenennen der Kategorie", "alt")},
        {"subcategory_rename",
         form(subcategory_rename_form, "Unterkategorie konnte nicht umbenannt werden", "unterkategorien", "Fehler beim Umbenennen der Unterkategorie", "alt")},
        {"category_delete",
         form(category_delete_form, "Kategorie konnte nicht gelöscht werden", "hauptkategorien", "Fehler beim Löschen der Kategorie", "category_id")},
        {"share_add",
         form(share_add_form, "Freigabe konnte nicht gespeichert werden", "freigaben", "Fehler beim Speichern der Freigabe für", "grantee_id")},
        {"share_delete",
         passing_validation(form(share_delete_form, "Freigabe konnte nicht entfernt werden", "freigaben", "Fehler beim Entfernen der Freigabe"))},
        {"admin_ref_mode", {admin_ref_mode_form, {}}},
        {"admin_user_flag",
         form(admin_user_flag_form, "Benutzer konnte nicht aktualisiert werden", "admin", "Fehler beim Ändern des Benutzers", "user_id")},
        {"admin_claim", form(admin_claim_form, "Daten konnten nicht zugeordnet werden", "admin", "Fehler beim Zuordnen nicht zugeordneter Daten")},
        // The token is never part of a failure's text: only the file operation can fail there.
        {"paperless",
         form(paperless_form, "Paperless-Einstellungen konnten nicht gespeichert werden", "paperless", "Fehler beim Speichern der Paperless-Einstellungen")},
        {"investitionen", {investment_form, {}}},
        {"import_rules", form(import_rules_form, "Import-Regeln konnten nicht gespeichert werden", "import", "Fehler beim Speichern der Import-Regeln")},
    };
    return FORMS;
}

// The right is decided by the form's name alone, so a form nobody handles still needs one.
void require_form_right(const RequestContext& context, std::string_view form_type) {
    // These forms change things that belong to no single ledger: the configuration, the investment
    // pairs, the mode and other users' flags. A new form whose name starts with `admin_` is
    // covered without a change here.
    if (form_type == "paperless" || form_type == "import_rules" || form_type == "investitionen" || form_type.starts_with("admin_")) {
        context.require_admin();
    } else if (!form_type.starts_with("share_")) {
        // Forms starting with `share_` need no write right, since they act on the signed-in user's
        // own shares and not on the open ledger. A new form must not take that prefix if it writes
        // to the ledger.
        context.require_write();
    }
}

// ---- the page ----------------------------------------------------------------------------

std::string open_tab(const RequestContext& context) {
    auto tab = web::query_raw(context.request, "tab");
    if (!tab && web::query_raw(context.request, "mapping_id")) tab = "zuordnungen";
    std::string chosen = tab.value_or("zuordnungen");
    // The name comes from the address and later becomes part of a template key, so only listed
    // tabs are let through: `?tab=foo` opens `zuordnungen`.
    if (std::find(TABS.begin(), TABS.end(), chosen) == TABS.end()) chosen = "zuordnungen";
    // A user who is not an admin lands on the default tab instead of getting an error. This only
    // chooses the tab; the right to post admin forms is checked in require_form_right().
    if (chosen == "admin" && !context.user->is_admin) chosen = "zuordnungen";
    return chosen;
}

// The page's parts are read one by one: a part that cannot be read stays empty (with a log line),
// so that the other tabs and their forms still serve.
// Runs one read of the page; the page opens without that part when it fails.
template <class Read>
std::optional<std::string> read_part(const char* part, Read&& read) {
    // Empty when the read succeeded, otherwise the failure's text, so a caller's `if` on the
    // result is the failure branch. Reads hand over their data through captured variables, which
    // keep whatever was assigned before the failure.
    return base::best_effort(fmt::format("Einstellungen: {} nicht lesbar", part), std::forward<Read>(read));
}

json read_accounts(RequestContext& context) {
    std::vector<services::Account> konten;
    std::optional<services::Account> edit_konto;
    // The one read whose failure is also shown to the user; the other parts leave it at the log
    // line.
    if (const auto failure = read_part("Konten", [&] { konten = services::fetch_konten_details(context.db(), context.owner()); })) {
        context.session.flash("error", fmt::format("Konten konnten nicht geladen werden (Tabelle vorhanden?): {}", *failure));
    }
    // The page opens without the account to edit rather than not at all.
    read_part("Zu bearbeitendes Konto", [&] {
        // Read apart from the list, so a failure with `edit_id` does not cost the accounts already
        // read. Without `edit_id` nothing is looked up and the form opens for a new account.
        if (const auto edit_id = web::query_int(context.request, "edit_id")) edit_konto = services::find_account(context.db(), context.owner(), *edit_id);
    });
    return accounts_part(konten, edit_konto);
}

json read_reference_data(RequestContext& context) {
    ReferenceDataRead read;
    // The page shows what was read before a failure rather than no page at all.
    read_part("Stammdaten und Zuordnungen", [&] {
        // The reads fill `read` one after the other, and the order decides what survives: if the
        // keyword rules fail, categories and subcategories are still shown, while pairs and
        // suggestions stay empty.
        const std::string ref = context.ref_owner();
        read.categories = services::fetch_category_master(context.db(), ref, context.owner());
        read.subcategories = services::fetch_subcategories_master(context.db(), ref);
        read.keyword_mappings = services::fetch_keyword_mappings(context.db(), ref, services::MappingOrder::as_tried);
        if (const auto mapping_id = web::query_int(context.request, "mapping_id")) {
            read.edit_mapping = services::find_keyword_rule(context.db(), ref, *mapping_id);
        }
        read.subcategory_pairs = services::fetch_subcategory_pairs(context.db(), ref, context.owner());
        read.suggestions = services::rule_suggestions(context.db(), context.owner(), ref);
    });
    const auto stored = services::stored_investment_pairs(context.db());
    // The defaults step in only when nothing is stored. A stored list that is empty is used as it
    // is, so the two cases must stay apart.
    return reference_data_part(read, stored.value_or(services::default_investment_pairs()));
}

json read_sharing(RequestContext& context) {
    SharingRead read;
    const std::string& self = context.user->user_id;
    // Without a complete read the sharing part shows no user lists, and the page still opens.
    read_part("Freigaben und Benutzer", [&] {
        // Read first, so the mode is kept even if one of the user or share lists fails after it.
        read.reference_data_mode = services::reference_data_mode(context.db());
        read.users = services::list_users(context.db());
        read.given = services::list_shares_by_owner(context.db(), self);
        read.received = services::list_shares_for_grantee(context.db(), self);
        // Has to stay the last step: an exception in any read above skips it, and that is how
        // sharing_part() can tell half-read lists from lists that are really empty.
        read.complete = true;
    });
    return sharing_part(read, {.user_id = self, .is_admin = context.user->is_admin});
}

void settings_page(RequestContext& context, Response& response) {
    json view = json{{"title", "Einstellungen"}};
    // Each part is merged into one object and update() overwrites equal keys, so a key used by two
    // parts would end up with the later one's value.
    view.update(read_accounts(context));
    view.update(read_reference_data(context));
    view.update(configuration_part(context.ledger.config.current()));
    view.update(read_sharing(context));
    const std::string tab = open_tab(context);
    view["active_tab"] = tab;
    // Only the open tab gets such a key, for example `tab_konten`; for the other tabs it is
    // absent, not false.
    view["tab_" + tab] = true;
    // Set after the merges because it reads a key that the parts bring along. If the key were
    // missing, the comparison with null would give false.
    view["per_user_mode"] = view["reference_data_mode"] == "per_user";
    response.html(web::render_page(context, "settings.html", view));
}

void settings_post(RequestContext& context, Response& response) {
    std::string form_type = web::form_text(context.request, "form_type");
    // A form that does not name itself is handled as the account form, and it then needs the right
    // of that form.
    if (form_type.empty()) form_type = "konto";
    app_log()->info("Settings-Änderung: form_type={}", form_type);
    // Checked before the table lookup and before any handler runs, so a refusal has changed
    // nothing. The form's own failure answer is not yet in place at this point.
    require_form_right(context, form_type);
    const auto form = settings_forms().find(form_type);
    // An unknown name changes nothing: the page is shown as the direct answer to the POST, without
    // a redirect.
    if (form == settings_forms().end()) return settings_page(context, response);
    // Set before the handler runs, since it is needed when the handler throws. An entry of the
    // kind `boundary` leaves `context.failure` as it was. The pointer leads into the static table
    // and so outlives the request.
    if (form->second.failure.kind != web::FailureAnswer::Kind::boundary) context.failure = &form->second.failure;
    // The handler runs while the address is being built, so an exception means no redirect is
    // sent. After a redirect, reloading the page does not post the form again.
    response.redirect("/settings?tab=" + form->second.run(context));
}

// The route's answer for what no form's own answer covers, such as a failure while the page is
// built for an unknown form. It leads to `/` and not back to the settings, where the same failure
// could happen again.
web::FailureAnswer settings_failure() {
    web::FailureAnswer failure = web::flash_failure("Fehler beim Laden der Einstellungen", "/", "Fehler in settings()");
    failure.clash_text = CLASH_TEXT;
    failure.passes_user_errors = true;
    return failure;
}

}  // namespace

web::RouteGroup settings_routes() {
    web::RouteGroup group("settings", "");
    group.get("/settings", settings_page);
    // All forms of the page come through this one route, so the CSRF check set here covers each
    // entry of settings_forms().
    group.post("/settings", settings_post, web::RouteChecks{.csrf_protect = true, .on_failure = settings_failure()});
    return group;
}

}  // namespace zentavo::routes
