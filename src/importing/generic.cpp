// Any other bank file, through the generic CSV/XLSX reader; and the choice of parser.
#include "importing/csv_parser.h"
#include "importing/format_parsers.h"
#include "util/text.h"

namespace zentavo::importing {

ParseResult parse_generic(const std::filesystem::path& path) {
    BankCSVParser parser(path);
    const BankParseResult parsed = parser.parse();
    ParseResult result;
    result.stats.format = FORMAT_GENERIC;
    for (const auto& row : parsed.table.rows) {
        const BankRow data = parser.extract_row_data(row);
        if (!data.datum) continue;
        ParsedTransaction t;
        t.datum = data.datum->date;
        set_signed_amount(t, data.betrag);
        t.beschreibung = util::collapse_whitespace(data.beschreibung);
        t.art = data.art;
        t.konto = !data.konto.empty() ? data.konto : parsed.iban.value_or("");
        t.gegen_iban = data.gegen_iban;
        t.import_hash = _sha256({t.datum, t.art, t.beschreibung, hash_amount(t.soll), hash_amount(t.haben), t.konto, t.gegen_iban});
        result.transactions.push_back(std::move(t));
    }
    result.stats.total = static_cast<std::int64_t>(result.transactions.size());
    return result;
}

FileParseResult parse_file(const std::filesystem::path& path, const std::optional<std::string>& konto_override, bool skip_umbuchungen,
                           bool include_tr_transfers, bool skip_tr_trades) {
    const std::string format = detect_format(path);
    ParseResult parsed;
    if (format == FORMAT_FINANZGURU) {
        parsed = parse_finanzguru(path, skip_umbuchungen);
    } else if (format == FORMAT_ING) {
        parsed = parse_ing(path);
    } else if (format == FORMAT_REVOLUT) {
        parsed = parse_revolut(path, konto_override && !konto_override->empty() ? *konto_override : DEFAULT_REVOLUT_KONTO());
    } else if (format == FORMAT_TRADE_REPUBLIC) {
        parsed = parse_trade_republic(path, include_tr_transfers, skip_tr_trades);
    } else {
        parsed = parse_generic(path);
    }
    return FileParseResult{std::move(parsed.transactions), parsed.stats.format.empty() ? FORMAT_GENERIC : parsed.stats.format,
                           std::move(parsed.stats)};
}

}  // namespace zentavo::importing
