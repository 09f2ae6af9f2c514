/*
 * Reads, checks, writes and matches the rules that assign bookings by their text. A rule is a list
 * of alternative groups; a group holds when all its keywords occur, none of its excluded words
 * does and its conditions fit the booking. parse_kw_rule reads stored text leniently and marks
 * what it cannot read, and matching and display build on it; checked_rule_text is the strict
 * reader, which throws and hands its groups to format_kw_rule_json. rule_text_from_display turns
 * the display form back into stored JSON, through that check when a condition is present.
 * RuleMatcher parses many rules once into a single automaton and then answers per text, sharing
 * conditions_hold with match_kw_rule so that both judge conditions alike.
 */
#include "services/keyword_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include <cmath>

#include "services/filters.h"
#include "util/errors.h"
#include "util/json_input.h"
#include "util/money.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

// Presence of one of these members is what makes checked_rule_text check a rule at all. A new
// condition must be added here too, or a rule that has only that condition would be returned
// unchecked.
const char* const CONDITION_MEMBERS[] = {"nicht", "betrag_von", "betrag_bis", "betrag_art", "richtung", "iban", "glaeubiger_id", "mandatsreferenz", "konto"};

// Only presence counts, not the value: a group with "iban": null has condition members as well.
bool has_condition_members(const nlohmann::json& element) {
    if (!element.is_object()) return false;
    for (const char* member : CONDITION_MEMBERS) {
        if (element.contains(member)) return true;
    }
    return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// IBANs and creditor ids are written in groups of four or in one piece, in either case.
std::string compact_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only a to z are raised, so the bytes of multi-byte UTF-8 characters pass through unchanged
    // and later fail sepa_shape. "de02 1203" becomes "DE021203".
    for (const char c : text) {
        if (!is_space(c)) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The ISO 7064 check both IBANs and SEPA creditor ids carry: letters count 10 to 35.
bool mod97_holds(std::string_view text) {
    // The number is far too long for an integer, so only its remainder is carried along. It stays
    // below 97 before each step, which keeps the largest intermediate value at 96 * 100 + 35 =
    // 9635.
    unsigned remainder = 0;
    for (const char c : text) {
        if (is_digit(c)) {
            remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
        } else if (is_upper(c)) {
            // A letter stands for two decimal digits, hence the factor 100. "DE" gives 13, then
            // 1314 % 97 = 53.
            remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
        } else {
            return false;
        }
    }
    // An empty text ends with remainder 0 and so does not hold.
    return remainder == 1;
}

// Two letters, two check digits, then letters and digits: what IBAN and creditor id start with.
bool sepa_shape(const std::string& code, std::size_t min_size, std::size_t max_size) {
    // The size is tested first because the next line reads the first four characters without a
    // check of its own; min_size must therefore be at least 4.
    if (code.size() < min_size || code.size() > max_size) return false;
    if (!is_upper(code[0]) || !is_upper(code[1]) || !is_digit(code[2]) || !is_digit(code[3])) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return is_upper(c) || is_digit(c); });
}

// A typo in an IBAN or creditor id would make a rule that silently never matches: the check
// digits are checked.
std::optional<std::string> read_iban(std::string_view text) {
    const std::string code = compact_upper(text);
    // The check runs with the first four characters moved to the end: "DE02120300000000202051" is
    // tested as "120300000000202051DE02". The code is returned in compact upper case, the form in
    // which rules store it.
    if (!sepa_shape(code, 15, 34) || !mod97_holds(code.substr(4) + code.substr(0, 4))) return std::nullopt;
    return code;
}

// The creditor id's check digits leave out its business code (positions 5 to 7).
std::optional<std::string> read_creditor_id(std::string_view text) {
    const std::string code = compact_upper(text);
    // The minimum of 8 guarantees that substr(7) has something to take. "DE98ZZZ09999999999" is
    // tested as "09999999999DE98", without "ZZZ".
    if (!sepa_shape(code, 8, 35) || !mod97_holds(code.substr(7) + code.substr(0, 4))) return std::nullopt;
    return code;
}

// Inner blanks and letter case are kept as given. The comparison in conditions_hold ignores the
// case and outer blanks, but inner blanks count.
std::optional<std::string> read_mandate(std::string_view text) {
    std::string mandate = util::trim(text);
    if (mandate.empty() || mandate.size() > 35) return std::nullopt;
    return mandate;
}

// The value may be an account's IBAN or its name, so no check digits can be demanded here;
// conditions_hold tries it as both.
std::optional<std::string> read_account(std::string_view text) {
    std::string account = util::trim(text);
    if (account.empty() || account.size() > 200) return std::nullopt;
    return account;
}

