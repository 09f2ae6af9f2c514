#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keyword rules: the stored rule text, its meaning and its display form.
namespace zentavo::services {

// Keywords that must all occur in a text; the groups of a rule are alternatives.
struct KeywordGroup {
    std::vector<std::string> keywords;
    bool operator==(const KeywordGroup&) const = default;
};

// JSON form (an array of {"keywords": [...]}) or line form (one group of the non-empty lines).
std::vector<KeywordGroup> parse_kw_rule(std::string_view raw);
// Whether any group has all its keywords in `text`, ignoring letter case (Unicode).
bool match_kw_rule(std::string_view raw, std::string_view text);
// "a + b", or "(a + b) ODER (c)"; the text itself when the rule has no groups.
std::string format_kw_rule(std::string_view raw);
// The JSON form writers store: [{"keywords": ["a", "b"]}, ...] with ", " and ": ".
std::string format_kw_rule_json(const std::vector<KeywordGroup>& groups);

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
    std::optional<std::size_t> first_match(std::string_view text) const;
    // Indexes of every rule that matches `text`, ascending.
    std::vector<std::size_t> all_matches(std::string_view text) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The text rules are matched against: description and comment, each with whitespace runs
// collapsed and trimmed, joined by one blank.
std::string rule_match_text(std::string_view beschreibung, std::string_view kommentar);

}  // namespace zentavo::services
