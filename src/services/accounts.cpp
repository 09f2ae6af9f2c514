/*
 * Keeps an owner's rows in konten and ties them to bookings by text: a booking belongs to the
 * account whose iban or name equals its konto, so both share one namespace per owner. Writers open
 * their own transaction and leave the checks to the helpers at the top; add_missing_accounts and
 * settle_imported_accounts run inside the caller's. Balances and missing accounts come from the
 * kept groups, not from the single bookings. The functions ending in _sql return only SQL text;
 * whoever embeds it binds the owner once for each placeholder.
 */
#include "services/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "util/errors.h"

namespace zentavo::services {

namespace {

// The currencies other than the euro the readers name behind an account text.
constexpr std::array<std::string_view, 26> FOREIGN_CURRENCIES{"CHF", "USD", "GBP", "PLN", "CZK", "SEK", "NOK", "DKK", "HUF",
                                                              "RON", "BGN", "TRY", "JPY", "CNY", "CAD", "AUD", "NZD", "HKD",
                                                              "SGD", "ZAR", "MXN", "ILS", "INR", "THB", "AED", "ISK"};

// Counted in characters, not bytes: a name of 100 umlauts passes although it takes 200 bytes in
// UTF-8.
constexpr std::size_t MAX_NAME_CHARS = 100;

// An id of another owner is treated just like one that does not exist. Callers ask first because
// an UPDATE that matches no row would otherwise pass in silence.
void require_account(db::Connection& c, const std::string& owner, std::int64_t id) {
    if (!c.execute("SELECT 1 FROM konten WHERE id = %s AND user_id = %s", {id, owner}).fetchone()) throw NotFound("Konto nicht gefunden");
}

// A name or IBAN that another of the owner's accounts (not `id`) goes by.
void require_free(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& text) {
    // The empty text is exempt, as many accounts may lack a name or an IBAN. The text is held
    // against both columns, since a booking may store either and would otherwise match two
    // accounts.
    if (!text.empty() && c.execute("SELECT 1 FROM konten WHERE user_id = %s AND id <> %s AND (name = %s OR iban = %s)", {owner, id, text, text}).fetchone()) {
        throw ValidationError(fmt::format("Ein anderes Konto heißt schon \"{}\".", text));
    }
}

// The display name of an account, inside the caller's transaction.
void apply_name(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& name) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
    // characters: "Büro" has 5 bytes and gives 4.
    const auto chars = std::count_if(name.begin(), name.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
    if (static_cast<std::size_t>(chars) > MAX_NAME_CHARS) throw ValidationError(fmt::format("Der Kontoname ist zu lang (höchstens {} Zeichen).", MAX_NAME_CHARS));
    require_free(c, owner, id, name);
    // Bookings that stored the old name (entered by hand) move to the account's identity, so
    // that they stay with the account once the old name is gone.
    const auto old = c.execute("SELECT name, iban FROM konten WHERE id = %s", {id}).fetchone();
    // The row is read without a check, so the caller must have established that the id exists. It
    // has to be read before the update below overwrites the old name.
    const std::string old_name = (*old)[0].as_text(), iban = (*old)[1].as_text();
    // Nothing moves when there was no old name, when the IBAN is missing, when the name already
    // equals the IBAN, or when the name stays the same and its bookings still match by it.
    if (!old_name.empty() && !iban.empty() && old_name != iban && old_name != name) {
        c.execute("UPDATE buchungen SET konto = %s WHERE user_id = %s AND konto = %s", {iban, owner, old_name});
    }
    c.execute("UPDATE konten SET name = %s WHERE id = %s AND user_id = %s", {name, id, owner});
}

}  // namespace

std::int64_t add_account(db::Connection& c, const std::string& owner, const AccountFields& fields) {
    if (fields.name.empty() && fields.iban.empty()) throw ValidationError("Name oder IBAN des Kontos ist erforderlich.");
    // The inserted row does not exist yet, so the id 0 stands for "no account to leave out" in
    // both checks.
    return db::transaction(c, [&](db::Connection&) {
        require_free(c, owner, 0, fields.name);
        require_free(c, owner, 0, fields.iban);
        // The currency is settled here from the IBAN, or from the name when there is none:
        // "Revolut USD" gives USD. update_account does not touch it later. A missing opening
        // balance is stored as null, which stays distinct from a stated 0.
        auto cursor = c.execute("INSERT INTO konten (name, beschreibung, iban, user_id, waehrung, anfangssaldo) VALUES (%s, %s, %s, %s, %s, %s)",
                                {fields.name, fields.beschreibung, fields.iban, owner, currency_of_account_text(fields.iban.empty() ? fields.name : fields.iban),
                                 fields.anfangssaldo ? db::Value(*fields.anfangssaldo) : db::Value()});
        return cursor.lastrowid();
    });
}

// The fields replace the stored ones as a whole: an empty description or an absent opening balance
// clears what was there, so callers pass the unchanged values too.
void update_account(db::Connection& c, const std::string& owner, std::int64_t id, const AccountFields& fields) {
    db::transaction(c, [&](db::Connection&) {
        const std::optional<Account> account = find_account(c, owner, id);
        if (!account) throw NotFound("Konto nicht gefunden");
        if (fields.iban != account->iban) {
            if (fields.iban.empty() && fields.name.empty()) throw ValidationError("Name oder IBAN des Kontos ist erforderlich.");
            const auto used = c.execute("SELECT 1 FROM buchungen WHERE user_id = %s AND konto = %s LIMIT 1", {owner, account->key()}).fetchone();
            // Bookings block the change only when an IBAN is already stored. An account known by
            // its name alone may still receive its first IBAN.
            if (used && !account->iban.empty()) {
                throw ValidationError("Die IBAN eines Kontos mit Buchungen bleibt, wie sie ist: die Buchungen sind über sie dem Konto zugeordnet.");
            }
            require_free(c, owner, id, fields.iban);
        }
        // This has to come before apply_name, which reads the IBAN back from the row: bookings
        // stored under an old name then move to the new IBAN, not to the previous one.
        c.execute("UPDATE konten SET beschreibung = %s, iban = %s, anfangssaldo = %s WHERE id = %s AND user_id = %s",
                  {fields.beschreibung, fields.iban, fields.anfangssaldo ? db::Value(*fields.anfangssaldo) : db::Value(), id, owner});
        apply_name(c, owner, id, fields.name);
    });
}

// An unknown id deletes nothing and raises no error. Since bookings keep their text, the next
// add_missing_accounts makes a fresh account for it, without display name or description, as long
// as bookings still carry it.
void delete_account(db::Connection& c, const std::string& owner, std::int64_t id) {
    db::transaction(c, [&](db::Connection&) { c.execute("DELETE FROM konten WHERE id = %s AND user_id = %s", {id, owner}); });
}

std::optional<Account> find_account(db::Connection& c, const std::string& owner, std::int64_t id) {
    auto row = c.execute("SELECT id, name, beschreibung, iban, waehrung, anfangssaldo FROM konten WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
    if (!row) return std::nullopt;
    // The order of the selected columns must match the order of the members of Account, which is
    // filled by position.
    const db::Row& r = *row;
    return Account{r[0].as_int(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                   r[5].is_null() ? std::nullopt : std::optional<double>(r[5].as_double())};
}

std::string currency_of_account_text(std::string_view konto) {
    // The code counts only after a space and with at least one character before it: "Revolut USD"
    // has the space at position 7 of 11 and gives USD, while " USD" alone gives EUR. An unlisted
    // or lower-case code also falls back to EUR.
    if (konto.size() > 4 && konto[konto.size() - 4] == ' ') {
        const std::string_view suffix = konto.substr(konto.size() - 3);
        if (std::find(FOREIGN_CURRENCIES.begin(), FOREIGN_CURRENCIES.end(), suffix) != FOREIGN_CURRENCIES.end()) return std::string(suffix);
    }
    return "EUR";
}

std::int64_t add_missing_accounts(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::string, double>>& opening) {
    const std::map<std::string, double> opening_of(opening.begin(), opening.end());
    // The accounts the bookings name, from their kept groups (services/booking_sums.h): one row
    // per month and account instead of one per booking.
    const auto missing = c.execute("SELECT DISTINCT konto FROM buchung_summen AS b WHERE user_id = %s AND anzahl > 0 AND IFNULL(konto, '') <> '' "
                                       "AND NOT EXISTS (SELECT 1 FROM konten AS k WHERE k.user_id = b.user_id AND (k.iban = b.konto OR k.name = b.konto)) "
                                       "ORDER BY konto",
                                       {owner})
                                 .fetchall();
        // The list was fetched to its end before the first insert, so no query over konten is
        // still open while rows are added to it.
        for (const auto& row : missing) {
            const std::string konto = row[0].as_text();
            const auto found = opening_of.find(konto);
            // The booking's text becomes the identity in iban even when it is no real IBAN,
            // because the match on konto needs it unchanged. The name stays empty until the user
            // gives one.
            c.execute("INSERT INTO konten (name, beschreibung, iban, user_id, waehrung, anfangssaldo) VALUES ('', '', %s, %s, %s, %s)",
                      {konto, owner, currency_of_account_text(konto), found == opening_of.end() ? db::Value() : db::Value(found->second)});
        }
    return static_cast<std::int64_t>(missing.size());
}

std::int64_t ensure_accounts(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::string, double>>& opening) {
    return db::transaction(c, [&](db::Connection&) { return add_missing_accounts(c, owner, opening); });
}

std::int64_t settle_imported_accounts(db::Connection& c, const std::string& owner, const std::vector<std::pair<std::string, double>>& opening) {
    // The accounts must exist before the check and the update below, as both look up counter IBANs
    // in konten; an account made here can turn older bookings into transfers.
    add_missing_accounts(c, owner, opening);
    // Only where a kept group holds bookings that would become transfers are the owner's
    // bookings gone through: most imports bring none.
    if (!kept_transfer_groups(c, owner, std::string(TRANSFER_CATEGORY))) return 0;
    // The last two owner values fill the placeholders inside transfer_condition_sql. Bookings
    // already in the category are left out, so the row count holds only real changes; it can be 0
    // even after the check above, which does not look at manually_edit.
    const auto cursor = c.execute("UPDATE buchungen SET kategorie = %s, kategorie2 = NULL WHERE user_id = %s AND IFNULL(manually_edit, 0) = 0 "
                                  "AND IFNULL(kategorie, '') <> %s AND " + transfer_condition_sql("%s"),
                                  {TRANSFER_CATEGORY, owner, TRANSFER_CATEGORY, owner, owner});
    return cursor.rowcount();
}

std::vector<AccountBalance> fetch_account_balances(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<AccountBalance> result;
    // A booking belongs to the account it names by identity or by display name; the names are
    // kept apart from the identities (rename_account), so no booking counts twice. Count and
    // balance come from the bookings' kept groups (services/booking_sums.h), in millionths.
    const auto rows = c.execute("SELECT k.id, k.name, k.beschreibung, k.iban, k.waehrung, k.anfangssaldo, IFNULL(SUM(s.anzahl), 0), "
                                "IFNULL(SUM(s.haben_mikro - s.soll_mikro), 0) / 1000000.0 "
                                "FROM konten AS k LEFT JOIN buchung_summen AS s ON s.user_id = k.user_id AND IFNULL(s.konto, '') <> '' "
                                "AND (s.konto = k.iban OR s.konto = k.name) "
                                "WHERE k.user_id = %s GROUP BY k.id ORDER BY CASE WHEN k.name = '' THEN k.iban ELSE k.name END, k.id",
                                {owner})
                          .fetchall();
    // The left join keeps accounts without bookings, with count 0. Groups with an empty konto are
    // excluded in the join, or they would match every account whose name is empty.
    for (const auto& row : rows) {
        AccountBalance balance;
        balance.account = {row[0].as_int(), row[1].as_text(), row[2].as_text(), row[3].as_text(), row[4].as_text(),
                           row[5].is_null() ? std::nullopt : std::optional<double>(row[5].as_double())};
        balance.anzahl = row[6].as_int();
        // A missing opening balance counts as 0 here but stays absent in the account. With 100.00
        // at the start, 1500000 millionths in and 250000 out, the balance is 101.25.
        balance.saldo = balance.account.anfangssaldo.value_or(0.0) + row[7].as_double();
        result.push_back(std::move(balance));
    }
    return result;
}

// Nothing is converted: 100 EUR and 50 CHF give a total of 100, with the CHF account listed in
// left_out.
EuroTotal euro_total(const std::vector<AccountBalance>& balances) {
    EuroTotal total;
    for (const AccountBalance& balance : balances) {
        if (balance.account.waehrung == "EUR") {
            total.saldo += balance.saldo;
        } else {
            total.left_out.push_back(balance);
        }
    }
    return total;
}

SumsCurrency sums_currency(const std::vector<AccountBalance>& accounts, const std::string& konto) {
    bool foreign = false;
    for (const AccountBalance& balance : accounts) {
        const Account& account = balance.account;
        // An empty konto means no chosen account and must not match one without a name. For a
        // chosen account euro_only is false, as its bookings share one currency.
        if (!konto.empty() && (account.key() == konto || account.name == konto)) return {account.waehrung, false};
        foreign = foreign || account.waehrung != "EUR";
    }
    return {"EUR", foreign};
}

void rename_account(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& name) {
    db::transaction(c, [&](db::Connection&) {
        // apply_name relies on the row being there, so this check has to come first.
        require_account(c, owner, id);
        apply_name(c, owner, id, name);
    });
}

void set_opening_balance(db::Connection& c, const std::string& owner, std::int64_t id, std::optional<double> amount) {
    db::transaction(c, [&](db::Connection&) {
        require_account(c, owner, id);
        c.execute("UPDATE konten SET anfangssaldo = %s WHERE id = %s AND user_id = %s", {amount ? db::Value(*amount) : db::Value(), id, owner});
    });
}

std::string foreign_account_texts_sql(std::string_view owner) {
    // Empty and null texts are filtered out: a null in the list would keep NOT IN from ever being
    // true, and an empty one would drop bookings without an account.
    return fmt::format("SELECT iban FROM konten WHERE user_id = {0} AND waehrung <> 'EUR' AND iban <> '' "
                       "UNION SELECT name FROM konten WHERE user_id = {0} AND waehrung <> 'EUR' AND name <> ''",
                       owner);
}

std::string transfer_condition_sql(std::string_view owner, std::string_view table) {
    // The NOT LIKE part covers a booking whose own account carries a currency suffix: konto "CH93
    // CHF" with counter IBAN "CH93" is the same account, so no transfer. LIKE reads a doubled
    // percent sign like a single one.
    return fmt::format("(IFNULL({0}gegen_iban, '') <> '' AND {0}gegen_iban <> IFNULL({0}konto, '') AND IFNULL({0}konto, '') NOT LIKE {0}gegen_iban || ' %%' "
                       "AND {0}gegen_iban IN ({1}))",
                       table, own_ibans_sql(owner));
}

bool kept_transfer_groups(db::Connection& c, const std::string& owner, const std::optional<std::string>& leaving_out) {
    db::Params params{owner};
    std::string condition;
    if (leaving_out) {
        condition = "IFNULL(kategorie, '') <> %s AND ";
        params.emplace_back(*leaving_out);
    }
    // Parameters are bound by position: the owner, then the category if one is left out, then the
    // owner twice for own_ibans_sql.
    params.insert(params.end(), {owner, owner});
    return c.execute("SELECT 1 FROM buchung_gegen_summen WHERE user_id = %s AND anzahl > 0 AND " + condition + transfer_condition_sql("%s") + " LIMIT 1", params)
        .fetchone()
        .has_value();
}

std::string own_ibans_sql(std::string_view owner) {
    // The second part cuts the space and the three-letter code: "CH93 CHF" in CHF is also listed
    // as "CH93", the form in which a counter IBAN names it.
    return fmt::format("SELECT iban FROM konten WHERE user_id = {0} AND iban <> '' "
                       "UNION SELECT substr(iban, 1, length(iban) - 4) FROM konten WHERE user_id = {0} AND waehrung <> 'EUR' "
                       "AND substr(iban, -4) = ' ' || waehrung",
                       owner);
}

}  // namespace zentavo::services
