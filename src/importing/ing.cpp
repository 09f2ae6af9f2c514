// ING "Umsatzanzeige" exports: semicolon-separated, ISO-8859-1, account data above the table.
#include <algorithm>
#include <fstream>
#include <regex>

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

}  // namespace

ParseStats parse_ing(const std::filesystem::path& path, const TransactionSink& sink) {
    // ING writes ISO-8859-1. A file that starts with a UTF-8 byte-order mark was saved again
    // by a spreadsheet program: it is UTF-8, and the mark is no part of the first line.
    // The file is read line by line, so its size does not matter.
    std::optional<util::TextFileLines> reader;
    {
        const TimedPhase decoding(ImportPhase::decode);
        const bool utf8 = starts_with_utf8_mark(path);
        reader.emplace(path, !utf8, utf8 ? 3 : 0);
    }
    std::string_view current;
    const auto next_line = [&] {
        const TimedPhase decoding(ImportPhase::decode);
        if (!reader->next(current)) return false;
        if (current.size() > util::MAX_RECORD_BYTES) throw ImportError(util::record_too_long_message(util::MAX_RECORD_BYTES));
        return true;
    };
    ParseStats stats;
    stats.format = FORMAT_ING;

    // The account's IBAN is the first one named in the first lines, which may reach below the
    // header: rows read before it is known wait (only copies of those few lines are kept).
    std::optional<std::string> named_iban;
    std::vector<std::string> waiting;
    std::optional<std::string> header_text;
    std::size_t lines_read = 0;
    while ((!header_text || (!named_iban && lines_read < IBAN_SEARCH_LINES)) && next_line()) {
        if (lines_read++ < IBAN_SEARCH_LINES && !named_iban) named_iban = own_iban_in(current);
        if (header_text) {
            waiting.emplace_back(current);
            continue;
        }
        const auto pieces_raw = util::split_plain(util::strip(current), ';');
        if (pieces_raw.size() >= 4 && util::contains(pieces_raw[0], "Buchung")) header_text.emplace(current);
    }
    const std::string iban = named_iban.value_or("");
    if (!header_text) {
        stats.error = "Header nicht gefunden";
        return stats;
    }

    std::vector<std::string_view> pieces;
    const std::string header_line = util::strip(*header_text);
    split_pieces(header_line, pieces);
    const NamedColumns columns(std::vector<std::string>(pieces.begin(), pieces.end()));
    const auto position = [&](std::string_view name) { return columns.position(name); };
    const auto date_at = position("Buchung");
    const auto amount_at = position("Betrag");
    const auto counterparty_at = position("Auftraggeber/Empfänger");
    const auto purpose_at = position("Verwendungszweck");
    const auto booking_text_at = position("Buchungstext");
    // A line must reach every column that is read: today's exports have seven columns (no
    // running balance), older ones nine. Lines as wide as the table (up to eight pieces) are
    // read as always; a shorter line that still reaches every column read must carry a number
    // as its amount, or it is a cut-off or shifted line.
    const std::size_t full_width = std::min<std::size_t>(8, pieces.size());
    std::size_t needed = 1;
    for (const auto& at : {date_at, amount_at, counterparty_at, purpose_at, booking_text_at}) {
        if (at) needed = std::max(needed, *at + 1);
    }
    const auto holds_number = [](std::string_view text) { return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }); };

    CountingSink emit(sink);
    const auto read_row = [&](std::string_view raw) {
        const std::string_view line = util::strip_view(raw);
        if (line.empty()) return;
        split_pieces(line, pieces);
        const auto cell = [&](const std::optional<std::size_t>& at) {
            return at && *at < pieces.size() ? pieces[*at] : std::string_view();
        };
        if (pieces.size() < full_width && (pieces.size() < needed || !holds_number(cell(amount_at)))) return;
        const auto date = read_date(cell(date_at));
        if (!date) return;
        ParsedTransaction t;
        t.datum = *date;
        set_signed_amount(t, read_amount(cell(amount_at)));
        const std::string counterparty = norm_text(cell(counterparty_at));
        const std::string purpose = norm_text(cell(purpose_at));
        const std::string booking_text = norm_text(cell(booking_text_at));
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
        emit(std::move(t));
    };
    for (const std::string& held : waiting) read_row(held);
    while (next_line()) read_row(current);
    stats.total = emit.count();
    stats.iban = iban;
    return stats;
}

}  // namespace zentavo::importing
