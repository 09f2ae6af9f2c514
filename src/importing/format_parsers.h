#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "importing/parsed_transaction.h"
#include "util/xlsx.h"

// Recognising a bank file's format and reading it into ParsedTransaction records.
namespace zentavo::importing {

using Cell = util::xlsx::Cell;

inline constexpr const char* FORMAT_FINANZGURU = "finanzguru";
inline constexpr const char* FORMAT_ING = "ing";
inline constexpr const char* FORMAT_REVOLUT = "revolut";
inline constexpr const char* FORMAT_TRADE_REPUBLIC = "trade_republic";
inline constexpr const char* FORMAT_GENERIC = "generic";
// Revolut's account statement (Type, Product, Started Date, …, State, Balance; or in German).
inline constexpr const char* FORMAT_REVOLUT_STATEMENT = "revolut_statement";
// The banks' statement formats for machines: ISO 20022 XML (camt.052/053/054, also several in
// a ZIP archive) and SWIFT MT940.
inline constexpr const char* FORMAT_CAMT = "camt";
inline constexpr const char* FORMAT_MT940 = "mt940";

// Accounts set by the installation: ZENTAVO_TR_KONTO and ZENTAVO_REVOLUT_KONTO, with defaults.
std::string tr_konto();
std::string default_revolut_konto();

// ---- primitives ---------------------------------------------------------------------------

// One line of text from any cell value; empty for absent, empty, zero, false and "nan".
std::string norm_text(const Cell& value);
std::string norm_text(std::string_view value);
// Finanzguru category names that are spelled differently here ("Mobilitaet" -> "Mobilität").
std::string norm_fg_kategorie(std::string_view name);
// Amount texts in German or English form; unreadable input gives 0.0.
double read_amount(const Cell& value);
double read_amount(std::string_view value);
// Booking dates in the forms banks write; null when none matches.
std::optional<util::Date> read_date(const Cell& value);
std::optional<util::Date> read_date(std::string_view value);
// Texts take the text path (a std::string would fit both overloads above).
inline std::string norm_text(const std::string& value) { return norm_text(std::string_view(value)); }
inline std::string norm_text(const char* value) { return norm_text(std::string_view(value)); }
inline double read_amount(const std::string& value) { return read_amount(std::string_view(value)); }
inline double read_amount(const char* value) { return read_amount(std::string_view(value)); }
inline std::optional<util::Date> read_date(const std::string& value) { return read_date(std::string_view(value)); }
inline std::optional<util::Date> read_date(const char* value) { return read_date(std::string_view(value)); }

using util::strptime_exact;

// Parts refer to their text (no copies): pass values that live through the call.
using HashPart = std::variant<std::monostate, std::string_view, double, util::Date>;
// SHA-256 over the parts as text joined with "|" (empty parts keep their separator).
std::string sha256_of(std::initializer_list<HashPart> parts);
// An amount as hash text: two decimals and a point.
std::string hash_amount(double value);

// The text of a bank file written in UTF-8, or in Latin-1 where a spreadsheet program saved it
// again; refused (ImportError) when a line is longer than any bank writes.
std::string read_bank_text(const std::filesystem::path& path);
// Throws ImportError when a line of `text` is longer than util::MAX_RECORD_BYTES: a file read
// line by line would copy such a line several times.
void refuse_overlong_lines(std::string_view text);

// The name of the file's format in the table of bank formats (bank_formats.h); never fails.
std::string detect_format(const std::filesystem::path& path);

// ---- parsers ------------------------------------------------------------------------------

// Receives each transaction as soon as it is read, so a file of any size streams through.
using TransactionSink = std::function<void(ParsedTransaction&&)>;

ParseStats parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen, const TransactionSink& sink);
ParseStats parse_ing(const std::filesystem::path& path, const TransactionSink& sink);
ParseStats parse_revolut(const std::filesystem::path& path, const std::string& konto_iban, const TransactionSink& sink);
ParseStats parse_trade_republic(const std::filesystem::path& path, bool include_transfers, bool skip_trades, const TransactionSink& sink);
ParseStats parse_generic(const std::filesystem::path& path, const TransactionSink& sink);
// `konto`: the account of the main pocket; other pockets and currencies get theirs appended.
ParseStats parse_revolut_statement(const std::filesystem::path& path, const std::string& konto, const TransactionSink& sink);
// Statements with their balances: the stats' warnings name each statement whose bookings do not
// add up to its closing minus opening balance.
ParseStats parse_camt(const std::filesystem::path& path, const TransactionSink& sink);
ParseStats parse_mt940(const std::filesystem::path& path, const TransactionSink& sink);

// The same, collecting the transactions into a list.
ParseResult parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen = true);
ParseResult parse_ing(const std::filesystem::path& path);
ParseResult parse_revolut(const std::filesystem::path& path, const std::string& konto_iban);
ParseResult parse_revolut(const std::filesystem::path& path);
ParseResult parse_trade_republic(const std::filesystem::path& path, bool include_transfers = false, bool skip_trades = true);
ParseResult parse_generic(const std::filesystem::path& path);
ParseResult parse_revolut_statement(const std::filesystem::path& path, const std::string& konto);

// The import rules that reach the parsers.
struct ParseOptions {
    std::optional<std::string> konto_override;  // Revolut files (both kinds) only
    bool skip_umbuchungen = true;
    bool include_tr_transfers = false;
    bool skip_tr_trades = true;
};

struct StreamedFile {
    std::string format;
    ParseStats stats;
};

// Recognises the file's format and streams its transactions into `sink` (see bank_formats.h).
// A parser's failure passes out as an exception whose text is meant for the user.
StreamedFile stream_file(const std::filesystem::path& path, const ParseOptions& options, const TransactionSink& sink);

struct FileParseResult {
    std::vector<ParsedTransaction> transactions;
    std::string format;
    ParseStats stats;
};

FileParseResult parse_file(const std::filesystem::path& path, const std::optional<std::string>& konto_override = std::nullopt,
                           bool skip_umbuchungen = true, bool include_tr_transfers = false, bool skip_tr_trades = true);

// Counts what passes into `sink` (for the stats' total).
class CountingSink {
public:
    explicit CountingSink(const TransactionSink& sink) : sink_(sink) {}
    void operator()(ParsedTransaction&& transaction) {
        ++count_;
        sink_(std::move(transaction));
    }
    std::int64_t count() const { return count_; }

private:
    const TransactionSink& sink_;
    std::int64_t count_ = 0;
};

}  // namespace zentavo::importing
