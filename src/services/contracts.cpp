/*
 * Connects contract detection to the database: it reads an owner's bookings and stored decisions,
 * hands both to detect_contracts and writes changed decisions back. ContractCache keeps the
 * contracts and the balances per owner, each computed on first request and dropped once the
 * owner's stamp or the day differs. Calls that work on single contracts take a list found earlier
 * and look ids up in it, while decisions are stored under the contract's key.
 */
#include "services/contracts.h"

#include <fmt/format.h>

#include <cmath>

#include "util/errors.h"

namespace zentavo::services {

// The left join keeps bookings that have no reference row; their creditor id and mandate become
// empty strings, as other null texts do. A booking whose date can't be parsed is left out. The
// rows come unordered, which detect_contracts allows.
std::vector<ContractBooking> fetch_contract_bookings(db::Connection& c, const std::string& owner) {
    std::vector<ContractBooking> bookings;
    // The date as its text (no declared type), read in place rather than as a date value.
    c.execute("SELECT b.id, b.datum || '', IFNULL(b.haben, 0) - IFNULL(b.soll, 0), b.beschreibung, b.kategorie, b.konto, b.gegen_iban, "
              "r.glaeubiger_id, r.mandatsreferenz FROM buchungen b LEFT JOIN buchung_referenzen r ON r.buchung_id = b.id WHERE b.user_id = %s",
              {owner})
        .for_each([&](const db::RowView& row) {
            const auto day = util::parse_iso_date(row.text(1).value_or(""));
            if (!day) return;
            const auto text = [&](std::size_t index) { return std::string(row.text(index).value_or("")); };
            bookings.push_back({row.value(0).as_int(), *day, row.number(2).value_or(0.0), text(3), text(4), text(5), text(6), text(7), text(8)});
        });
    return bookings;
}

// Sorted by time of change, with the key deciding between equal times, so the order is the same on
// each read. A null name or merge target stays an empty optional, which keeps "not decided" apart
// from an empty text.
std::vector<ContractChoice> fetch_contract_choices(db::Connection& c, const std::string& owner) {
    std::vector<ContractChoice> choices;
    for (const db::Row& row : c.execute("SELECT schluessel, name, beendet, bestaetigt, ausgeblendet, zusammengefuehrt_in FROM vertrag_entscheidungen "
                                        "WHERE user_id = %s ORDER BY geaendert_am, schluessel",
                                        {owner})
                                  .fetchall()) {
        ContractChoice choice;
        choice.schluessel = row[0].as_text();
        if (!row[1].is_null()) choice.name = row[1].as_text();
        choice.beendet = row[2].as_int() != 0;
        choice.bestaetigt = row[3].as_int() != 0;
        choice.ausgeblendet = row[4].as_int() != 0;
        if (!row[5].is_null()) choice.zusammengefuehrt_in = row[5].as_text();
        choices.push_back(std::move(choice));
    }
    return choices;
}

// An owner without a row counts as stamp 0.
std::int64_t contract_stamp(db::Connection& c, const std::string& owner) {
    const auto row = c.execute("SELECT stand FROM vertrag_stand WHERE user_id = %s", {owner}).fetchone();
    return row ? (*row)[0].as_int() : 0;
}

std::vector<Contract> find_contracts(db::Connection& c, const std::string& owner, util::Date today) {
    return detect_contracts(fetch_contract_bookings(c, owner), fetch_contract_choices(c, owner), today);
}

// Call only with mutex_ held: the returned reference points into the shared entries_. The stamp is
// read before the data it will stand for, so if it moves while they are being computed, the next
// call sees a different stamp and computes again. Contracts and balances are dropped together.
ContractCache::Entry& ContractCache::current(db::Connection& c, const std::string& owner, util::Date today) {
    const std::int64_t stamp = contract_stamp(c, owner);
    Entry& entry = entries_[owner];
    if (entry.stamp != stamp || entry.today != today) entry = Entry{stamp, today, nullptr, nullptr};
    return entry;
}

Contracts ContractCache::get(db::Connection& c, const std::string& owner, util::Date today) {
    std::lock_guard lock(mutex_);
    Entry& entry = current(c, owner, today);
    // The lock stays held during detection, so simultaneous requests compute the list once. If
    // detection throws, the pointer stays null and the next call tries again. Callers share
    // ownership, so a list handed out earlier outlives the replacement of its entry.
    if (!entry.contracts) entry.contracts = std::make_shared<const std::vector<Contract>>(find_contracts(c, owner, today));
    return entry.contracts;
}

Balances ContractCache::balances(db::Connection& c, const std::string& owner, util::Date today) {
    std::lock_guard lock(mutex_);
    Entry& entry = current(c, owner, today);
    if (!entry.balances) entry.balances = std::make_shared<const std::vector<BalanceToday>>(account_balances(c, owner, today));
    return entry.balances;
}

// The result refers into `contracts`, which must outlive it.
const Contract& contract_by_id(const std::vector<Contract>& contracts, std::int64_t id) {
    for (const Contract& contract : contracts) {
        if (contract.id == id) return contract;
    }
    throw NotFound("Vertrag nicht gefunden");
}

ContractYear contract_year(db::Connection& c, const std::string& owner, const std::vector<Contract>& contracts, int year) {
    std::vector<std::int64_t> ids;
    for (const Contract& contract : contracts) {
        if (!contract.ausgeblendet) ids.insert(ids.end(), contract.buchung_ids.begin(), contract.buchung_ids.end());
    }
    ContractYear sums;
    const std::string from = fmt::format("{:04d}-01-01", year);
    const std::string to = fmt::format("{:04d}-01-01", year + 1);
    for (const ContractBookingLine& line : fetch_booking_lines(c, owner, ids)) {
        // ISO dates sort as text, so a half-open range picks the year: for 2024, from "2024-01-01"
        // up to but not including "2025-01-01".
        if (line.datum < from || line.datum >= to) continue;
        (line.betrag < 0 ? sums.ausgaben : sums.einnahmen) += std::abs(line.betrag);
    }
    return sums;
}

namespace {

// Returns a copy to be edited; a key without a stored decision gets a fresh choice with nothing
// set.
ContractChoice choice_for(const std::vector<ContractChoice>& choices, const std::string& key) {
    for (const ContractChoice& choice : choices) {
        if (choice.schluessel == key) return choice;
    }
    ContractChoice fresh;
    fresh.schluessel = key;
    return fresh;
}

// An existing row is overwritten in all its decision columns, so the caller must pass the complete
// choice, not just the changed field. Empty optionals are written as null.
void store_choice(db::Connection& c, const std::string& owner, const ContractChoice& choice) {
    c.execute(
        "INSERT INTO vertrag_entscheidungen (user_id, schluessel, name, beendet, bestaetigt, ausgeblendet, zusammengefuehrt_in, geaendert_am) "
        "VALUES (%s, %s, %s, %s, %s, %s, %s, datetime('now', 'localtime')) ON CONFLICT (user_id, schluessel) DO UPDATE SET name = excluded.name, "
        "beendet = excluded.beendet, bestaetigt = excluded.bestaetigt, ausgeblendet = excluded.ausgeblendet, "
        "zusammengefuehrt_in = excluded.zusammengefuehrt_in, geaendert_am = excluded.geaendert_am",
        {owner, choice.schluessel, choice.name ? db::Value(*choice.name) : db::Value(), choice.beendet ? 1 : 0, choice.bestaetigt ? 1 : 0,
         choice.ausgeblendet ? 1 : 0, choice.zusammengefuehrt_in ? db::Value(*choice.zusammengefuehrt_in) : db::Value()});
}

}  // namespace

// Starts from the stored choice and alters only the fields set in `change`. Both checks that can
// reject a merge, the same id and an unknown one, come before the first write, so a rejected
// change stores nothing.
void change_contract(db::Connection& c, const std::string& owner, const std::vector<Contract>& current, std::int64_t id, const ContractChange& change) {
    const Contract& contract = contract_by_id(current, id);
    const std::vector<ContractChoice> choices = fetch_contract_choices(c, owner);
    ContractChoice choice = choice_for(choices, contract.schluessel);
    // An empty name removes the user's own name.
    if (change.name) choice.name = change.name->empty() ? std::nullopt : change.name;
    if (change.beendet) {
        choice.beendet = *change.beendet;
        // Reopening a contract also confirms it; ending one leaves the confirmation as it was.
        if (!*change.beendet) choice.bestaetigt = true;
    }
    if (change.ausgeblendet) choice.ausgeblendet = *change.ausgeblendet;
    if (change.zusammenfuehren_mit) {
        if (*change.zusammenfuehren_mit == id) throw ValidationError("Ein Vertrag kann nicht mit sich selbst zusammengeführt werden");
        const Contract& other = contract_by_id(current, *change.zusammenfuehren_mit);
        ContractChoice joining = choice_for(choices, other.schluessel);
        // The other contract is the one absorbed: its choice points to this contract's key and
        // keeps its remaining decisions.
        joining.zusammengefuehrt_in = contract.schluessel;
        store_choice(c, owner, joining);
        choice.zusammengefuehrt_in.reset();  // a stale merge the other way would make a circle
    }
    store_choice(c, owner, choice);
}

}  // namespace zentavo::services

namespace zentavo::services {

std::vector<ContractBookingLine> fetch_booking_lines(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids) {
    std::string list = "[";
    // The comma goes before each id but the first: 3 and 7 give "[3,7]". No ids give "[]", which
    // matches no booking.
    for (const std::int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
    list += "]";
    std::vector<ContractBookingLine> lines;
    // The ids travel as one JSON list: a contract may have more bookings than a statement has
    // parameters.
    c.execute("SELECT id, datum || '', IFNULL(beschreibung, ''), IFNULL(haben, 0) - IFNULL(soll, 0), IFNULL(konto, '') FROM buchungen "
              "WHERE user_id = %s AND id IN (SELECT value FROM json_each(%s)) ORDER BY datum DESC, id DESC",
              {owner, list})
        .for_each([&](const db::RowView& row) {
            lines.push_back({row.value(0).as_int(), std::string(row.text(1).value_or("")), std::string(row.text(2).value_or("")), row.number(3).value_or(0.0),
                             std::string(row.text(4).value_or(""))});
        });
    return lines;
}

}  // namespace zentavo::services
