#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// The words bank exports name their columns with, and the tests of column names and cell texts
// built on them: which column holds the date, the amount, the parties and the purpose.
namespace zentavo::importing::vocabulary {

struct Candidates {
    const char* internal_name;
    std::vector<std::string> names;
};

// Column names per internal name, tried in order: the usual German and English headers, then
// those of other exports.
extern const std::vector<Candidates> STANDARD_MAPPINGS;
extern const std::vector<Candidates> ALTERNATIVE_MAPPINGS;
// Words of a header line (lower case): the line with the most of them is the header.
extern const std::vector<std::string> CSV_HEADER_KEYWORDS;

// The wider vocabulary of German banks, for headers that hold too few of the keywords above.
extern const std::vector<std::string> WIDE_DATE_WORDS;
extern const std::vector<std::string> WIDE_AMOUNT_WORDS;
inline constexpr std::size_t WIDE_HEADER_SEARCH_LINES = 60;

struct WideCandidates {
    const char* internal_name;
    std::vector<std::string> names;  // lower-case; a column matches exactly first, then by containing one
    bool own_account = false;        // only columns of the own account (true) or only others (false)
};
extern const std::vector<WideCandidates> WIDE_MAPPINGS;

// Columns that describe the account holder's own account rather than the other party.
bool is_own_account_column(const std::string& lowered);
// Amount columns that hold something else: a running balance or the amount before conversion.
bool is_other_amount_column(const std::string& lowered);
// Columns of the other party ("Partner Iban", "Gegenkonto", "Name Zahlungsbeteiligter").
bool is_partner_column(const std::string& lowered);
// Columns of the day a booking was booked, and of the day its value was set.
bool is_booking_date_column(const std::string& lowered);
bool is_value_date_column(const std::string& lowered);
// Bare names of columns that say what kind of booking a row is ("Umsatzart", "Type").
extern const std::vector<std::string> TYPE_NAMES;
// Words of columns that hold a booking's text where neither payee nor purpose is named.
extern const std::vector<std::string> TEXT_COLUMN_WORDS;

// Headers of a description column, for tables whose assignment found neither payee nor purpose.
extern const std::vector<std::string> DESCRIPTION_WORDS;
// Names of columns that hold nothing but the booking amount, the net amount first.
extern const std::vector<std::string> PLAIN_AMOUNT_NAMES;
// Separate columns for money going out and coming in, one column named for both, and the
// columns that say whether an unsigned amount goes out or comes in.
extern const std::vector<std::string> DEBIT_WORDS;
extern const std::vector<std::string> CREDIT_WORDS;
extern const std::vector<std::string> DEBIT_AND_CREDIT_NAMES;
extern const std::vector<std::string> INDICATOR_NAMES;

const std::regex& iban_pattern();
// The first IBAN written in a text (a line above the table or a cell), in capitals.
std::optional<std::string> iban_in(std::string_view text);
// How many of the keywords `lowered` contains.
std::size_t keyword_hits(const std::string& lowered, const std::vector<std::string>& keywords);

// A column name without what only qualifies it: "Betrag (EUR)", "Umsatz in EUR", "Soll EUR".
std::string bare_column_name(std::string_view name);
bool is_one_of(const std::string& text, const std::vector<std::string>& words);
// "Versicherungsbetrag", "Teilbetrag", "Umsatzsteuer": the amount word stands inside another word.
bool amount_word_inside_another(const std::string& lowered);
// A bare name that is one of the words, or begins with one followed by a space.
bool names_one_of(const std::string& bare, const std::vector<std::string>& words);
// The side a column of unsigned amounts stands for by its name ("Soll", "Belastung CHF",
// "Soll-Betrag", "Debit Amount", "Habenumsatz", "Paid In"); none for any other name.
enum class AmountSide { none, debit, credit };
AmountSide amount_side(const std::string& bare);
// The sign an indicator cell gives, or none for a cell that is no indicator.
std::optional<double> indicator_sign(std::string_view text);
// An indicator in letters ("S", "H", "DBIT", "CRDT", "Soll"), not a bare "+" or "-" (which
// tables also write for "nothing").
bool is_letter_indicator(std::string_view text);
// A cell with letters beyond a currency ("EUR", "€"): text, no amount or date.
bool holds_words(std::string_view text);
// An amount as banks write it in a table: digits with two decimals, a sign, thousands points.
bool is_amount_text(std::string_view text);
// The same with no, one or two decimals ("-85", "2100,5", "12.5"): the amounts of a table without
// header line, where the other columns tell what the numbers are.
bool is_loose_amount_text(std::string_view text);
// A field that is a column name as a whole ("Buchungsdatum", "Betrag (€)"), not a text that
// merely holds one ("Rechnungsdatum", "Teilbetrag", "Mandate").
bool is_column_name(const std::string& field);

}  // namespace zentavo::importing::vocabulary
