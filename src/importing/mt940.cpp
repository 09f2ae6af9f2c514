// SWIFT MT940 account statements as German banks write them: any number of statements per
// file, each ":20:" … ":62F:", with ":61:" statement lines and their ":86:" texts in the
// structured form of the German banking industry ("?00" booking text, "?20"… purpose, "?32"
// name) or as free text. Latin-1 or UTF-8, CR LF or LF.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>

#include "importing/sepa_purpose.h"
#include "importing/statement_readers.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/csv.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;
constexpr std::size_t MAX_FIELD_BYTES = 64 * 1024;
// The width of one purpose line of the structured texts: a full line continues on the next
// without a space, a shorter one ended where its writer ended it.
constexpr std::size_t PURPOSE_LINE_CHARS = 27;
constexpr std::size_t MT940_LINE_CHARS = 65;

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::optional<util::Date> yymmdd(std::string_view text) {
    if (!digits(text, 0, 6)) return std::nullopt;
    if (auto parsed = strptime_exact(text.substr(0, 6), "%y%m%d")) return parsed->date;
    return std::nullopt;
}

// Reads lines from a byte source; each line decoded on its own (UTF-8 where valid, else Latin-1).
class LineReader {
public:
    explicit LineReader(const ByteSource& source) : source_(source) {}

    bool next(std::string& line) {
        for (;;) {
            const std::size_t newline = buffer_.find('\n', pos_);
            if (newline != std::string::npos || at_end_) {
                if (newline == std::string::npos && pos_ >= buffer_.size()) return false;
                const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
                std::string_view raw(buffer_.data() + pos_, std::min(end - pos_, MAX_LINE_BYTES));
                while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
                line = util::utf8_or_latin1(raw);
                pos_ = newline == std::string::npos ? buffer_.size() : newline + 1;
                return true;
            }
            buffer_.erase(0, pos_);
            pos_ = 0;
            const std::size_t old = buffer_.size();
            buffer_.resize(old + CHUNK);
            const std::size_t got = source_(buffer_.data() + old, CHUNK);
            buffer_.resize(old + got);
            if (got == 0) at_end_ = true;
        }
    }

private:
    const ByteSource& source_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
};

// A ":61:" statement line.
struct StatementLine {
    util::Date value_date;
    util::Date entry_date;
    double amount = 0.0;  // signed: below zero is a debit
    bool reversal = false;
    std::string type;       // "NTRF", "NDDT", …; may be empty
    std::string customer_reference;
    std::string bank_reference;
    std::string supplementary;
};

// The entry date carries no year: it is the value date's, or the next or last one where the
// two dates lie across a year end.
util::Date entry_date_near(const util::Date& value, unsigned month, unsigned day) {
    int year = static_cast<int>(value.year());
    const int value_month = static_cast<int>(static_cast<unsigned>(value.month()));
    if (static_cast<int>(month) - value_month > 6) --year;
    if (value_month - static_cast<int>(month) > 6) ++year;
    const util::Date date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return date.ok() ? date : value;
}

std::optional<StatementLine> parse_statement_line(std::string_view text) {
    StatementLine line;
    const auto value = yymmdd(text);
    if (!value) return std::nullopt;
    line.value_date = line.entry_date = *value;
    std::size_t i = 6;
    if (digits(text, i, 4)) {
        const unsigned month = static_cast<unsigned>((text[i] - '0') * 10 + (text[i + 1] - '0'));
        const unsigned day = static_cast<unsigned>((text[i + 2] - '0') * 10 + (text[i + 3] - '0'));
        line.entry_date = entry_date_near(*value, month, day);
        i += 4;
    }
    // Debit/credit mark: C, D, or the reversals RC (of a credit: money out) and RD (of a debit: money in).
    bool debit = false;
    if (text.substr(i, 2) == "RC" || text.substr(i, 2) == "RD") {
        line.reversal = true;
        debit = text[i + 1] == 'C';
        i += 2;
    } else if (i < text.size() && (text[i] == 'C' || text[i] == 'D')) {
        debit = text[i] == 'D';
        ++i;
    } else {
        return std::nullopt;
    }
    if (i + 1 < text.size() && is_alpha(text[i]) && !is_alpha(text[i + 1])) ++i;  // the currency's last letter ("R" of EUR)
    const std::size_t amount_start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ',' || text[i] == '.')) ++i;
    if (i == amount_start) return std::nullopt;
    const double amount = read_amount(text.substr(amount_start, i - amount_start));
    line.amount = debit ? -amount : amount;
    while (i < text.size() && text[i] == ' ') ++i;
    // Transaction type: N, F or S and three characters; left out by some banks.
    const std::string_view rest = text.substr(i);
    if (rest.size() >= 4 && (rest[0] == 'N' || rest[0] == 'F' || rest[0] == 'S') && !util::starts_with(rest, "NONREF") &&
        std::isalnum(static_cast<unsigned char>(rest[1])) && std::isalnum(static_cast<unsigned char>(rest[2])) &&
        std::isalnum(static_cast<unsigned char>(rest[3]))) {
        line.type = std::string(rest.substr(0, 4));
        i += 4;
    }
    const std::string_view references = text.substr(i);
    const std::size_t slashes = references.find("//");
    line.customer_reference = util::strip(references.substr(0, slashes));
    if (slashes != std::string_view::npos) line.bank_reference = util::strip(references.substr(slashes + 2));
    return line;
}

