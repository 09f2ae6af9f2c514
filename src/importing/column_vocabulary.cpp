#include "importing/column_vocabulary.h"

#include <algorithm>
#include <set>

#include "util/text.h"

namespace zentavo::importing::vocabulary {

const std::vector<Candidates> STANDARD_MAPPINGS{
    {"datum", {"Buchungsdatum", "Datum", "Buchungstag", "Wertstellung", "Wertstellungsdatum", "Valutadatum", "date", "Date"}},
    {"betrag", {"Betrag (€)", "Betrag", "Umsatz", "Amount", "amount", "Betrag in EUR", "Betrag in €"}},
    {"empfaenger",
     {"Zahlungsempfänger*in", "Zahlungsempfänger", "Empfänger", "Empfänger*in", "Zahlungsempfänger/in", "Name", "name", "Auftraggeber",
      "Begünstigter"}},
    {"verwendungszweck",
     {"Verwendungszweck", "Verwendungszweck/Zweck", "Zweck", "Buchungstext", "Buchungstext/Verwendungszweck", "Text", "text", "Bemerkung",
      "Notiz"}},
    {"iban", {"IBAN", "iban", "Gegenkonto", "Kontonummer", "Empfänger IBAN", "Zahlungsempfänger IBAN"}},
    {"art", {"Umsatztyp", "Art", "Typ", "Transaction Type", "type", "Buchungsart", "Transaktionstyp"}},
    {"konto", {"Konto", "Kontonummer", "Von Konto", "Eigenes Konto"}},
};

const std::vector<Candidates> ALTERNATIVE_MAPPINGS{
    {"datum", {"Transaction Date", "Date", "date", "Datum", "Buchungsdatum"}},
    {"betrag", {"Amount", "amount", "Betrag", "Umsatz", "Value"}},
    {"empfaenger", {"Payee", "Recipient", "Name", "Description", "Payee Name"}},
    {"verwendungszweck", {"Description", "Memo", "Note", "Reference", "Details"}},
    {"iban", {"Account", "Account Number", "IBAN"}},
    {"art", {"Type", "Category", "Transaction Type"}},
    {"konto", {"Account", "From Account"}},
};

const std::vector<std::string> CSV_HEADER_KEYWORDS{"buchungsdatum", "datum", "betrag", "empfänger", "verwendungszweck",
                                                   "date",          "amount", "payee", "description", "transaction"};

// The words German banks use in headers that hold too few of the keywords above ("Buchungstag",
// "Umsatz in EUR", "Wertstellung (Valuta)", "Vorgang"): a second search for the header, and a
// column assignment of its own, for files the first search cannot use.
const std::vector<std::string> WIDE_DATE_WORDS{"buchungstag", "buchungsdatum", "datum", "valuta", "wertstellung", "date"};
const std::vector<std::string> WIDE_AMOUNT_WORDS{"betrag", "umsatz", "amount", "netto", "brutto"};

// Columns that describe the account holder's own account rather than the other party.
bool is_own_account_column(const std::string& lowered) {
    for (const char* word : {"kontoinhaber", "auftraggeberkonto", "auftragskonto", "eigenes konto"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

const std::vector<WideCandidates> WIDE_MAPPINGS{
    {"datum", {"buchungstag", "buchungsdatum", "datum", "belegdatum", "valutadatum", "valuta", "wertstellung"}},
    {"betrag", {"betrag", "umsatz", "buchungsbetrag", "amount", "netto", "brutto"}},
    {"empfaenger", {"zahlungsempfänger", "empfänger", "begünstigter", "zahlungsbeteiligter", "auftraggeber"}},
    {"verwendungszweck", {"verwendungszweck", "buchungstext", "beschreibung", "buchungsdetails"}},
    {"art", {"umsatzart", "vorgang", "buchungsart", "umsatztyp", "buchungstext"}},
    {"iban", {"iban", "kontonummer"}},
    {"konto", {"iban", "konto"}, true},
};

// Amount columns that hold something else: a running balance or the amount before conversion.
bool is_other_amount_column(const std::string& lowered) {
    for (const char* word : {"saldo", "ursprüng", "original", "fremdwährung", "kurs"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

bool is_partner_column(const std::string& lowered) {
    if (is_own_account_column(lowered)) return false;
    for (const char* word : {"partner", "gegenkonto", "gegen-iban", "gegen iban", "gegenpartei", "zahlungsbeteiligte", "zahlungsempfänger",
                             "empfänger", "begünstigte", "beguenstigte", "zahlungspflichtige", "counterpart", "beneficiary", "payee", "recipient"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

bool is_booking_date_column(const std::string& lowered) {
    for (const char* word : {"buchungstag", "buchungsdatum", "booking date", "buchungs-datum"}) {
        if (util::contains(lowered, word)) return true;
    }
    return bare_column_name(lowered) == "buchung";
}

bool is_value_date_column(const std::string& lowered) {
    for (const char* word : {"valuta", "wertstellung", "value date"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

const std::vector<std::string> TYPE_NAMES{"umsatzart", "umsatztyp", "buchungsart", "transaktionsart", "transaktionstyp", "transaction type",
                                          "art",       "typ",       "type",        "vorgang",         "buchungstext"};

const std::vector<std::string> TEXT_COLUMN_WORDS{"verwendungszweck", "zweck",   "beschreibung", "buchungsdetails", "buchungstext", "details",
                                                 "description",      "text",    "memo",         "reference",       "vorgang",      "info",
                                                 "bemerkung",        "notiz"};

// Headers of a description column, for tables whose assignment found neither payee nor purpose.
const std::vector<std::string> DESCRIPTION_WORDS{"beschreibung", "buchungsdetails"};

const std::regex& iban_pattern() {
    static const std::regex pattern("[A-Z]{2}[0-9]{2}[A-Z0-9]{4,30}");
    return pattern;
}

// The first IBAN written in a text (a line above the table or a cell), in capitals.
std::optional<std::string> iban_in(std::string_view text) {
    const std::string upper = util::to_upper(text);
    std::smatch match;
    if (std::regex_search(upper, match, iban_pattern())) return match.str();
    return std::nullopt;
}

std::size_t keyword_hits(const std::string& lowered, const std::vector<std::string>& keywords) {
    return static_cast<std::size_t>(std::count_if(keywords.begin(), keywords.end(), [&](const std::string& k) { return util::contains(lowered, k); }));
}

// A column name without what only qualifies it: "Betrag (EUR)", "Umsatz in EUR", "Soll EUR".
std::string bare_column_name(std::string_view name) {
    std::string lowered = util::to_lower(util::strip(name));
    if (const auto paren = lowered.find('('); paren != std::string::npos && paren > 0) lowered.resize(paren);
    lowered = util::strip(lowered);
    for (const std::string_view suffix : {" in eur", " in €", " eur", " €"}) {
        if (lowered.size() > suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0) {
            lowered.resize(lowered.size() - suffix.size());
            break;
        }
    }
    return util::strip(lowered);
}

bool is_one_of(const std::string& text, const std::vector<std::string>& words) { return std::find(words.begin(), words.end(), text) != words.end(); }

// Names of columns that hold nothing but the booking amount, the net amount first: payment
// services write gross ("Brutto") and net ("Netto"), and the net amount is what the account moved.
const std::vector<std::string> PLAIN_AMOUNT_NAMES{"netto", "net", "net amount", "betrag", "umsatz", "amount", "buchungsbetrag", "brutto", "gross"};

bool is_letter_at(const std::string& text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    return std::isalpha(byte) || byte >= 0x80;
}

// "Versicherungsbetrag", "Teilbetrag", "Umsatzsteuer": the amount word stands inside another
// word, so the column holds some other amount.
bool amount_word_inside_another(const std::string& lowered) {
    if (is_one_of(bare_column_name(lowered), PLAIN_AMOUNT_NAMES)) return false;
    for (const std::string_view word : {"betrag", "umsatz", "amount"}) {
        const auto at = lowered.find(word);
        if (at == std::string::npos) continue;
        const std::size_t end = at + word.size();
        if ((at > 0 && is_letter_at(lowered, at - 1)) || (end < lowered.size() && is_letter_at(lowered, end))) return true;
    }
    return false;
}

// Separate columns for money going out and coming in ("Soll"/"Haben", "Belastung"/"Gutschrift",
// "Lastschrift"/"Gutschrift", "Ausgang"/"Eingang", "Abgang"/"Zugang", "Debit"/"Credit", as German,
// Austrian and Swiss banks name them), matched by their whole name or its first word.
const std::vector<std::string> DEBIT_WORDS{"soll",        "sollbetrag", "belastung", "belastungen", "lastschrift", "lastschriften", "ausgang",
                                           "ausgänge",    "abgang",     "abgänge",   "ausgaben",    "ausgabe",     "abbuchung",     "abbuchungen",
                                           "auszahlung",  "auszahlungen", "debit",   "debits",      "paid out",    "money out",     "withdrawal",
                                           "withdrawals"};
const std::vector<std::string> CREDIT_WORDS{"haben",       "habenbetrag", "gutschrift", "gutschriften", "eingang", "eingänge", "zugang",
                                            "zugänge",     "einnahmen",   "einnahme",   "einzahlung",   "einzahlungen", "credit", "credits",
                                            "paid in",     "money in",    "deposit",    "deposits"};
// One column that holds signed amounts under both names.
const std::vector<std::string> DEBIT_AND_CREDIT_NAMES{"soll/haben", "soll / haben", "soll-haben", "haben/soll", "debit/credit", "credit/debit"};
// Columns that say whether an unsigned amount goes out or comes in ("S"/"H" beside the
// "Umsatz" of cooperative banks' "Umsatzanzeige").
const std::vector<std::string> INDICATOR_NAMES{"s/h", "soll/haben", "soll-haben", "soll/haben-kennzeichen", "soll-haben-kennzeichen",
                                               "kennzeichen", "debit/credit", "credit/debit", "cdtdbtind", "d/c", "dc", "cr/dr",
                                               "dr/cr", "+/-", "vorzeichen", "sign"};

bool names_one_of(const std::string& bare, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return bare == word || util::starts_with(bare, word + " "); });
}

AmountSide amount_side(const std::string& bare) {
    if (names_one_of(bare, DEBIT_WORDS)) return AmountSide::debit;
    if (names_one_of(bare, CREDIT_WORDS)) return AmountSide::credit;
    // The side beside an amount word: "Soll-Betrag", "Betrag Haben", "Sollumsatz", "Debit Amount".
    std::string rest = bare;
    bool amount_word = false;
    for (const char* word : {"betrag", "umsatz", "amount"}) {
        if (const auto at = rest.find(word); at != std::string::npos) {
            rest.erase(at, std::string_view(word).size());
            amount_word = true;
        }
    }
    if (!amount_word) return AmountSide::none;
    const auto first = rest.find_first_not_of(" -_/.");
    const auto last = rest.find_last_not_of(" -_/.");
    rest = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    if (is_one_of(rest, DEBIT_WORDS)) return AmountSide::debit;
    if (is_one_of(rest, CREDIT_WORDS)) return AmountSide::credit;
    return AmountSide::none;
}

// The sign an indicator cell gives, or none for a cell that is no indicator.
std::optional<double> indicator_sign(std::string_view text) {
    const std::string value = util::to_upper(util::strip(text));
    for (const char* debit : {"S", "SOLL", "D", "DR", "DEBIT", "DBIT", "-"}) {
        if (value == debit) return -1.0;
    }
    for (const char* credit : {"H", "HABEN", "C", "CR", "CREDIT", "CRDT", "+"}) {
        if (value == credit) return 1.0;
    }
    return std::nullopt;
}

bool is_letter_indicator(std::string_view text) {
    const std::string value = util::strip(text);
    return indicator_sign(value).has_value() && value != "-" && value != "+";
}

// An amount as banks write it in a table: digits with two decimals, a sign, thousands points.
namespace {

// The text of an amount cell without its currency.
std::string without_currency(std::string_view text) {
    std::string value(util::strip_view(text));
    for (const char* currency : {"€", "EUR"}) value = util::strip(util::remove_all(value, currency));
    return value;
}

}  // namespace

bool holds_words(std::string_view text) {
    std::string value = without_currency(text);
    for (const char* currency : {"CHF", "USD", "GBP"}) value = util::remove_all(value, currency);
    // Letters of Latin-1 lead with 0xC3 in UTF-8; no-break spaces and "¤" (0xC2 …) are no words.
    return std::any_of(value.begin(), value.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '\xC3'; });
}

bool is_amount_text(std::string_view text) {
    static const std::regex pattern(R"([-+]?(\d{1,3}(\.\d{3})+|\d+),\d{2}|[-+]?\d+\.\d{2})");
    return std::regex_match(without_currency(text), pattern);
}

bool is_loose_amount_text(std::string_view text) {
    static const std::regex pattern(R"([-+]?(\d{1,3}(\.\d{3})+|\d+)(,\d{1,2})?|[-+]?\d+\.\d{1,2})");
    return std::regex_match(without_currency(text), pattern);
}

// A field that is a column name as a whole ("Buchungsdatum", "Betrag (€)"), not a text that
// merely holds one ("Rechnungsdatum", "Teilbetrag", "Mandate").
bool is_column_name(const std::string& field) {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> all{"wertstellung", "saldo", "währung", "umsatzart", "buchungsdetails", "kategorie", "status"};
        for (const auto* set : {&STANDARD_MAPPINGS, &ALTERNATIVE_MAPPINGS}) {
            for (const Candidates& entry : *set) {
                for (const std::string& name : entry.names) all.insert(bare_column_name(name));
            }
        }
        for (const WideCandidates& entry : WIDE_MAPPINGS) all.insert(entry.names.begin(), entry.names.end());
        for (const auto* words : {&CSV_HEADER_KEYWORDS, &WIDE_DATE_WORDS, &WIDE_AMOUNT_WORDS}) all.insert(words->begin(), words->end());
        return all;
    }();
    return names.count(bare_column_name(field)) > 0;
}

}  // namespace zentavo::importing::vocabulary