// The conditions on a booking's texts: the member that stores each, its reader and the reason a
// value that does not read is refused with.
struct TextCondition {
    const char* member;
    // A pointer to member lets one loop fill, check and write each of these fields.
    std::string KeywordGroup::* field;
    std::optional<std::string> (*read)(std::string_view);
    const char* refusal;  // {} is the value given
};
// read_conditions, checked_rule_text and format_kw_rule_json all run over this table, and its
// order is the order in which the members are written. The display form is not driven by it:
// format_kw_rule and read_display_part name each condition themselves.
const TextCondition TEXT_CONDITIONS[] = {
    {"iban", &KeywordGroup::iban, read_iban, "„{}“ ist keine gültige IBAN"},
    {"glaeubiger_id", &KeywordGroup::glaeubiger_id, read_creditor_id, "„{}“ ist keine gültige Gläubiger-ID"},
    {"mandatsreferenz", &KeywordGroup::mandatsreferenz, read_mandate, "„{}“: eine Mandatsreferenz hat 1 bis 35 Zeichen"},
    {"konto", &KeywordGroup::konto, read_account, "„{}“: ein Konto (IBAN oder Name) erwartet"},
};

// The conditions of a stored group; a member that does not read marks the group unreadable.
void read_conditions(const nlohmann::json& element, KeywordGroup& group) {
    if (const auto nicht = element.find("nicht"); nicht != element.end()) {
        // Marked instead of thrown, so that one damaged rule does not stop the reading of the
        // others. The loop below then runs over an empty array.
        if (!nicht->is_array()) group.unlesbar = true;
        for (const auto& word : nicht->is_array() ? *nicht : nlohmann::json::array()) {
            // An empty word is contained in every text and would exclude every booking, so it is
            // dropped.
            if (!word.is_string()) group.unlesbar = true;
            else if (!word.get_ref<const std::string&>().empty()) group.nicht.push_back(word.get<std::string>());
        }
    }
    for (const auto& [member, bound] : {std::pair{"betrag_von", &group.betrag_von}, std::pair{"betrag_bis", &group.betrag_bis}}) {
        const auto found = element.find(member);
        if (found == element.end() || found->is_null()) continue;
        // Only a JSON number reads here. An amount given as text, such as "10", marks the group
        // unreadable; checked_rule_text accepts such text and turns it into a number before it is
        // stored.
        if (found->is_number()) *bound = found->get<double>();
        else group.unlesbar = true;
    }
    if (const auto art = element.find("betrag_art"); art != element.end()) {
        // Comparing a JSON value of another type with a text is simply unequal, so a number or
        // null here ends up as unreadable.
        if (*art == "groesse") group.betrag_groesse = true;
        else if (*art != "betrag") group.unlesbar = true;
    }
    if (const auto richtung = element.find("richtung"); richtung != element.end()) {
        if (*richtung == "einnahme") group.richtung = Richtung::einnahme;
        else if (*richtung == "ausgabe") group.richtung = Richtung::ausgabe;
        else if (*richtung != "alle") group.unlesbar = true;
    }
    for (const TextCondition& condition : TEXT_CONDITIONS) {
        const auto found = element.find(condition.member);
        if (found == element.end()) continue;
        // Unlike the amount bounds, null does not count as absent here: anything that is no text,
        // or that its reader refuses, makes the group unreadable.
        const auto value = found->is_string() ? condition.read(found->get_ref<const std::string&>()) : std::nullopt;
        if (value) group.*condition.field = *value;
        else group.unlesbar = true;
    }
}

bool amount_holds(const KeywordGroup& group, std::optional<double> betrag) {
    // betrag_groesse is not asked for, since without a bound it restricts nothing.
    const bool needs_amount = group.richtung != Richtung::alle || group.betrag_von || group.betrag_bis;
    if (!needs_amount) return true;
    // A booking without a known amount cannot meet an amount or direction condition.
    if (!betrag) return false;
    // An amount of zero is neither income nor expense. The direction is tested on the signed
    // amount, before the sign may be dropped below.
    if (group.richtung == Richtung::einnahme && !(*betrag > 0)) return false;
    if (group.richtung == Richtung::ausgabe && !(*betrag < 0)) return false;
    // With bounds 10 to 50, an amount of -20 fails as it stands but holds as a magnitude of 20.
    // Both bounds are inclusive.
    const double value = group.betrag_groesse ? std::fabs(*betrag) : *betrag;
    if (group.betrag_von && value < *group.betrag_von) return false;
    if (group.betrag_bis && value > *group.betrag_bis) return false;
    return true;
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return util::to_lower(util::trim(a)) == util::to_lower(util::trim(b)); }

// compact_upper(a) == compact_upper(b), without making the compact texts: it is asked per booking.
bool compact_equals(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    std::size_t i = 0, j = 0;
    // Blanks are skipped on both sides before the ends are compared, so trailing blanks make no
    // difference: "AB 12 " equals "ab12". Two texts of nothing but blanks are equal too, which is
    // why callers first test that the condition is set.
    while (true) {
        while (i < a.size() && is_space(a[i])) ++i;
        while (j < b.size() && is_space(b[j])) ++j;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (upper(a[i]) != upper(b[j])) return false;
        ++i;
        ++j;
    }
}

