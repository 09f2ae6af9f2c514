/*
 * Holds the shared steps between a bank file reader and its output: cutting overlong texts,
 * splitting a signed amount into soll and haben, and printing transactions and statistics as JSON.
 * shorten_texts tells whether it cut something, so a reader can count such transactions and pass
 * the total to note_shortened_texts, which to_json then reports.
 */
#include "importing/parsed_transaction.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "util/text.h"

namespace zentavo::importing {

namespace {

// A text of exactly MAX_TEXT_BYTES stays whole. After a cut, the spare capacity is given back, as
// resize alone would keep the long buffer.
bool shorten(std::string& text) {
    if (text.size() <= MAX_TEXT_BYTES) return false;
    text.resize(util::utf8_prefix_bytes(text, MAX_TEXT_BYTES));
    text.shrink_to_fit();
    return true;
}

}  // namespace

bool shorten_texts(ParsedTransaction& t) {
    bool shortened = false;
    for (std::string* text : {&t.art, &t.beschreibung, &t.konto, &t.gegen_iban, &t.kategorie, &t.kategorie2, &t.kommentar,
                              &t.referenzen.end_to_end_id, &t.referenzen.mandatsreferenz, &t.referenzen.glaeubiger_id}) {
        // shorten stands first on purpose: the other way round, || would skip the remaining texts
        // after the first cut.
        shortened = shorten(*text) || shortened;
    }
    return shortened;
}

// Meant for one call with the final total: the count is overwritten, while each call appends
// another warning. Zero leaves both fields unset, so neither key is printed on its account.
void note_shortened_texts(ParseStats& stats, std::int64_t count) {
    if (count == 0) return;
    stats.shortened_texts = count;
    if (!stats.warnings) stats.warnings.emplace();
    stats.warnings->push_back(count == 1 ? fmt::format("1 Buchung hatte einen Text über {} KB; er wurde gekürzt.", MAX_TEXT_BYTES / 1024)
                                         : fmt::format("{} Buchungen hatten Texte über {} KB; sie wurden gekürzt.", count, MAX_TEXT_BYTES / 1024));
}

double round_cents(double value) {
    const double rounded = std::round(value * 100.0) / 100.0;
    return rounded == 0.0 ? 0.0 : rounded;  // never "-0.00"
}

// One side is always set to zero, so betrag() gives back the rounded signed amount: -12.5 becomes
// soll 12.5 and haben 0. Zero itself lands in haben.
void set_signed_amount(ParsedTransaction& transaction, double amount) {
    if (amount < 0) {
        transaction.soll = round_cents(-amount);
        transaction.haben = 0.0;
    } else {
        transaction.soll = 0.0;
        transaction.haben = round_cents(amount);
    }
}

nlohmann::ordered_json to_json(const ParsedTransaction& t) {
    nlohmann::ordered_json json{
        {"datum", util::format_date(t.datum)},
        {"art", t.art},
        {"beschreibung", t.beschreibung},
        {"soll", t.soll},
        {"haben", t.haben},
        {"konto", t.konto},
        {"gegen_iban", t.gegen_iban},
        {"kategorie", t.kategorie},
        {"kategorie2", t.kategorie2},
        {"kommentar", t.kommentar},
        {"import_hash", t.import_hash},
        {"umbuchung", t.umbuchung},
    };
    // Only sources that carry references show the key, so the others print as they always did.
    if (!t.referenzen.empty()) {
        // One reference is enough for all three keys to appear, the missing ones as empty strings.
        json["referenzen"] = nlohmann::ordered_json{{"end_to_end_id", t.referenzen.end_to_end_id},
                                                    {"mandatsreferenz", t.referenzen.mandatsreferenz},
                                                    {"glaeubiger_id", t.referenzen.glaeubiger_id}};
    }
    return json;
}

// Each optional is tested for presence, not value, so a counter set to 0 is still printed. The
// opening balances aren't part of this output.
nlohmann::ordered_json to_json(const ParseStats& stats) {
    nlohmann::ordered_json json{{"format", stats.format}, {"total", stats.total}};
    if (stats.skipped_umbuchung) json["skipped_umbuchung"] = *stats.skipped_umbuchung;
    if (stats.skipped_investment) json["skipped_investment"] = *stats.skipped_investment;
    if (stats.skipped_transfer) json["skipped_transfer"] = *stats.skipped_transfer;
    if (stats.skipped_detail) {
        nlohmann::ordered_json details = nlohmann::ordered_json::array();
        for (const SkipDetail& detail : *stats.skipped_detail) details.push_back({{"grund", detail.grund}, {"beschreibung", detail.beschreibung}});
        json["skipped_detail"] = details;
    }
    if (stats.iban) json["iban"] = *stats.iban;
    if (stats.konto) json["konto"] = *stats.konto;
    if (stats.error) json["error"] = *stats.error;
    if (stats.errors) json["errors"] = *stats.errors;
    if (stats.shortened_texts) json["shortened_texts"] = *stats.shortened_texts;
    if (stats.warnings) json["warnings"] = *stats.warnings;
    return json;
}

}  // namespace zentavo::importing