// A balance field: mark, date, currency (left out by some banks) and amount.
std::optional<double> parse_balance(std::string_view text) {
    text = util::strip_view(text);
    if (text.empty() || (text[0] != 'C' && text[0] != 'D') || !digits(text, 1, 6)) return std::nullopt;
    std::size_t i = 7;
    if (text.size() >= i + 3 && is_alpha(text[i]) && is_alpha(text[i + 1]) && is_alpha(text[i + 2])) i += 3;
    const std::string_view amount = util::strip_view(text.substr(i));
    if (amount.empty() || !std::isdigit(static_cast<unsigned char>(amount[0]))) return std::nullopt;
    const double value = read_amount(amount);
    return text[0] == 'D' ? -value : value;
}

// The parts of a ":86:" text.
struct Details {
    std::string booking_text;
    std::string purpose;
    std::string name;
    std::string iban;
};

void append_line(std::string& to, std::string_view piece, std::size_t& last_length) {
    if (!to.empty() && last_length < PURPOSE_LINE_CHARS && !piece.empty() && piece.front() != ' ' && to.back() != ' ') to += ' ';
    to.append(piece);
    last_length = utf8_length(piece);
}

// Structured: a three-digit business code, then subfields "?NN…" (some banks separate by ":").
bool is_structured(std::string_view text) {
    return text.size() >= 6 && digits(text, 0, 3) && (text[3] == '?' || text[3] == ':') && digits(text, 4, 2);
}

// The lines of a ":86:" field as one text. Lines are broken at 65 characters (the first one
// counts its tag): in structured texts anywhere, so they run on without a break; in free texts
// a shorter line ended where its writer ended a word.
std::string details_text(std::string_view content, std::size_t tag_length) {
    std::string plain;
    for (const std::string_view line : util::split_lines(content)) plain.append(line);
    if (is_structured(plain)) return plain;
    std::string text;
    std::size_t previous = 0;
    for (const std::string_view line : util::split_lines(content)) {
        if (!text.empty() && previous < MT940_LINE_CHARS - 1 && !line.empty()) text += ' ';
        text.append(line);
        previous = utf8_length(line) + (text.size() == line.size() ? tag_length : 0);
    }
    return text;
}

Details parse_details(std::string_view text) {
    Details details;
    if (!is_structured(text)) {
        details.purpose = util::collapse_whitespace(util::strip_view(text));
        return details;
    }
    const char separator = text[3];
    std::map<int, std::string> fields;
    std::size_t at = 3;
    while (at < text.size()) {
        std::size_t next = at + 3;
        for (;; ++next) {
            next = text.find(separator, next);
            if (next == std::string_view::npos || digits(text, next + 1, 2)) break;
        }
        const int code = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
        const std::size_t end = next == std::string_view::npos ? text.size() : next;
        fields[code].append(text.substr(at + 3, end - at - 3));
        at = end;
    }
    std::size_t last = PURPOSE_LINE_CHARS;
    std::string purpose;
    for (int code : {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 60, 61, 62, 63}) {
        if (const auto found = fields.find(code); found != fields.end()) append_line(purpose, found->second, last);
    }
    std::string name;
    last = PURPOSE_LINE_CHARS;
    for (int code : {32, 33}) {
        if (const auto found = fields.find(code); found != fields.end()) append_line(name, found->second, last);
    }
    details.booking_text = util::collapse_whitespace(util::strip_view(fields[0]));
    details.purpose = util::collapse_whitespace(util::strip_view(purpose));
    details.name = util::collapse_whitespace(util::strip_view(name));
    details.iban = util::strip(fields[31]);
    return details;
}

