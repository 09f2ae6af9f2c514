// ING "Umsatzanzeige" exports: semicolon-separated, ISO-8859-1, account data above the table.
#include <algorithm>
#include <fstream>
#include <regex>

#include "importing/delimited_table.h"
#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "importing/named_columns.h"
#include "importing/sepa_purpose.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

// Trimmed and freed of surrounding double quotes. Trimmed as the primitives trim: a no-break
// space (Latin-1 byte A0) outside the quotes would otherwise keep a quote in the text.
std::string_view clean_piece(std::string_view piece) {
    piece = util::strip_view(piece);
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    return piece;
}

void split_pieces(std::string_view line, std::vector<std::string_view>& pieces) {
    pieces.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(';', start);
        if (end == std::string_view::npos) {
            pieces.push_back(clean_piece(line.substr(start)));
            return;
        }
        pieces.push_back(clean_piece(line.substr(start, end - start)));
        start = end + 1;
    }
}

constexpr std::size_t IBAN_SEARCH_LINES = 15;

// The account's IBAN where a line of the file's top names one.
std::optional<std::string> own_iban_in(std::string_view text) {
    static const std::regex pattern("[A-Z]{2}[0-9]{2}[A-Z0-9 ]{4,30}");
    const std::string line(text);
    if (!util::contains(util::to_upper(line), "IBAN")) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return std::nullopt;
    std::string iban = match.str();
    iban.erase(std::remove(iban.begin(), iban.end(), ' '), iban.end());
    return iban;
}

bool starts_with_utf8_mark(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char mark[3] = {};
    return in.read(mark, 3) && std::string_view(mark, 3) == "\xEF\xBB\xBF";
}

// The file, read line by line so that its size does not matter. ING writes ISO-8859-1; a file
// that starts with a UTF-8 byte-order mark was saved again by a spreadsheet program: it is
// UTF-8, and the mark is no part of the first line.
class IngLines {
public:
    explicit IngLines(const std::filesystem::path& path) {
        const TimedPhase decoding(ImportPhase::decode);
        const bool utf8 = starts_with_utf8_mark(path);
        reader_.emplace(path, !utf8, utf8 ? 3 : 0);
    }
    bool next() {
        const TimedPhase decoding(ImportPhase::decode);
        if (!reader_->next(current_)) return false;
        if (current_.size() > util::MAX_RECORD_BYTES) throw ImportError(util::record_too_long_message(util::MAX_RECORD_BYTES));
        return true;
    }
    std::string_view current() const { return current_; }

private:
    std::optional<util::TextFileLines> reader_;
    std::string_view current_;
};

// What stands above the table: the account's IBAN, the header line and the rows read after it.
struct IngTop {
    std::optional<std::string> named_iban;
    std::vector<std::string> waiting;
    std::optional<std::string> header_text;
};

// The account's IBAN is the first one named in the first lines, which may reach below the
// header: rows read before it is known wait (only copies of those few lines are kept).
IngTop read_top(IngLines& lines) {
    IngTop top;
    std::size_t lines_read = 0;
    while ((!top.header_text || (!top.named_iban && lines_read < IBAN_SEARCH_LINES)) && lines.next()) {
        const std::string_view current = lines.current();
        if (lines_read++ < IBAN_SEARCH_LINES && !top.named_iban) top.named_iban = own_iban_in(current);
        if (top.header_text) {
            top.waiting.emplace_back(current);
            continue;
        }
        const auto pieces_raw = util::split_plain(util::strip(current), ';');
        if (pieces_raw.size() >= 4 && util::contains(pieces_raw[0], "Buchung")) top.header_text.emplace(current);
    }
    return top;
}