// An empty field means that the group does not ask for it. Keywords, excluded words and the
// unreadable mark are not looked at here; the callers must deal with those themselves.
bool conditions_hold(const KeywordGroup& group, const BookingFacts& facts) {
    if (!amount_holds(group, facts.betrag)) return false;
    if (!group.iban.empty() && !compact_equals(facts.gegen_iban, group.iban)) return false;
    if (!group.glaeubiger_id.empty() && !compact_equals(facts.glaeubiger_id, group.glaeubiger_id)) return false;
    if (!group.mandatsreferenz.empty() && !same_ignoring_case(facts.mandatsreferenz, group.mandatsreferenz)) return false;
    // Either the account's number or its name is enough. The number is compared without regard to
    // any blanks, the name only without regard to outer ones.
    if (!group.konto.empty() && !compact_equals(facts.konto, group.konto) &&
        (facts.konto_name.empty() || !same_ignoring_case(facts.konto_name, group.konto))) {
        return false;
    }
    return true;
}

// "DE02 1203 0000 0000 2020 51": an IBAN in the groups of four it is printed in.
std::string in_groups_of_four(const std::string& code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // The test for i > 0 avoids a leading blank. read_iban removes the blanks again, so the
        // displayed form can be read back.
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(code[i]);
    }
    return out;
}

}  // namespace

// An unreadable condition counts as one: the group did ask for something, even if it is not known
// what.
bool KeywordGroup::has_conditions() const {
    return !nicht.empty() || betrag_von || betrag_bis || betrag_groesse || richtung != Richtung::alle || !iban.empty() || !glaeubiger_id.empty() ||
           !mandatsreferenz.empty() || !konto.empty() || unlesbar;
}

std::vector<KeywordGroup> parse_kw_rule(std::string_view raw) {
    const nlohmann::json parsed = util::parse_json_bounded(raw);
    // Valid JSON that is no array is still taken as plain keywords: the rule text 2024 parses as a
    // number and falls through to the line reading below, which yields the keyword "2024".
    if (!parsed.is_discarded() && parsed.is_array()) {
        std::vector<KeywordGroup> groups;
        for (const auto& element : parsed) {
            KeywordGroup group;
            // Elements that are no group objects, and keywords that are no strings, are never
            // written by this system; they are read as far as they make sense.
            if (element.is_object()) {
                const auto keywords = element.find("keywords");
                if (keywords != element.end() && keywords->is_array()) {
                    for (const auto& keyword : *keywords) {
                        // A keyword that is no string is kept as its JSON text, so the number 42
                        // becomes "42".
                        group.keywords.push_back(keyword.is_string() ? keyword.get<std::string>() : keyword.dump());
                    }
                }
                read_conditions(element, group);
            }
            groups.push_back(std::move(group));
        }
        return groups;
    }
    // The plain form holds one keyword per line, and all of them belong to a single group: two
    // lines "miete" and "mai" both have to occur.
    KeywordGroup group;
    std::size_t start = 0;
    // The comparison includes raw.size() so that a last, empty piece is visited as well; start
    // then becomes size + 1 and ends the loop.
    while (start <= raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string_view::npos) end = raw.size();
        std::string piece = util::strip(raw.substr(start, end - start));
        if (!piece.empty()) group.keywords.push_back(std::move(piece));
        start = end + 1;
    }
    // A group without keywords or conditions would hold for every text, so a blank rule yields no
    // group and matches nothing.
    if (group.keywords.empty()) return {};
    return {group};
}

bool match_kw_rule(std::string_view raw, std::string_view text, std::optional<double> betrag) {
    // Only the amount is given and the other facts keep their defaults.
    return match_kw_rule(raw, text, BookingFacts{betrag});
}

bool match_kw_rule(std::string_view raw, std::string_view text, const BookingFacts& facts) {
    // The rule is parsed and its words lowered anew on each call, which suits a single question;
    // for many texts against the same rules RuleMatcher does this work once.
    const std::string lowered = util::to_lower(text);
    const auto in_text = [&](const std::string& keyword) { return util::contains(lowered, util::to_lower(keyword)); };
    for (const KeywordGroup& group : parse_kw_rule(raw)) {
        // The condition that could not be read may have been what narrowed the group, so the group
        // is left out rather than matched too widely. The rule's other groups still count.
        if (group.unlesbar) continue;
        // all_of over no keywords is true, so a group that has only conditions is decided by these
        // alone.
        if (std::all_of(group.keywords.begin(), group.keywords.end(), in_text) && std::none_of(group.nicht.begin(), group.nicht.end(), in_text) &&
            conditions_hold(group, facts)) {
            return true;
        }
    }
    return false;
}

// One unreadable group is enough, even when other groups of the rule can still match.
bool rule_unreadable(std::string_view raw) {
    const std::vector<KeywordGroup> groups = parse_kw_rule(raw);
    return std::any_of(groups.begin(), groups.end(), [](const KeywordGroup& group) { return group.unlesbar; });
}

