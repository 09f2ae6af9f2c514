/*
 * Turns a reader's sequence of statement starts, balances and bookings into sink calls plus
 * closing stats. Between begin_statement and end_statement it keeps a running sum in cents, which
 * is compared with the balance difference once both balances are known. Account, keys and counts
 * carry over from one statement to the next until finish collects them.
 */
#include "importing/statement_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "util/money.h"

namespace zentavo::importing {

namespace {
// Rounds instead of truncating: 19.99 * 100.0 falls just below 1999 in binary and would lose a
// cent.
std::int64_t cents(double amount) { return std::llround(amount * 100.0); }
}  // namespace

std::string balance_mismatch_text(const std::string& label, double sum, double opening, double closing) {
    return fmt::format("Kontoauszug {}: Summe der Buchungen {} weicht vom Saldo {} (Endsaldo {} − Anfangssaldo {}) ab; "
                       "der Auszug ist womöglich unvollständig.",
                       label, util::fmt_eur(sum), util::fmt_eur(closing - opening), util::fmt_eur(closing), util::fmt_eur(opening));
}

// Only a reference to the sink is kept, so the sink must outlive the stream.
StatementStream::StatementStream(std::string format, const TransactionSink& sink) : format_(std::move(format)), sink_(sink) {}

void StatementStream::begin_statement(std::string label) {
    // Has to come first: the check still needs the previous label, balances and sum reset below.
    end_statement();
    open_ = true;
    label_ = std::move(label);
    opening_.reset();
    opening_taken_ = false;
    closing_.reset();
    sum_cents_ = 0;
}

void StatementStream::end_statement() {
    if (!open_) return;
    open_ = false;
    if (!opening_ || !closing_) return;
    // Opening 100.00, closing 80.01 and one debit of 19.99 give -1999 on both sides, so no
    // warning.
    if (sum_cents_ != cents(*closing_) - cents(*opening_)) {
        warnings_.push_back(balance_mismatch_text(label_, static_cast<double>(sum_cents_) / 100.0, *opening_, *closing_));
    }
}

void StatementStream::booking(ParsedTransaction&& t, std::string_view name, std::string_view purpose) {
    sum_cents_ += cents(t.haben) - cents(t.soll);
    // The statement's bookings name the account as the ledger will store it.
    if (opening_ && !opening_taken_) {
        // Set even if the account is empty or already listed, so only the first booking after the
        // opening balance counts.
        opening_taken_ = true;
        const bool known = std::any_of(openings_.begin(), openings_.end(), [&](const auto& seen) { return seen.first == t.konto; });
        if (!known && !t.konto.empty()) openings_.emplace_back(t.konto, *opening_);
    }
    if (t.import_hash.empty()) {
        if (keyed_day_ != t.datum) {
            keys_of_day_.clear();
            keyed_day_ = t.datum;
        }
        std::string key = sha256_of({t.datum, name, purpose, hash_amount(t.soll), hash_amount(t.haben), t.konto});
        const int seen = ++keys_of_day_[key];
        // The first booking keeps the plain key; the second hashes that key with "2".
        if (seen > 1) {
            const std::string order = std::to_string(seen);
            key = sha256_of({std::string_view(key), std::string_view(order)});
        }
        t.import_hash = std::move(key);
    }
    ++count_;
    sink_(std::move(t));
}

void StatementStream::skip(std::string grund, std::string beschreibung) { skipped_.push_back({std::move(grund), std::move(beschreibung)}); }

void StatementStream::set_account(const std::string& account) {
    if (!account_ && !account.empty()) account_ = account;
}

// Moves the collected lists out, so call it once, after the last booking.
ParseStats StatementStream::finish() {
    end_statement();
    ParseStats stats;
    stats.format = format_;
    stats.total = count_;
    stats.iban = account_.value_or("");
    if (!skipped_.empty()) stats.skipped_detail = std::move(skipped_);
    if (!warnings_.empty()) stats.warnings = std::move(warnings_);
    stats.anfangssalden = std::move(openings_);
    return stats;
}

}  // namespace zentavo::importing
