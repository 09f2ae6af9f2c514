#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "importing/format_parsers.h"

// What the readers of the banks' statement formats (CAMT, MT940) share: bookings pass on to
// the sink one by one, each statement's bookings are added up and held against its balances,
// and bookings without an identifier of the bank get a key of their own.
namespace zentavo::importing {

class StatementStream {
public:
    StatementStream(std::string format, const TransactionSink& sink);

    // `label` names the statement in messages ("12 vom 25.01.2023, Konto CH26…").
    void begin_statement(std::string label);
    void opening_balance(double amount) { opening_ = amount; }
    void closing_balance(double amount) { closing_ = amount; }
    // Checks the balances of the statement begun last; nothing when none is open.
    void end_statement();

    // A booked transaction. With an empty import_hash, the key is made of the booking's date,
    // amount, account, `name` and `purpose`, as the CSV readers make theirs; equal bookings of
    // one day are told apart by their order.
    void booking(ParsedTransaction&& transaction, std::string_view name = {}, std::string_view purpose = {});
    void skip(std::string grund, std::string beschreibung);
    void set_account(const std::string& account);

    std::int64_t bookings() const { return count_; }
    ParseStats finish();

private:
    std::string format_;
    const TransactionSink& sink_;
    std::int64_t count_ = 0;
    bool open_ = false;
    std::string label_;
    std::optional<double> opening_;
    bool opening_taken_ = false;
    std::vector<std::pair<std::string, double>> openings_;
    std::optional<double> closing_;
    std::int64_t sum_cents_ = 0;
    std::optional<util::Date> keyed_day_;
    std::map<std::string, int> keys_of_day_;
    std::vector<std::string> warnings_;
    std::vector<SkipDetail> skipped_;
    std::optional<std::string> account_;
};

// The German message for a statement whose bookings do not add up to its balances.
std::string balance_mismatch_text(const std::string& label, double sum, double opening, double closing);

}  // namespace zentavo::importing