std::string format_kw_rule(std::string_view raw) {
    const std::vector<KeywordGroup> groups = parse_kw_rule(raw);
    // A rule without groups, such as a blank text or "[]", is shown as it is stored.
    if (groups.empty()) return std::string(raw);
    std::vector<std::string> parts;
    for (const KeywordGroup& group : groups) {
        std::string part;
        // The wording and separators built here are what read_display_part looks for, so a change
        // must be made in both places. A group reads, for example, "a + b; nicht: c, d; nur
        // Ausgaben".
        for (const std::string& keyword : group.keywords) part += (part.empty() ? "" : " + ") + keyword;
        std::vector<std::string> conditions;
        if (!group.nicht.empty()) {
            std::string words;
            for (const std::string& word : group.nicht) words += (words.empty() ? "" : ", ") + word;
            conditions.push_back("nicht: " + words);
        }
        const std::string amount = group.betrag_groesse ? "Betrag (ohne Vorzeichen)" : "Betrag";
        if (group.betrag_von && group.betrag_bis) {
            conditions.push_back(amount + " " + util::fmt_eur(*group.betrag_von) + " bis " + util::fmt_eur(*group.betrag_bis));
        } else if (group.betrag_von) {
            conditions.push_back(amount + " ab " + util::fmt_eur(*group.betrag_von));
        } else if (group.betrag_bis) {
            conditions.push_back(amount + " bis " + util::fmt_eur(*group.betrag_bis));
        }
        if (group.richtung == Richtung::einnahme) conditions.push_back("nur Einnahmen");
        if (group.richtung == Richtung::ausgabe) conditions.push_back("nur Ausgaben");
        if (!group.iban.empty()) conditions.push_back("IBAN " + in_groups_of_four(group.iban));
        if (!group.glaeubiger_id.empty()) conditions.push_back("Gläubiger-ID " + group.glaeubiger_id);
        if (!group.mandatsreferenz.empty()) conditions.push_back("Mandatsreferenz " + group.mandatsreferenz);
        if (!group.konto.empty()) conditions.push_back("Konto " + group.konto);
        if (group.unlesbar) conditions.push_back("Bedingung unlesbar");
        for (const std::string& condition : conditions) part += (part.empty() ? "" : "; ") + condition;
        // The placeholder stands for a group that has neither keywords nor conditions to show.
        parts.push_back(part.empty() ? "?" : part);
    }
    // Brackets are needed only to keep several groups apart: one group gives "a + b", two give "(a
    // + b) ODER (c)".
    if (parts.size() == 1) return parts[0];
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "(" : " ODER (") + part + ")";
    return joined;
}

std::string format_kw_rule_json(const std::vector<KeywordGroup>& groups) {
    // Non-ASCII letters are written as they are, not as escapes. Invalid UTF-8 is replaced,
    // because the library's default error handling would throw on it.
    const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    const auto list = [&](const std::vector<std::string>& words) {
        std::string out = "[";
        for (std::size_t k = 0; k < words.size(); ++k) out += (k == 0 ? "" : ", ") + quoted(words[k]);
        return out + "]";
    };
    // The objects are put together by hand to fix the member order and spacing; the library's
    // default object type would sort the members by name and put "betrag_von" before "keywords".
    std::string out = "[";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const KeywordGroup& group = groups[g];
        out += (g == 0 ? "{\"keywords\": " : ", {\"keywords\": ") + list(group.keywords);
        if (!group.nicht.empty()) out += ", \"nicht\": " + list(group.nicht);
        if (group.betrag_von) out += ", \"betrag_von\": " + nlohmann::json(*group.betrag_von).dump();
        if (group.betrag_bis) out += ", \"betrag_bis\": " + nlohmann::json(*group.betrag_bis).dump();
        if (group.betrag_groesse) out += ", \"betrag_art\": \"groesse\"";
        // Values that equal the default are left out, so a group of keywords alone is written as
        // {"keywords": ["a"]}.
        if (group.richtung != Richtung::alle) out += std::string(", \"richtung\": ") + (group.richtung == Richtung::einnahme ? "\"einnahme\"" : "\"ausgabe\"");
        for (const TextCondition& condition : TEXT_CONDITIONS) {
            const std::string& value = group.*condition.field;
            if (!value.empty()) out += fmt::format(", \"{}\": {}", condition.member, quoted(value));
        }
        out += "}";
    }
    return out + "]";
}