// A German account "BLZ/Kontonummer" as IBAN, so that its bookings land on the same account
// as those of the bank's CSV and CAMT files.
std::string account_of(std::string_view field) {
    std::string text = util::remove_all(util::strip(field), " ");
    // Some banks append the currency to the IBAN ("DE…EUR").
    if (text.size() > 5 && is_alpha(text[0]) && is_alpha(text[1]) && digits(text, 2, 2) && is_alpha(text[text.size() - 1]) &&
        is_alpha(text[text.size() - 2]) && is_alpha(text[text.size() - 3]) && digits(text, text.size() - 4, 1)) {
        text.resize(text.size() - 3);
    }
    const std::size_t slash = text.find('/');
    if (slash != 8 || !digits(text, 0, 8)) return text;
    std::string account = text.substr(9);
    const std::size_t end = account.find_first_not_of("0123456789");
    if (end != std::string::npos) account.resize(end);
    if (account.empty() || account.size() > 10) return text;
    const std::string bban = text.substr(0, 8) + std::string(10 - account.size(), '0') + account;
    // ISO 7064 MOD 97-10 over the account, "DE" (1314) and "00".
    unsigned remainder = 0;
    for (const char c : bban + "131400") remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    return fmt::format("DE{:02}{}", 98 - remainder, bban);
}

class Mt940Reader {
public:
    Mt940Reader(std::string name, StatementStream& out) : name_(std::move(name)), out_(out) {}

    void field(std::string_view tag, std::string&& content);
    void finish();
    std::int64_t statement_lines() const { return statement_lines_; }

private:
    void flush_booking();
    void begin_if_needed();

    std::string name_;
    StatementStream& out_;
    std::string reference_;
    std::string account_;
    std::string sequence_;
    bool open_ = false;
    std::optional<StatementLine> pending_;
    std::string pending_details_;
    std::int64_t statement_lines_ = 0;
};

void Mt940Reader::begin_if_needed() {
    if (open_) return;
    open_ = true;
    std::string label = !sequence_.empty() ? sequence_ : !reference_.empty() ? reference_ : std::string("ohne Nummer");
    if (!account_.empty()) label += " (Konto " + account_ + ")";
    out_.begin_statement(std::move(label));
}

void Mt940Reader::flush_booking() {
    if (!pending_) return;
    StatementLine line = std::move(*pending_);
    pending_.reset();
    const Details details = parse_details(pending_details_);
    pending_details_.clear();

    ParsedTransaction t;
    t.datum = line.entry_date;
    set_signed_amount(t, line.amount);
    std::string purpose = details.purpose;
    SepaPurpose sepa;
    if (has_sepa_identifiers(purpose)) {
        sepa = split_sepa_purpose(purpose);
        purpose = sepa.verwendungszweck;
        t.referenzen = sepa.referenzen;
    }
    t.beschreibung = details.name.empty() || purpose.empty() ? details.name + purpose : details.name + " | " + purpose;
    if (t.beschreibung.empty()) t.beschreibung = line.supplementary;
    t.art = !details.booking_text.empty() ? details.booking_text : line.type;
    t.konto = account_;
    t.gegen_iban = !details.iban.empty() ? details.iban : sepa.iban;
    std::string comment;
    if (line.reversal) comment = "Storno.";
    if (const std::string parties = ultimate_parties_text(sepa); !parties.empty()) comment += (comment.empty() ? "" : " ") + parties;
    if (!line.supplementary.empty()) comment += (comment.empty() ? "" : " ") + line.supplementary;
    t.kommentar = comment;
    const std::string& reference = line.bank_reference;
    if (!reference.empty() && util::to_upper(reference) != "NONREF") {
        t.import_hash = sha256_of({std::string_view("mt940"), std::string_view(account_), std::string_view(reference)});
    }
    out_.booking(std::move(t), details.name, purpose);
}

