// ING "Umsatzanzeige" exports: semicolon-separated, ISO-8859-1, account data above the table.
#include <algorithm>
#include <regex>

#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

// Trimmed and freed of surrounding double quotes.
std::string clean_piece(std::string_view piece) {
    std::string text = util::strip(piece);
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

std::string find_own_iban(const std::vector<std::string_view>& lines) {
    static const std::regex pattern("[A-Z]{2}[0-9]{2}[A-Z0-9 ]{4,30}");
    for (std::size_t i = 0; i < lines.size() && i < 15; ++i) {
        const std::string line(lines[i]);
        if (!util::contains(util::to_upper(line), "IBAN")) continue;
        std::smatch match;
        if (!std::regex_search(line, match, pattern)) continue;
        std::string iban = match.str();
        iban.erase(std::remove(iban.begin(), iban.end(), ' '), iban.end());
        return iban;
    }
    return {};
}

}  // namespace

ParseResult parse_ing(const std::filesystem::path& path) {
    const std::string text = util::latin1_to_utf8(util::read_file(path));
    const std::vector<std::string_view> lines = util::split_lines(text);
    ParseResult result;
    result.stats.format = FORMAT_ING;
    const std::string iban = find_own_iban(lines);

    std::optional<std::size_t> header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto pieces = util::split_plain(util::strip(lines[i]), ';');
        if (pieces.size() >= 4 && util::contains(pieces[0], "Buchung")) {
            header = i;
            break;
        }
    }
    if (!header) {
        result.stats.error = "Header nicht gefunden";
        return result;
    }
    std::vector<std::string> names;
    for (const auto& piece : util::split_plain(util::strip(lines[*header]), ';')) names.push_back(clean_piece(piece));
    const NamedColumns columns(names);
    // Lines shorter than the table are cut off or are notes. Today's exports have only seven
    // columns (no running balance), so the bar is the header's width up to eight.
    const std::size_t min_pieces = std::min<std::size_t>(8, names.size());

    for (std::size_t i = *header + 1; i < lines.size(); ++i) {
        const std::string line = util::strip(lines[i]);
        if (line.empty()) continue;
        std::vector<std::string> pieces;
        for (const auto& piece : util::split_plain(line, ';')) pieces.push_back(clean_piece(piece));
        if (pieces.size() < min_pieces) continue;
        const auto cell = [&](std::string_view name) { return columns.cell(pieces, name).value_or(""); };

        const auto date = _parse_date(cell("Buchung"));
        if (!date) continue;
        ParsedTransaction t;
        t.datum = *date;
        set_signed_amount(t, _parse_amount(cell("Betrag")));
        const std::string counterparty = _norm(cell("Auftraggeber/Empfänger"));
        const std::string purpose = _norm(cell("Verwendungszweck"));
        const std::string booking_text = _norm(cell("Buchungstext"));
        t.beschreibung = !counterparty.empty() && !purpose.empty() ? counterparty + " | " + purpose : counterparty + purpose;
        t.art = booking_text;
        t.konto = iban;
        t.import_hash = _sha256({t.datum, booking_text, purpose, hash_amount(t.soll), hash_amount(t.haben), iban});
        result.transactions.push_back(std::move(t));
    }
    result.stats.total = static_cast<std::int64_t>(result.transactions.size());
    result.stats.iban = iban;
    return result;
}

}  // namespace zentavo::importing