std::string checked_rule_text(std::string_view raw) {
    const nlohmann::json parsed = util::parse_json_bounded(raw);
    // A rule in which no group has a condition is returned exactly as given, including plain text
    // that is no JSON. As soon as one group has a condition, all groups are checked and the whole
    // rule is written anew.
    if (parsed.is_discarded() || !parsed.is_array() || std::none_of(parsed.begin(), parsed.end(), has_condition_members)) return std::string(raw);
    std::vector<KeywordGroup> groups;
    std::size_t number = 0;
    for (const auto& element : parsed) {
        ++number;
        // This always throws. The code after each call relies on that, for example where it
        // dereferences a value just found missing. Groups are counted from 1 in the message.
        const auto refuse = [&](const std::string& field, const std::string& why) {
            throw ValidationError(fmt::format("Gruppe {}, Bedingung „{}“: {}", number, field, why));
        };
        // A non-object can get this far only beside another group that has conditions.
        if (!element.is_object()) refuse("keywords", "die Gruppe ist kein Objekt");
        KeywordGroup group;
        // A missing or null list is an empty one; words are trimmed and blank ones dropped, while
        // an entry that is no text refuses the rule.
        const auto words = [&](const char* field) {
            std::vector<std::string> list;
            const auto found = element.find(field);
            if (found == element.end() || found->is_null()) return list;
            if (!found->is_array()) refuse(field, "eine Liste von Wörtern erwartet");
            for (const auto& word : *found) {
                if (!word.is_string()) refuse(field, "eine Liste von Wörtern erwartet");
                if (std::string text = util::trim(word.get<std::string>()); !text.empty()) list.push_back(std::move(text));
            }
            return list;
        };
        group.keywords = words("keywords");
        group.nicht = words("nicht");
        for (const auto& [field, bound] : {std::pair{"betrag_von", &group.betrag_von}, std::pair{"betrag_bis", &group.betrag_bis}}) {
            const auto found = element.find(field);
            // A blank text means that no bound was set, just as null does.
            if (found == element.end() || found->is_null() || (found->is_string() && util::trim(found->get<std::string>()).empty())) continue;
            if (found->is_number()) {
                *bound = found->get<double>();
            } else if (found->is_string()) {
                // Bounds from rule_text_from_display arrive as typed text. The parser's exception
                // is turned into a refusal that names the group and the field.
                try {
                    *bound = parse_signed_amount(found->get<std::string>());
                } catch (const std::invalid_argument&) {
                    refuse(field, "„" + found->get<std::string>() + "“ ist kein Betrag");
                }
            } else {
                refuse(field, "ein Betrag erwartet");
            }
        }
        // Equal bounds are allowed and ask for one exact amount. The comparison is signed: -50 to
        // -10 passes, -10 to -50 is refused.
        if (group.betrag_von && group.betrag_bis && *group.betrag_von > *group.betrag_bis) refuse("betrag_von", "der Betrag „von“ ist größer als „bis“");
        if (const auto art = element.find("betrag_art"); art != element.end() && !art->is_null()) {
            if (*art == "groesse") group.betrag_groesse = true;
            else if (*art != "betrag") refuse("betrag_art", "„betrag“ oder „groesse“ erwartet");
        }
        if (const auto richtung = element.find("richtung"); richtung != element.end() && !richtung->is_null()) {
            // "alle", an empty text and null all leave the default, which is then not written out.
            if (*richtung == "einnahme") group.richtung = Richtung::einnahme;
            else if (*richtung == "ausgabe") group.richtung = Richtung::ausgabe;
            else if (*richtung != "alle" && *richtung != "") refuse("richtung", "„einnahme“, „ausgabe“ oder „alle“ erwartet");
        }
        for (const TextCondition& condition : TEXT_CONDITIONS) {
            const auto found = element.find(condition.member);
            if (found == element.end() || found->is_null()) continue;
            if (!found->is_string()) refuse(condition.member, "ein Text erwartet");
            const std::string& given = found->get_ref<const std::string&>();
            if (util::trim(given).empty()) continue;
            const auto value = condition.read(given);
            // The format text comes from the table at run time, so it has to be wrapped in
            // fmt::runtime to get past the compile-time format check.
            if (!value) refuse(condition.member, fmt::format(fmt::runtime(condition.refusal), util::trim(given)));
            // The reader's result is stored, not the text given: an IBAN typed in groups and lower
            // case is kept compact and in upper case.
            group.*condition.field = *value;
        }
        // Such a group would match every booking.
        if (group.keywords.empty() && !group.has_conditions()) refuse("keywords", "die Gruppe hat weder Wörter noch Bedingungen");
        groups.push_back(std::move(group));
    }
    return format_kw_rule_json(groups);
}