void Mt940Reader::field(std::string_view tag, std::string&& content) {
    if (tag != "86") flush_booking();
    if (tag == "20") {
        finish();
        reference_ = util::strip(content);
        account_.clear();
        sequence_.clear();
    } else if (tag == "25") {
        account_ = account_of(content);
        out_.set_account(account_);
    } else if (tag == "28C" || tag == "28") {
        sequence_ = util::strip(content);
    } else if (tag == "60F" || tag == "60M") {
        begin_if_needed();
        if (const auto balance = parse_balance(content)) out_.opening_balance(*balance);
    } else if (tag == "61") {
        begin_if_needed();
        ++statement_lines_;
        const std::size_t newline = content.find('\n');
        const std::string first = content.substr(0, newline);
        pending_ = parse_statement_line(first);
        if (!pending_) {
            out_.skip("unlesbar", util::first_chars(first, 80));
        } else if (newline != std::string::npos) {
            pending_->supplementary = util::collapse_whitespace(util::replace_all(content.substr(newline + 1), "\n", " "));
        }
    } else if (tag == "86") {
        if (pending_) pending_details_ = details_text(content, tag.size() + 2);
    } else if (tag == "62F" || tag == "62M") {
        begin_if_needed();
        if (const auto balance = parse_balance(content)) out_.closing_balance(*balance);
    }
}

void Mt940Reader::finish() {
    flush_booking();
    if (open_) out_.end_statement();
    open_ = false;
}

// ":20:", ":28C:", ":NS:" … at the start of a line; the tag and where the content begins.
std::optional<std::pair<std::string_view, std::size_t>> tag_of(std::string_view line) {
    if (line.size() < 4 || line[0] != ':') return std::nullopt;
    const std::size_t close = line.find(':', 1);
    if (close == std::string_view::npos || close < 3 || close > 5) return std::nullopt;
    const std::string_view tag = line.substr(1, close - 1);
    const bool numbered = digits(tag, 0, 2) && (tag.size() == 2 || (tag.size() == 3 && is_alpha(tag[2])));
    if (!numbered && tag != "NS") return std::nullopt;
    return std::make_pair(tag, close + 1);
}

// Lines that separate messages rather than belong to a field: "-", "-}", SWIFT headers "{1:…".
bool is_separator(std::string_view line) {
    const std::string_view text = util::strip_view(line);
    // "-}" may carry the trailer blocks on the same line: "-}{5:{CHK:…}}".
    return text.empty() || text == "-" || util::starts_with(text, "-}") || text == "}" || text.front() == '{' || text == "$";
}

}  // namespace

// SWIFT's transmission envelope puts control characters around a message (start and end of
// text, and the like): they belong to no field.
void drop_control_characters(std::string& line) {
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }), line.end());
}

void read_mt940(const ByteSource& source, const std::string& name, StatementStream& out) {
    LineReader lines(source);
    Mt940Reader reader(name, out);
    std::string line;
    std::string tag;
    std::string content;
    bool in_field = false;
    bool first = true;
    const auto flush = [&] {
        if (in_field) reader.field(tag, std::move(content));
        in_field = false;
        content.clear();
    };
    while (lines.next(line)) {
        if (first && util::starts_with(line, "\xEF\xBB\xBF")) line.erase(0, 3);
        first = false;
        drop_control_characters(line);
        if (const auto found = tag_of(line)) {
            flush();
            tag = std::string(found->first);
            content = line.substr(found->second);
            in_field = true;
        } else if (is_separator(line)) {
            flush();
        } else if (in_field && content.size() < MAX_FIELD_BYTES) {
            content += '\n';
            content += line;
        }
    }
    flush();
    reader.finish();
    if (reader.statement_lines() == 0) {
        throw ImportError(fmt::format("MT940-Datei {}: enthält keine Umsatzzeilen (:61:); nichts importiert", name));
    }
}

ParseStats parse_mt940(const std::filesystem::path& path, const TransactionSink& sink) {
    return parse_statement_file(path, FORMAT_MT940, is_mt940_name, read_mt940, sink);
}

}  // namespace zentavo::importing
