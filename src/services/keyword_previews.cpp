/*
 * Proposes category and subcategory changes for an owner's stored bookings, writes the chosen
 * ones, and manages the rules behind them, including an import from a workbook. The two booking
 * previews stream the bookings through one visitor, test each against the reference owner's rules
 * and collect a proposal only where the stored value differs; they write nothing. The apply
 * functions take their values from the caller and do not run the rules again. The workbook import
 * works the same way in two steps: a preview sorts the rows into new, changed and unchanged rules,
 * and a later call stores the rows handed to it. The functions that write do so inside a
 * transaction.
 */
#include "services/keyword_previews.h"

#include "services/category_rules.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>

#include "services/keyword_rules.h"
#include "services/reference_data.h"
#include "services/reload_category.h"
#include "services/rule_order.h"
#include "util/errors.h"
#include "util/text.h"
#include "util/xlsx.h"
#include "util/json_input.h"

namespace zentavo::services {

namespace {

// NULL and empty text become the same here, so comparisons further down do not tell them apart.
std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

// Keeps the first ten characters, so "2024-03-05 14:30:00" gives "2024-03-05"; a shorter text
// stays whole and NULL gives an empty one.
std::string date_of(const db::Value& value) { return text_of(value).substr(0, 10); }

// A booking as the previews test it, read in place: the texts are valid during the visit only.
struct BookingText {
    // The row and the facts are references and the texts are views, so whatever outlives the visit
    // has to be copied out of them.
    const db::RowView& row;
    std::string_view beschreibung, kategorie, kategorie2, kommentar;
    const StoredBookingFacts& facts;