namespace {

// `text` without `prefix` and the blanks after it; none without the prefix. The letter case
// counts: the display form writes the conditions' words capitalised as here, and a lower-case
// "konto + gebühr" stays two words.
std::optional<std::string> after_prefix(const std::string& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    // Parts arrive trimmed, so "Konto" on its own lacks the blank that belongs to its prefix and
    // stays a keyword.
    return util::trim(std::string_view(text).substr(prefix.size()));
}

// "10,00 bis 50,00", "ab 10", "bis -10,00", "10–50 €": the bounds as typed, for the check to read.
void read_amount_words(const std::string& words, nlohmann::json& group) {
    std::string text = util::trim(util::replace_all(words, "€", ""));
    if (const auto from = after_prefix(text, "ab ")) {
        group["betrag_von"] = *from;
    } else if (const auto to = after_prefix(text, "bis ")) {
        group["betrag_bis"] = *to;
    } else {
        // For "10,00 bis 50,00" the separator is found at 5, and with its width of 5 the upper
        // bound starts at 10.
        std::size_t separator = text.find(" bis ");
        std::size_t width = 5;
        if (separator == std::string::npos) {
            // The dash takes several bytes in UTF-8, so its width is measured rather than assumed
            // to be 1. A plain hyphen does not separate, since it is also the minus sign.
            separator = text.find("–");
            width = std::string_view("–").size();
        }
        // A single amount sets both bounds, so "Betrag 12,50" asks for exactly that amount.
        if (separator == std::string::npos) {
            group["betrag_von"] = text;  // refused by the check unless it is one amount
            group["betrag_bis"] = text;
            return;
        }
        group["betrag_von"] = util::trim(std::string_view(text).substr(0, separator));
        group["betrag_bis"] = util::trim(std::string_view(text).substr(separator + width));
    }
}

// One part of a group: a condition in words, or the group's words.
void read_display_part(const std::string& part, nlohmann::json& group) {
    const auto list = [](const std::string& words, char separator) {
        nlohmann::json out = nlohmann::json::array();
        std::size_t start = 0;
        while (start <= words.size()) {
            // Without a further separator find returns npos, the largest value, and min turns it
            // into the end of the text.
            const std::size_t end = std::min(words.find(separator, start), words.size());
            if (std::string word = util::trim(std::string_view(words).substr(start, end - start)); !word.empty()) out.push_back(std::move(word));
            start = end + 1;
        }
        return out;
    };
    if (const auto words = after_prefix(part, "nicht:")) {
        // The first push_back turns the missing member into an array; a second "nicht:" part adds
        // to the same list.
        for (auto& word : list(*words, ',')) group["nicht"].push_back(word);
    } else if (const auto size = after_prefix(part, "Betrag (ohne Vorzeichen)")) {
        // This prefix has to be tried before the shorter "Betrag ", which such a part also starts
        // with. With nothing after it both bounds become empty texts, which the check reads as not
        // set.
        group["betrag_art"] = "groesse";
        read_amount_words(*size, group);
    } else if (const auto amount = after_prefix(part, "Betrag ")) {
        read_amount_words(*amount, group);
    } else if (part == "nur Einnahmen") {
        group["richtung"] = "einnahme";
    } else if (part == "nur Ausgaben") {
        group["richtung"] = "ausgabe";
    } else if (const auto iban = after_prefix(part, "IBAN ")) {
        group["iban"] = *iban;
    } else if (const auto creditor = after_prefix(part, "Gläubiger-ID ")) {
        group["glaeubiger_id"] = *creditor;
    } else if (const auto mandate = after_prefix(part, "Mandatsreferenz ")) {
        group["mandatsreferenz"] = *mandate;
    } else if (const auto account = after_prefix(part, "Konto ")) {
        group["konto"] = *account;
    } else {
        // Whatever matches none of the condition wordings is taken as keywords, so a misspelt
        // condition becomes words to search for and is not refused.
        for (auto& word : list(part, '+')) group["keywords"].push_back(word);
    }
}

}  // namespace

std::string rule_text_from_display(std::string_view display) {
    const std::string text = util::trim(display);
    nlohmann::json groups = nlohmann::json::array();
    bool conditions = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Only the capitalised word with blanks around it separates groups. In "(a) ODER (b)" it
        // is found at 3, and the next piece starts at 3 + 6 = 9.
        const std::size_t found = text.find(" ODER ", start);
        std::string piece = util::trim(std::string_view(text).substr(start, found == std::string::npos ? std::string::npos : found - start));
        // The brackets around a group go; a bracket inside it stays ("Betrag (ohne Vorzeichen)").
        if (piece.size() >= 2 && piece.front() == '(' && piece.back() == ')') piece = util::trim(std::string_view(piece).substr(1, piece.size() - 2));
        // The keyword list is there from the start, so that the test below and the conversion at
        // the end can rely on it.
        nlohmann::json group{{"keywords", nlohmann::json::array()}};
        std::size_t from = 0;
        while (from <= piece.size()) {
            const std::size_t semicolon = std::min(piece.find(';', from), piece.size());
            if (std::string part = util::trim(std::string_view(piece).substr(from, semicolon - from)); !part.empty()) read_display_part(part, group);
            from = semicolon + 1;
        }
        conditions = conditions || has_condition_members(group);
        // Empty groups, as left by "()" or a trailing separator, are dropped; stored, they would
        // match every text.
        if (!group["keywords"].empty() || has_condition_members(group)) groups.push_back(std::move(group));
        if (found == std::string::npos) break;
        start = found + 6;
    }
    if (groups.empty()) return "";
    // One condition in any group sends the whole rule through the check, which reads the typed
    // amounts and codes and throws ValidationError for those it refuses.
    if (conditions) return checked_rule_text(groups.dump());
    std::vector<KeywordGroup> plain;
    for (const auto& group : groups) plain.push_back(KeywordGroup{group["keywords"].get<std::vector<std::string>>()});
    return format_kw_rule_json(plain);
}

std::string rule_match_text(std::string_view beschreibung, std::string_view kommentar) {
    // The blank in between keeps the last word of one text from running into the first of the
    // other. A keyword may span both: "Miete" and "Mai" contain "miete mai".
    return util::collapse_whitespace(beschreibung) + " " + util::collapse_whitespace(kommentar);
}

// ---- RuleMatcher ----------------------------------------------------------------------------

