#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keyword rules: the stored rule text, its meaning and its display form.
namespace zentavo::services {

enum class Richtung { alle, einnahme, ausgabe };

// Keywords that must all occur in a text, and conditions that must all hold beside them; the
// groups of a rule are alternatives.
struct KeywordGroup {
    std::vector<std::string> keywords;
    std::vector<std::string> nicht{};                  // words that must not occur
    std::optional<double> betrag_von{}, betrag_bis{};  // bounds of the amount, both included
    bool betrag_groesse = false;                   // the bounds hold for the amount's size, not the signed amount
    Richtung richtung = Richtung::alle;            // only income (above 0) or only spending (below 0)
    std::string iban{};                            // the counter IBAN, without blanks, upper case
    std::string glaeubiger_id{};                   // the SEPA creditor id, without blanks, upper case
    std::string mandatsreferenz{};                 // the SEPA mandate reference (letter case ignored)
    std::string konto{};                           // the own account: its IBAN or bank text, or its name
    bool unlesbar = false;                         // a stored condition that does not read: the group never matches
    bool operator==(const KeywordGroup&) const = default;
    bool has_conditions() const;
};

// What a rule's conditions may ask of a booking beside its text. The views must outlive the call.
struct BookingFacts {
    std::optional<double> betrag{};  // the signed amount; none: a condition on it never holds
    std::string_view gegen_iban{}, glaeubiger_id{}, mandatsreferenz{};
    std::string_view konto{};        // the booking's account text (an IBAN or what the bank file named)
    std::string_view konto_name{};   // the name the user gave that account, "" without one
};

// JSON form (an array of {"keywords": [...]}) or line form (one group of the non-empty lines).
std::vector<KeywordGroup> parse_kw_rule(std::string_view raw);
// Whether any group has all its keywords in `text`, ignoring letter case (Unicode), and its
// conditions hold for the booking's signed amount `betrag` (a group with a condition on the
// amount or direction never matches without one).
bool match_kw_rule(std::string_view raw, std::string_view text, std::optional<double> betrag = std::nullopt);
bool match_kw_rule(std::string_view raw, std::string_view text, const BookingFacts& facts);
// "a + b", or "(a + b) ODER (c)", conditions in words after the keywords ("rewe, nicht: online,
// nur Ausgaben"); the text itself when the rule has no groups.
std::string format_kw_rule(std::string_view raw);
// The JSON form writers store: [{"keywords": ["a", "b"]}, ...] with ", " and ": "; a group's
// conditions follow its keywords as members "nicht", "betrag_von", "betrag_bis", "betrag_art"
// ("groesse"), "richtung" ("einnahme", "ausgabe"), "iban", "glaeubiger_id", "mandatsreferenz"
// and "konto".
std::string format_kw_rule_json(const std::vector<KeywordGroup>& groups);
// A rule text as sent by a writer, checked: a text without conditions is kept as it is; one with
// conditions is stored in the JSON form, its amounts read in German or English form. A condition
// that does not read is refused (ValidationError naming the group and the field).
std::string checked_rule_text(std::string_view raw);
// A rule in its display form, as format_kw_rule writes it and a user types it ("(rewe + markt;
// nicht: online; Betrag -50,00 bis -10,00) ODER (penny)"), as the text to store: the JSON form,
// its conditions checked as checked_rule_text checks them; "" when it names nothing. A part of
// a group that reads as no condition is read as words joined by "+".
std::string rule_text_from_display(std::string_view display);
// Whether any group of the stored rule has a condition that does not read.
bool rule_unreadable(std::string_view raw);

// Many rules matched against many texts: each rule is parsed once, and one pass over a text
// finds every keyword it contains (Aho-Corasick), so the cost of a text does not grow with the
// number of rules' keywords. The result is the same as trying match_kw_rule rule by rule.
class RuleMatcher {
public:
    explicit RuleMatcher(const std::vector<std::string>& rule_texts);
    ~RuleMatcher();
    RuleMatcher(RuleMatcher&&) noexcept;
    RuleMatcher& operator=(RuleMatcher&&) noexcept;

    // Index of the first rule that matches `text`, in the order given.
    std::optional<std::size_t> first_match(std::string_view text, std::optional<double> betrag = std::nullopt) const;
    std::optional<std::size_t> first_match(std::string_view text, const BookingFacts& facts) const;
    // Indexes of every rule that matches `text`, ascending.
    std::vector<std::size_t> all_matches(std::string_view text, std::optional<double> betrag = std::nullopt) const;
    std::vector<std::size_t> all_matches(std::string_view text, const BookingFacts& facts) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The text rules are matched against: description and comment, each with whitespace runs
// collapsed and trimmed, joined by one blank.
std::string rule_match_text(std::string_view beschreibung, std::string_view kommentar);

}  // namespace zentavo::services