    // The column numbers here follow the SELECT in for_each_booking: 0 is the id, 1 the date, 6
    // the amount. A change to that list has to be made here too.
    std::int64_t id() const { return row.value(0).as_int(); }
    std::string datum() const { return date_of(row.value(1)); }
    // A booking without an amount is tested as 0.
    double betrag() const { return row.value(6).is_null() ? 0.0 : row.value(6).as_double(); }
    BookingFacts rule_facts() const { return facts.with(betrag()); }
};

// Every booking of the owner, newest first, without a copy of each: 100,000 bookings and more.
void for_each_booking(db::Connection& c, const std::string& owner, const std::function<void(const BookingText&)>& visit) {
    // One slot for each of the columns 2 to 5, so that converting one text of a row does not
    // overwrite another that is already viewed.
    std::string converted[4];  // texts of columns that hold another kind of value
    // Gives a view into the row itself where the column holds text, and otherwise into its slot in
    // `converted`, which the next row may overwrite. Column 5 uses slot 3; columns outside 2 to 5
    // have no slot.
    const auto text_at = [&](const db::RowView& row, std::size_t column) -> std::string_view {
        if (const auto text = row.text(column)) return *text;
        return converted[column - 2] = text_of(row.value(column));
    };
    // Read once before the loop, since the names serve all the rows.
    const AccountNames accounts = account_names(c, owner);
    StoredBookingFacts facts;
    c.execute("SELECT buchungen.id, datum, beschreibung, kategorie, kategorie2, kommentar, betrag, " + rule_facts_columns() + " FROM buchungen" +
                  RULE_FACTS_JOIN + " WHERE buchungen.user_id = %s ORDER BY datum DESC",
              {owner})
        .for_each([&](const db::RowView& row) {
            // The seven columns before it (0 to 6) are the booking's own, so the facts begin at 7.
            // The one object is filled anew for each row before the visit.
            facts.read_from(row, 7, accounts);
            visit(BookingText{row, text_at(row, 2), text_at(row, 3), text_at(row, 4), text_at(row, 5), facts});
        });
}

// The text the rules are tested against, the same the re-categorisation and the import test.
std::string_view rule_text(std::string& buffer, const BookingText& booking) {
    // The returned view points into the caller's buffer and holds until the next call with it;
    // reusing one buffer spares a new string per booking.
    buffer = rule_match_text(booking.beschreibung, booking.kommentar);
    return buffer;
}

}  // namespace

// The first matching rule decides alone: if the booking already agrees with it, no later rule is
// tried and nothing is proposed.
std::vector<CategoryProposal> category_rule_preview(db::Connection& c, const std::string& ref_owner, const std::string& owner) {
    const CategoryRules rules(c, ref_owner);
    std::vector<CategoryProposal> proposals;
    std::string buffer;
    for_each_booking(c, owner, [&](const BookingText& booking) {
        if (booking.beschreibung.empty() && booking.kommentar.empty()) return;
        const CategoryRule* rule = rules.first_match(rule_text(buffer, booking), booking.rule_facts());
        if (rule == nullptr) return;
        const std::string& kategorie = rule->kategorie;
        const std::string& unterkategorie = rule->unterkategorie;
        const bool category_differs = util::trim(booking.kategorie) != util::trim(kategorie);
        // A rule without a subcategory has no say in it: a booking in "Wohnen" / "Miete" that
        // meets a rule for "Wohnen" alone gives no proposal, while one in "Freizeit" does, on
        // account of its category.
        const bool subcategory_differs = !unterkategorie.empty() && util::trim(booking.kategorie2) != util::trim(unterkategorie);
        if (!category_differs && !subcategory_differs) return;
        // The views are copied into strings here because the proposals outlive the row.
        proposals.push_back({booking.id(), booking.datum(), std::string(booking.beschreibung), std::string(booking.kategorie), kategorie,
                             std::string(booking.kategorie2), unterkategorie, rule->schluesselwort});
    });
    return proposals;
}

// An absent or empty subcategory leaves the stored one untouched instead of clearing it. The owner
// is part of each condition, so an id of another owner's booking changes nothing.
void apply_category_updates(db::Connection& c, const std::string& owner, const std::vector<CategoryUpdate>& updates) {
    db::transaction(c, [&](db::Connection&) {
        for (const CategoryUpdate& update : updates) {
            if (update.unterkategorie && !update.unterkategorie->empty()) {
                c.execute("UPDATE buchungen SET kategorie = %s, kategorie2 = %s WHERE id = %s AND user_id = %s",
                          {update.kategorie, *update.unterkategorie, update.id, owner});
            } else {
                c.execute("UPDATE buchungen SET kategorie = %s WHERE id = %s AND user_id = %s", {update.kategorie, update.id, owner});
            }
        }
    });
}

// Within a category the rules come by position, with the id settling ties; without a category
// given they are grouped by category first. A rule without a position is given out with 0.
std::vector<SubcategoryRule> list_subcategory_rules(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& kategorie) {
    std::vector<SubcategoryRule> rules;
    db::Cursor cursor =
        kategorie ? c.execute("SELECT id, schluesselwort, kategorie, unterkategorie, position FROM keyword_subcategory WHERE user_id = %s AND kategorie = %s "
                              "ORDER BY position, id",
                              {ref_owner, *kategorie})
                  : c.execute("SELECT id, schluesselwort, kategorie, unterkategorie, position FROM keyword_subcategory WHERE user_id = %s "
                              "ORDER BY kategorie, position, id",
                              {ref_owner});
    while (auto row = cursor.fetchone()) {
        rules.push_back({(*row)[0].as_int(), text_of((*row)[1]), text_of((*row)[2]), text_of((*row)[3]), (*row)[4].is_null() ? 0 : (*row)[4].as_int()});
    }
    return rules;
}

// Gives the new rule's id, or 0 when a rule with the same text and category was there and only its
// subcategory was replaced.
std::int64_t save_subcategory_rule(db::Connection& c, const std::string& ref_owner, const std::string& schluesselwort, const std::string& kategorie,
                                   const std::string& unterkategorie) {
    return db::transaction(c, [&](db::Connection&) -> std::int64_t {
        const auto existing =
            c.execute("SELECT id FROM keyword_subcategory WHERE schluesselwort = %s AND kategorie = %s AND user_id = %s", {schluesselwort, kategorie, ref_owner})
                .fetchone();
        // The existing row is updated in place, so the rule keeps its id and its position.
        if (existing) {
            c.execute("UPDATE keyword_subcategory SET unterkategorie = %s WHERE id = %s", {unterkategorie, (*existing)[0]});
            return 0;
        }
        const std::int64_t id = c.execute("INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                          {schluesselwort, kategorie, unterkategorie, ref_owner})
                                    .lastrowid();
        // Needs the id of the stored row, so it follows the INSERT, in the same transaction.
        place_new_rule(c, RuleKind::unterkategorie, ref_owner, id);
        return id;
    });
}

// False when the id is unknown or belongs to another owner; nothing is deleted then.
bool delete_subcategory_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id) {
    return db::transaction(c, [&](db::Connection&) {
        return c.execute("DELETE FROM keyword_subcategory WHERE id = %s AND user_id = %s", {id, ref_owner}).rowcount() > 0;
    });
}

std::vector<SubcategoryProposal> subcategory_rule_preview(db::Connection& c, const std::string& ref_owner, const std::string& owner) {
    const SubcategoryRules rules(c, ref_owner);
    std::vector<SubcategoryProposal> proposals;
    std::string buffer;
    for_each_booking(c, owner, [&](const BookingText& booking) {
        // The rules are looked up by the booking's category, so a booking without one is passed
        // over, as is one with no text to test.
        if ((booking.beschreibung.empty() && booking.kommentar.empty()) || booking.kategorie.empty()) return;
        const SubcategoryRule* chosen = rules.first_match(booking.kategorie, rule_text(buffer, booking), booking.rule_facts());
        if (chosen == nullptr) return;
        if (util::trim(booking.kategorie2) == util::trim(chosen->unterkategorie)) return;
        proposals.push_back({booking.id(), booking.datum(), std::string(booking.beschreibung), std::string(booking.kategorie),
                             std::string(booking.kategorie2), chosen->unterkategorie, chosen->schluesselwort});
    });
    return proposals;
}

// Unlike apply_category_updates, this writes an empty subcategory as given.
void apply_subcategory_updates(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::int64_t, std::string>>& updates) {
    db::transaction(c, [&](db::Connection&) {
        for (const auto& [id, unterkategorie] : updates) {
            c.execute("UPDATE buchungen SET kategorie2 = %s WHERE id = %s AND user_id = %s", {unterkategorie, id, owner});
        }
    });
}

// Tells the two forms of a cell apart by parsing it: ["miete"] is a JSON array and is checked as a
// stored rule, while miete is no JSON and 2024 is JSON but no array, so both are read as display
// text. An empty cell gives an empty text; a refused rule leaves as ValidationError.
std::string excel_kw_to_json(std::string_view cell) {
    const std::string text = util::trim(cell);
    if (text.empty()) return "";
    const nlohmann::json parsed = util::parse_json_bounded(text);
    if (!parsed.is_discarded() && parsed.is_array()) return checked_rule_text(text);
    return rule_text_from_display(text);
}

KeywordImportPreview keyword_import_preview(db::Connection& c, const std::string& ref_owner, const std::filesystem::path& file) {
    const util::xlsx::Workbook workbook = util::xlsx::Workbook::open(file);
    // Header title to column index, filled from the first row, so the columns may stand in any
    // order. Of two columns with the same title the first counts.
    std::map<std::string, std::size_t> columns;
    std::vector<RuleRow> rows;
    workbook.for_each_row(workbook.active_sheet(), [&](std::size_t index, util::xlsx::Row& cells) {
        // A column the file lacks and a row that ends before it both read as empty, which is how
        // the optional Unterkategorie may be missing.
        const auto cell = [&](const char* title) {
            const auto column = columns.find(title);
            if (column == columns.end() || column->second >= cells.size()) return std::string();
            return util::trim(util::xlsx::cell_text(cells[column->second]));
        };
        // The header has to be read first, as the cells of the later rows are found through it.
        if (index == 0) {
            for (std::size_t i = 0; i < cells.size(); ++i) columns.emplace(util::trim(util::xlsx::cell_text(cells[i])), i);
            std::string missing;
            for (const char* required : {"Schlüsselwort", "Hauptkategorie"}) {
                if (!columns.count(required)) missing += (missing.empty() ? "" : ", ") + std::string(required);
            }
            if (!missing.empty()) {
                throw UserError("Fehlende Pflichtspalten: " + missing + ". Erwartet: Schlüsselwort, Hauptkategorie, Unterkategorie (optional)");
            }
            return true;
        }
        std::string rule_text;
        // The rule is read before the row is judged complete, so an unreadable one refuses the
        // file even where the category is empty. Index 4 is reported as "Zeile 5", as a
        // spreadsheet counts.
        try {
            rule_text = excel_kw_to_json(cell("Schlüsselwort"));
        } catch (const ValidationError& e) {
            // The whole file is refused: a rule left out would be missed without a word.
            throw ValidationError(fmt::format("Zeile {}: {}", index + 1, e.what()));
        }
        RuleRow row{std::move(rule_text), cell("Hauptkategorie"), cell("Unterkategorie")};
        // Rows lacking the rule or the category are dropped without a warning; only a file left
        // with no rows at all is an error.
        if (!row.schluesselwort.empty() && !row.kategorie.empty()) rows.push_back(std::move(row));
        return true;
    });
    if (rows.empty()) throw UserError("Keine gültigen Zeilen in der Datei gefunden");

    // Stored rules by their text. Should a text be stored twice, the one with the lower id is
    // kept, as emplace does not replace.
    std::map<std::string, std::pair<std::string, std::string>> stored;
    db::Cursor rules = c.execute("SELECT schluesselwort, kategorie, unterkategorie FROM keyword_category WHERE user_id = %s ORDER BY id", {ref_owner});
    while (auto row = rules.fetchone()) stored.emplace(text_of((*row)[0]), std::make_pair(text_of((*row)[1]), text_of((*row)[2])));
    std::set<std::string> categories;
    db::Cursor names = c.execute("SELECT name FROM category WHERE user_id = %s", {ref_owner});
    while (auto row = names.fetchone()) categories.insert(text_of((*row)[0]));

    KeywordImportPreview preview;
    std::set<std::string> seen;
    for (const RuleRow& row : rows) {
        const std::string display = format_kw_rule(row.schluesselwort);
        // Compared after conversion, so two cells written differently that give the same rule text
        // count as duplicates; the first row stands.
        if (!seen.insert(row.schluesselwort).second) {
            preview.warnings.push_back("Doppelter Schlüsselwort-Eintrag übersprungen: „" + display + "\"");
            continue;
        }
        // Only a warning: the rule still goes into one of the three lists below.
        if (!categories.count(row.kategorie)) {
            preview.warnings.push_back("Unbekannte Hauptkategorie „" + row.kategorie + "\" für Schlüsselwort „" + display + "\" – wird trotzdem angelegt");
        }
        ImportedRule rule{row.schluesselwort, display, row.kategorie, row.unterkategorie, "", ""};
        const auto existing = stored.find(row.schluesselwort);
        if (existing == stored.end()) {
            preview.new_rules.push_back(std::move(rule));
        } else if (existing->second.first != row.kategorie || existing->second.second != row.unterkategorie) {
            // The old values are filled for changed rules only; they stay empty for new and
            // unchanged ones.
            rule.alte_kategorie = existing->second.first;
            rule.alte_unterkategorie = existing->second.second;
            preview.updated.push_back(std::move(rule));
        } else {
            preview.unchanged.push_back(std::move(rule));
        }
    }
    return preview;
}

// Gives the counts of inserted and updated rules. A rule that is already stored counts as updated
// even when its values stay the same, and incomplete rows count in neither.
std::pair<std::int64_t, std::int64_t> keyword_import_apply(db::Connection& c, const std::string& ref_owner, const std::vector<RuleRow>& rows) {
    return db::transaction(c, [&](db::Connection&) {
        std::int64_t inserted = 0, updated = 0;
        for (const RuleRow& row : rows) {
            const std::string text = checked_rule_text(util::trim(row.schluesselwort));
            const std::string kategorie = util::trim(row.kategorie);
            const std::string unterkategorie = util::trim(row.unterkategorie);
            if (text.empty() || kategorie.empty()) continue;
            // An empty subcategory is stored as NULL and so clears the one an existing rule had.
            const db::Value sub = unterkategorie.empty() ? db::Value() : db::Value(unterkategorie);
            const auto existing = c.execute("SELECT id FROM keyword_category WHERE schluesselwort = %s AND user_id = %s", {text, ref_owner}).fetchone();
            if (existing) {
                c.execute("UPDATE keyword_category SET kategorie = %s, unterkategorie = %s WHERE id = %s", {kategorie, sub, (*existing)[0]});
                ++updated;
            } else {
                const std::int64_t id = c.execute("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                                  {text, kategorie, sub, ref_owner})
                                            .lastrowid();
                place_new_rule(c, RuleKind::kategorie, ref_owner, id);
                ++inserted;
            }
            // Runs for updated rules as well, since an update can name a category the owner does
            // not have yet.
            add_rule_categories(c, ref_owner, kategorie, unterkategorie.empty() ? std::nullopt : std::optional<std::string>(unterkategorie));
        }
        return std::make_pair(inserted, updated);
    });
}

}  // namespace zentavo::services