struct RuleMatcher::Impl {
    // The automaton over the distinct lower-cased keywords, on bytes of UTF-8.
    struct Node {
        std::map<unsigned char, int> next;
        // The node for the longest proper ending of this node's path that is itself a path from
        // the root; 0 when there is none.
        int fail = 0;
        std::vector<int> outputs;  // keyword ids ending here (own and via failure links)
    };
    // Node 0 is the root. Nodes refer to each other by index because the vector moves them when it
    // grows.
    std::vector<Node> nodes{Node{}};
    // Bytes that start no keyword lead back to 0, so a step from the root always has an answer.
    std::array<int, 256> root_next{};  // dense first step, the hot path
    std::size_t keyword_count = 0;
    // Every group of every rule, numbered in rule order: its rule and how many distinct keywords
    // it needs; and for each keyword the groups it belongs to. A text's keywords then reach only
    // their own groups, instead of every rule being tried in turn.
    std::vector<std::size_t> group_rule;
    std::vector<int> group_needs;
    // Excluded words have an entry as well, which stays empty unless some group also uses the word
    // as a keyword.
    std::vector<std::vector<int>> keyword_groups;
    // Groups of no keywords: in every text, as far as their conditions allow.
    std::vector<int> groups_without_keywords;
    // Per group: the ids of the words that must not occur, and its other conditions (null when
    // the group has none).
    std::vector<std::vector<int>> group_nicht;
    std::vector<std::optional<KeywordGroup>> group_conditions;

    // The whole text must have been scanned before this is asked, since an excluded word may stand
    // at its very end.
    bool group_holds(std::size_t group, const std::vector<unsigned char>& present, const BookingFacts& facts) const {
        for (const int id : group_nicht[group]) {
            if (present[static_cast<std::size_t>(id)] != 0) return false;
        }
        return !group_conditions[group] || conditions_hold(*group_conditions[group], facts);
    }
    std::size_t rule_count = 0;

    // Returns the node at which the keyword ends. Common beginnings are shared: "rewe" and "reise"
    // need seven nodes besides the root, not nine.
    int add_keyword(const std::string& keyword) {
        int state = 0;
        for (const unsigned char c : util::bytes_of(keyword)) {
            const auto found = nodes[static_cast<std::size_t>(state)].next.find(c);
            if (found != nodes[static_cast<std::size_t>(state)].next.end()) {
                state = found->second;
            } else {
                // This may move all nodes, so the parent is looked up again by its index and no
                // reference to it is kept across the call.
                nodes.push_back(Node{});
                const int created = static_cast<int>(nodes.size() - 1);
                nodes[static_cast<std::size_t>(state)].next[c] = created;
                state = created;
            }
        }
        return state;
    }

    int step(int state, unsigned char c) const {
        while (true) {
            if (state == 0) return root_next[c];
            const auto& next = nodes[static_cast<std::size_t>(state)].next;
            const auto found = next.find(c);
            if (found != next.end()) return found->second;
            // Each failure link leads to a shorter path, so the loop reaches the root at the
            // latest.
            state = nodes[static_cast<std::size_t>(state)].fail;
        }
    }

    void build_links() {
        root_next.fill(0);
        for (const auto& [c, child] : nodes[0].next) root_next[c] = child;
        std::deque<int> queue;
        // The root's children are linked by hand: a step from the root with their own byte would
        // lead back to themselves.
        for (const auto& [c, child] : nodes[0].next) {
            nodes[static_cast<std::size_t>(child)].fail = 0;
            queue.push_back(child);
        }
        // Going breadth first means that all shorter paths already have their final links and
        // outputs when a longer one needs them.
        while (!queue.empty()) {
            const int state = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : nodes[static_cast<std::size_t>(state)].next) {
                const int fail = step(nodes[static_cast<std::size_t>(state)].fail, c);
                // A node linked to itself would keep step from ever leaving it.
                nodes[static_cast<std::size_t>(child)].fail = fail == child ? 0 : fail;
                const auto& inherited = nodes[static_cast<std::size_t>(nodes[static_cast<std::size_t>(child)].fail)].outputs;
                auto& outputs = nodes[static_cast<std::size_t>(child)].outputs;
                // Copying the outputs spares the scan from following the links: with "rewe" and
                // "we", the last node of "rewe" reports both.
                outputs.insert(outputs.end(), inherited.begin(), inherited.end());
                queue.push_back(child);
            }
        }
    }
};