// Where the columns read stand, and how wide a line must be to be read.
struct IngColumns {
    explicit IngColumns(const std::vector<std::string_view>& header) {
        const NamedColumns columns(std::vector<std::string>(header.begin(), header.end()));
        date_at = columns.position("Buchung");
        amount_at = columns.position("Betrag");
        counterparty_at = columns.position("Auftraggeber/Empfänger");
        purpose_at = columns.position("Verwendungszweck");
        booking_text_at = columns.position("Buchungstext");
        // A line must reach every column that is read: today's exports have seven columns (no
        // running balance), older ones nine. Lines as wide as the table (up to eight pieces) are
        // read as always; a shorter line that still reaches every column read must carry a number
        // as its amount, or it is a cut-off or shifted line.
        full_width = std::min<std::size_t>(8, header.size());
        for (const auto& at : {date_at, amount_at, counterparty_at, purpose_at, booking_text_at}) {
            if (at) needed = std::max(needed, *at + 1);
        }
    }
    std::optional<std::size_t> date_at;
    std::optional<std::size_t> amount_at;
    std::optional<std::size_t> counterparty_at;
    std::optional<std::size_t> purpose_at;
    std::optional<std::size_t> booking_text_at;
    std::size_t full_width = 0;
    std::size_t needed = 1;
};

bool holds_number(std::string_view text) { return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }); }

// One table line as a booking of the account `iban`; nothing for a line that is none.
std::optional<ParsedTransaction> row_transaction(const std::vector<std::string_view>& pieces, const IngColumns& columns, const std::string& iban) {
    const auto cell = [&](const std::optional<std::size_t>& at) { return at && *at < pieces.size() ? pieces[*at] : std::string_view(); };
    if (pieces.size() < columns.full_width && (pieces.size() < columns.needed || !holds_number(cell(columns.amount_at)))) return std::nullopt;
    const auto date = read_date(cell(columns.date_at));
    if (!date) return std::nullopt;
    ParsedTransaction t;
    t.datum = *date;
    set_signed_amount(t, read_amount(cell(columns.amount_at)));
    const std::string counterparty = norm_text(cell(columns.counterparty_at));
    const std::string purpose = norm_text(cell(columns.purpose_at));
    const std::string booking_text = norm_text(cell(columns.booking_text_at));
    t.import_hash = sha256_of({t.datum, booking_text, purpose, hash_amount(t.soll), hash_amount(t.haben), iban});
    std::string shown_purpose = purpose;
    if (has_sepa_identifiers(purpose)) {
        SepaPurpose sepa = split_sepa_purpose(purpose);
        shown_purpose = std::move(sepa.verwendungszweck);
        t.referenzen = std::move(sepa.referenzen);
        t.kommentar = ultimate_parties_text(sepa);
    }
    t.beschreibung = !counterparty.empty() && !shown_purpose.empty() ? counterparty + " | " + shown_purpose : counterparty + shown_purpose;
    t.art = booking_text;
    t.konto = iban;
    return t;
}

}  // namespace

ParseStats parse_ing(const std::filesystem::path& path, const TransactionSink& sink) {
    IngLines lines(path);
    ParseStats stats;
    stats.format = FORMAT_ING;
    const IngTop top = read_top(lines);
    const std::string iban = top.named_iban.value_or("");
    if (!top.header_text) {
        stats.error = "Header nicht gefunden";
        return stats;
    }

    std::vector<std::string_view> pieces;
    const std::string header_line = util::strip(*top.header_text);
    split_pieces(header_line, pieces);
    const IngColumns columns(pieces);

    CountingSink emit(sink);
    std::vector<SkipDetail> skipped;
    const auto read_row = [&](std::string_view raw) {
        const std::string_view line = util::strip_view(raw);
        if (line.empty()) return;
        split_pieces(line, pieces);
        if (std::optional<ParsedTransaction> t = row_transaction(pieces, columns, iban)) {
            emit(std::move(*t));
        } else {
            skipped.push_back(dropped_row(pieces.size() < columns.full_width ? "unvollstaendig" : "datum-unlesbar",
                                          std::vector<std::string>(pieces.begin(), pieces.end())));
        }
    };
    for (const std::string& held : top.waiting) read_row(held);
    while (lines.next()) read_row(lines.current());
    stats.total = emit.count();
    if (!skipped.empty()) stats.skipped_detail = std::move(skipped);
    stats.iban = iban;
    return stats;
}

}  // namespace zentavo::importing
