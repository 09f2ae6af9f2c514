#include "importing/balance_labels.h"

#include <algorithm>
#include <cctype>

#include "importing/column_vocabulary.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

using vocabulary::is_one_of;

// Labels of lines that state the account rather than move money: opening and closing balance,
// sums. A label may carry a date or an amount ("Kontostand am 31.12.2024:"), no other words.
const std::vector<std::string> BALANCE_WORDS{"anfangssaldo", "endsaldo", "schlusssaldo", "abschlusssaldo", "saldo", "saldo alt", "saldo neu",
                                             "kontostand", "alter kontostand", "neuer kontostand", "summe", "summen", "gesamtsumme",
                                             "zwischensumme", "umsatzsumme", "summe soll", "summe haben", "opening balance",
                                             "closing balance"};

// Whether a stripped text may begin with one of the balance words: its first letters against
// each word's first part, ASCII letters compared without case. A text with other characters
// there may lower-case to anything and takes the whole test.
bool may_begin_with_balance_word(std::string_view text) {
    static const std::vector<std::string> first_parts = [] {
        std::vector<std::string> parts;
        for (const std::string& word : BALANCE_WORDS) {
            std::string part = word.substr(0, word.find(' '));
            if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(std::move(part));
        }
        return parts;
    }();
    for (const std::string& part : first_parts) {
        if (text.size() < part.size()) continue;
        bool agrees = true;
        for (std::size_t i = 0; agrees && i < part.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x80) return true;
            agrees = (byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte) == static_cast<unsigned char>(part[i]);
        }
        if (agrees) return true;
    }
    return false;
}

// `text` begins with `word` followed by `after`.
bool begins_with_word(std::string_view text, std::string_view word, char after) {
    return text.size() > word.size() && text[word.size()] == after && text.substr(0, word.size()) == word;
}

}  // namespace

bool is_balance_label(std::string_view text) {
    text = util::strip_view(text);
    // Labels are short and begin with a letter: most cells are ruled out without any work.
    if (text.empty() || text.size() > 60 || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    if (!may_begin_with_balance_word(text)) return false;
    std::string lowered = util::collapse_whitespace(util::to_lower(text));
    while (!lowered.empty() && (lowered.back() == ':' || lowered.back() == '.')) lowered.pop_back();
    for (const std::string& word : BALANCE_WORDS) {
        if (lowered == word) return true;
        if (!begins_with_word(lowered, word, ' ') && !begins_with_word(lowered, word, ':')) continue;
        bool only_dates_and_amounts = true;
        std::size_t start = word.size();
        while (only_dates_and_amounts && start < lowered.size()) {
            const auto end = std::min(lowered.find(' ', start), lowered.size());
            const std::string token = lowered.substr(start, end - start);
            const bool has_letter = std::any_of(token.begin(), token.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
            only_dates_and_amounts = !has_letter || is_one_of(token, {"per", "vom", "zum", "am", "bis", "eur"});
            start = end + 1;
        }
        if (only_dates_and_amounts) return true;
    }
    return false;
}

std::optional<std::string> balance_line_label(const std::vector<Cell>& row) {
    for (const Cell& cell : row) {
        const auto* text = std::get_if<std::string>(&cell);
        if (text && is_balance_label(*text)) return util::collapse_whitespace(*text);
    }
    return std::nullopt;
}

}  // namespace zentavo::importing