RuleMatcher::RuleMatcher(const std::vector<std::string>& rule_texts) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    std::unordered_map<std::string, int> ids;
    for (std::size_t rule = 0; rule < rule_texts.size(); ++rule) {
        for (const KeywordGroup& group : parse_kw_rule(rule_texts[rule])) {
            if (group.unlesbar) continue;  // never matches
            const auto id_of = [&](const std::string& word) {
                const std::string lowered = util::to_lower(word);
                // The size is taken before the insertion, so ids run from 0 without gaps and can
                // index keyword_groups and the presence marks.
                auto [found, inserted] = ids.emplace(lowered, static_cast<int>(ids.size()));
                if (inserted) {
                    impl.keyword_groups.emplace_back();
                    // The empty word has no node of its own and is attached to the root once all
                    // rules are read.
                    if (!lowered.empty()) impl.nodes[static_cast<std::size_t>(impl.add_keyword(lowered))].outputs.push_back(found->second);
                }
                return found->second;
            };
            std::vector<int> keyword_ids;
            for (const std::string& keyword : group.keywords) keyword_ids.push_back(id_of(keyword));
            std::sort(keyword_ids.begin(), keyword_ids.end());
            // Each word found in a text counts once, so a group of "a + A" has to need one word;
            // with two it could never be complete.
            keyword_ids.erase(std::unique(keyword_ids.begin(), keyword_ids.end()), keyword_ids.end());
            // Excluded words go into the same automaton and share ids with equal keywords, because
            // the scan only records which words occur.
            std::vector<int> nicht_ids;
            for (const std::string& word : group.nicht) nicht_ids.push_back(id_of(word));
            const int number = static_cast<int>(impl.group_rule.size());
            if (keyword_ids.empty()) impl.groups_without_keywords.push_back(number);
            impl.group_rule.push_back(rule);
            impl.group_needs.push_back(static_cast<int>(keyword_ids.size()));
            impl.group_nicht.push_back(std::move(nicht_ids));
            impl.group_conditions.push_back(group.has_conditions() ? std::optional<KeywordGroup>(group) : std::nullopt);
            for (const int id : keyword_ids) impl.keyword_groups[static_cast<std::size_t>(id)].push_back(number);
        }
    }
    // Rules that yield no group are counted too, so results remain indexes into rule_texts.
    impl.rule_count = rule_texts.size();
    impl.keyword_count = ids.size();
    // The empty keyword is in every text.
    if (const auto empty = ids.find(""); empty != ids.end()) impl_->nodes[0].outputs.push_back(empty->second);
    // The links can be built only when all keywords are in, since they are worked out from the
    // finished tree.
    impl_->build_links();
}

// Defined here because destroying or replacing impl_ needs the complete Impl, which only this file
// has.
RuleMatcher::~RuleMatcher() = default;
RuleMatcher::RuleMatcher(RuleMatcher&&) noexcept = default;
RuleMatcher& RuleMatcher::operator=(RuleMatcher&&) noexcept = default;

// Calls `complete` with the rule of every group all of whose keywords are in `text` and whose
// conditions hold (a rule once per such group, in no particular order).
template <class Complete>
void for_each_complete_group(const RuleMatcher::Impl& impl, std::string_view text, const BookingFacts& facts, Complete&& complete) {
    // The words in the text, each once.
    std::vector<unsigned char> present(impl.keyword_count, 0);
    std::vector<int> found;
    const auto mark = [&](int id) {
        if (present[static_cast<std::size_t>(id)] == 0) {
            present[static_cast<std::size_t>(id)] = 1;
            found.push_back(id);
        }
    };
    // Marked before the scan because an empty text takes no step that could report them.
    for (const int id : impl.nodes[0].outputs) mark(id);
    // Lowered in the same way as the keywords, since the automaton compares bytes.
    const std::string lowered = util::to_lower(text);
    int state = 0;
    for (const unsigned char c : util::bytes_of(lowered)) {
        state = impl.step(state, c);
        for (const int id : impl.nodes[static_cast<std::size_t>(state)].outputs) mark(id);
    }
    // No keyword leads to these groups, so each of them is tried for every text.
    for (const int group : impl.groups_without_keywords) {
        if (impl.group_holds(static_cast<std::size_t>(group), present, facts)) complete(impl.group_rule[static_cast<std::size_t>(group)]);
    }
    std::vector<int> hits(impl.group_needs.size(), 0);
    for (const int id : found) {
        for (const int group : impl.keyword_groups[static_cast<std::size_t>(id)]) {
            const auto g = static_cast<std::size_t>(group);
            // The test is for equality so that a group is reported once, when its last needed
            // keyword is counted: "a + b" needs 2, "a" brings it to 1 and "b" to 2.
            if (++hits[g] == impl.group_needs[g] && impl.group_holds(g, present, facts)) complete(impl.group_rule[g]);
        }
    }
}

std::optional<std::size_t> RuleMatcher::first_match(std::string_view text, std::optional<double> betrag) const {
    return first_match(text, BookingFacts{betrag});
}

std::optional<std::size_t> RuleMatcher::first_match(std::string_view text, const BookingFacts& facts) const {
    const Impl& impl = *impl_;
    // A group is in the text when all its keywords are; the first rule with such a group wins.
    std::size_t best = impl.rule_count;
    // Groups complete in the order their words are found, not in rule order, so the smallest index
    // is kept: reports of 4 and then 1 give 1.
    for_each_complete_group(impl, text, facts, [&](std::size_t rule) { best = std::min(best, rule); });
    // rule_count is one past the last index and still stands when nothing matched, also when there
    // are no rules.
    if (best == impl.rule_count) return std::nullopt;
    return best;
}

std::vector<std::size_t> RuleMatcher::all_matches(std::string_view text, std::optional<double> betrag) const {
    return all_matches(text, BookingFacts{betrag});
}

std::vector<std::size_t> RuleMatcher::all_matches(std::string_view text, const BookingFacts& facts) const {
    std::vector<std::size_t> rules;
    for_each_complete_group(*impl_, text, facts, [&](std::size_t rule) { rules.push_back(rule); });
    // A rule is reported once per matching group, so 3, 0, 3 becomes 0, 3. Sorting restores rule
    // order and puts the duplicates next to each other, as unique needs.
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    return rules;
}

}  // namespace zentavo::services
