// The readers' results collected into a list, for callers that want all of a file at once.
#include <utility>

#include "importing/format_parsers.h"

namespace zentavo::importing {

namespace {

// Runs a streaming reader with a sink that fills the list, and takes the statistics from its
// return value once the reading is over. If the reader throws, the partly filled list is lost with
// the exception.
template <class Parse>
ParseResult collect(Parse&& parse) {
    ParseResult result;
    // The sink refers to the local result, so a reader must not keep it beyond its own return.
    result.stats = parse([&](ParsedTransaction&& t) { result.transactions.push_back(std::move(t)); });
    return result;
}

}  // namespace

ParseResult parse_finanzguru(const std::filesystem::path& path, bool skip_umbuchungen) {
    // The added sink argument selects the streaming overload; without it the function would call
    // itself without end.
    return collect([&](const TransactionSink& sink) { return parse_finanzguru(path, skip_umbuchungen, sink); });
}
ParseResult parse_ing(const std::filesystem::path& path) {
    return collect([&](const TransactionSink& sink) { return parse_ing(path, sink); });
}
ParseResult parse_revolut(const std::filesystem::path& path, const std::string& konto_iban) {
    return collect([&](const TransactionSink& sink) { return parse_revolut(path, konto_iban, sink); });
}
// The account is asked for at each call, not stored here.
ParseResult parse_revolut(const std::filesystem::path& path) { return parse_revolut(path, default_revolut_konto()); }
ParseResult parse_trade_republic(const std::filesystem::path& path, bool include_transfers, bool skip_trades) {
    return collect([&](const TransactionSink& sink) { return parse_trade_republic(path, include_transfers, skip_trades, sink); });
}
ParseResult parse_generic(const std::filesystem::path& path) {
    return collect([&](const TransactionSink& sink) { return parse_generic(path, sink); });
}
ParseResult parse_revolut_statement(const std::filesystem::path& path, const std::string& konto) {
    return collect([&](const TransactionSink& sink) { return parse_revolut_statement(path, konto, sink); });
}

}  // namespace zentavo::importing
