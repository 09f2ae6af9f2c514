#include "services/booking_sums.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "services/accounts.h"

namespace zentavo::services {

namespace {

constexpr double MICRO = 1000000.0;

// A booking's amount as the kept sums hold it; the same text as the triggers'.
std::string micro(std::string_view column) { return fmt::format("CAST(ROUND(IFNULL({}, 0) * 1000000) AS INTEGER)", column); }

// A table of kept sums: its key (as read from a booking) and its sums (as added up from bookings).
struct KeptTable {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // column, expression over buchungen
    std::vector<std::pair<std::string, std::string>> sums;  // column, aggregate over buchungen
};

const std::vector<KeptTable>& kept_tables() {
    static const std::vector<std::pair<std::string, std::string>> amounts{
        {"anzahl", "COUNT(*)"},
        {"haben_mikro", "SUM(" + micro("haben") + ")"},
        {"soll_mikro", "SUM(" + micro("soll") + ")"},
        {"saldo_mikro", "SUM(CASE WHEN haben IS NOT NULL AND soll IS NOT NULL THEN " + micro("haben") + " - " + micro("soll") + " ELSE 0 END)"}};
    static const std::string month = "strftime('%%Y-%%m-01', datum)";
    static const std::vector<KeptTable> tables{
        {"buchung_summen", {{"user_id", "user_id"}, {"monat", month}, {"kategorie", "kategorie"}, {"kategorie2", "kategorie2"}, {"konto", "konto"}}, amounts},
        {"buchung_gegen_summen",
         {{"user_id", "user_id"}, {"monat", month}, {"kategorie", "kategorie"}, {"konto", "konto"}, {"gegen_iban", "gegen_iban"}},
         [] {
             auto with_deposits = amounts;
             with_deposits.emplace_back("einzahlung_mikro", "SUM(CASE WHEN haben > 0 THEN " + micro("haben") + " ELSE 0 END)");
             with_deposits.emplace_back("saldo_anzahl", "SUM(haben IS NOT NULL AND soll IS NOT NULL)");
             with_deposits.emplace_back("einzahlung_anzahl", "SUM(IFNULL(haben, 0) > 0)");
             return with_deposits;
         }()},
        {"buchung_paar_summen",
         {{"user_id", "user_id"}, {"monat", month}, {"kategorie", "kategorie"}, {"kategorie2", "kategorie2"}, {"konto", "konto"}, {"gegen_iban", "gegen_iban"}},
         {amounts[0], amounts[1], amounts[2]}},
        {"buchung_tag_summen", {{"user_id", "user_id"}, {"tag", "strftime('%%Y-%%m-%%d', datum)"}, {"konto", "konto"}, {"gegen_iban", "gegen_iban"}},
         {amounts[0], amounts[1], amounts[2]}},
    };
    return tables;
}

std::string columns_of(const KeptTable& table) {
    std::string text;
    for (const auto& [column, expression] : table.keys) text += (text.empty() ? "" : ", ") + column;
    for (const auto& [column, expression] : table.sums) text += ", " + column;
    return text;
}

// The table's rows as the bookings give them (those after `after_id` only, when given).
std::string grouped_from_bookings(const KeptTable& table, bool after_id) {
    std::string select;
    for (const auto& [column, expression] : table.keys) select += (select.empty() ? "" : ", ") + expression + " AS " + column;
    for (const auto& [column, expression] : table.sums) select += ", " + expression + " AS " + column;
    std::string group_by;
    for (std::size_t i = 1; i <= table.keys.size(); ++i) group_by += (group_by.empty() ? "" : ", ") + std::to_string(i);
    return "SELECT " + select + " FROM buchungen" + (after_id ? " WHERE id > %s" : "") + " GROUP BY " + group_by;
}

std::string text_or_dash(const db::Value& value) { return value.is_null() ? "–" : value.as_text(); }

// A value of a group as a statement binds it; a text stays where it is.
db::BoundValue bound(const db::Value& value, std::deque<std::string>& texts) {
    const db::Value::Storage& storage = value.storage();
    if (value.is_null()) return nullptr;
    if (const auto* number = std::get_if<std::int64_t>(&storage)) return *number;
    if (const auto* real = std::get_if<double>(&storage)) return *real;
    if (const auto* text = std::get_if<std::string>(&storage)) return std::string_view(*text);
    return std::string_view(texts.emplace_back(value.as_text()));
}

// Adds the grouped rows to the table: a group it holds takes the sums, one it lacks is made
// with them. Two statements prepared once for all groups.
template <class Group>
void add_groups(db::Connection& c, const KeptTable& table, const std::vector<Group>& groups) {
    std::string key_columns, sum_columns, placeholders, matches, additions;
    for (const auto& [column, expression] : table.keys) {
        key_columns += (key_columns.empty() ? "" : ", ") + column;
        placeholders += placeholders.empty() ? "%s" : ", %s";
        matches += (matches.empty() ? "" : " AND ") + column + " IS %s";
    }
    for (const auto& [column, expression] : table.sums) {
        sum_columns += ", " + column;
        placeholders += ", %s";
        additions += (additions.empty() ? "" : ", ") + column + " = " + column + " + %s";
    }
    db::Statement add = c.prepare("UPDATE " + table.name + " SET " + additions + " WHERE " + matches);
    db::Statement make = c.prepare("INSERT INTO " + table.name + " (" + key_columns + sum_columns + ") VALUES (" + placeholders + ")");
    const std::size_t key_count = table.keys.size();
    const std::size_t sum_count = table.sums.size();
    std::vector<db::BoundValue> values;
    std::deque<std::string> texts;
    for (const Group& group : groups) {
        values.clear();
        texts.clear();
        for (std::size_t i = key_count; i < key_count + sum_count; ++i) values.push_back(bound(group[i], texts));
        for (std::size_t i = 0; i < key_count; ++i) values.push_back(bound(group[i], texts));
        add.run(values);
        if (add.changes() > 0) continue;
        // Keys first, then the sums, as the insert names them.
        std::rotate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(sum_count), values.end());
        make.run(values);
    }
}

// The groups of `finer` by the keys at `key_at` only, with the sums at `sum_at` added up: rows
// of the keys, then the sums, as add_groups takes them. Keys compare as SQLite's GROUP BY does
// for these text columns: null apart, texts by their bytes.
template <class Row>
std::vector<std::vector<db::Value>> coarser_groups(const std::vector<Row>& finer, const std::vector<std::size_t>& key_at,
                                                   const std::vector<std::size_t>& sum_at) {
    std::vector<std::vector<db::Value>> groups;
    std::map<std::string, std::size_t> found;
    std::string key;
    for (const Row& row : finer) {
        key.clear();
        for (const std::size_t at : key_at) {
            const db::Value& value = row[at];
            if (value.is_null()) {
                key += '\x01';
            } else {
                const std::string text = value.as_text();
                key += '\x02';
                key += std::to_string(text.size());
                key += ':';
                key += text;
            }
        }
        const auto [place, added] = found.try_emplace(key, groups.size());
        if (added) {
            std::vector<db::Value>& group = groups.emplace_back();
            for (const std::size_t at : key_at) group.push_back(row[at]);
            for (const std::size_t at : sum_at) group.emplace_back(row[at].as_int());
            continue;
        }
        std::vector<db::Value>& group = groups[place->second];
        for (std::size_t i = 0; i < sum_at.size(); ++i) {
            db::Value& total = group[key_at.size() + i];
            total = db::Value(total.as_int() + row[sum_at[i]].as_int());
        }
    }
    return groups;
}

}  // namespace

LedgerTotals kept_ledger_totals(db::Connection& c, const std::optional<std::string>& owner) {
    auto [any, params] = investment_condition(c);
    const std::string investment = any.empty() ? "0" : "CASE WHEN " + any + " THEN soll_mikro ELSE 0 END";
    params.insert(params.begin(), {owner, owner});
    params.push_back(owner);
    // The balance is a euro figure: the groups of accounts in another currency stay out of it.
    const auto row = c.execute("SELECT SUM(anzahl), SUM(CASE WHEN konto IN (" + foreign_account_texts_sql("%s") +
                                   ") THEN 0 ELSE haben_mikro - soll_mikro END), SUM(" + investment + ") FROM buchung_summen WHERE user_id = %s",
                               params)
                         .fetchone();
    return {(*row)[0].as_int(0), static_cast<double>((*row)[1].as_int(0)) / MICRO, static_cast<double>((*row)[2].as_int(0)) / MICRO};
}

std::vector<std::string> kept_years(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> years;
    for (const auto& row : c.execute("SELECT DISTINCT CAST(substr(monat, 1, 4) AS INTEGER) AS jahr FROM buchung_summen "
                                     "WHERE user_id = %s AND monat IS NOT NULL ORDER BY jahr DESC",
                                     {owner})
                               .fetchall()) {
        years.push_back(row[0].as_text());
    }
    return years;
}

std::vector<std::string> kept_subcategories(db::Connection& c, const std::optional<std::string>& owner) {
    std::vector<std::string> names;
    for (const auto& row : c.execute("SELECT DISTINCT kategorie2 FROM buchung_summen WHERE user_id = %s AND kategorie2 IS NOT NULL AND kategorie2 <> '' "
                                     "ORDER BY kategorie2",
                                     {owner})
                               .fetchall()) {
        names.push_back(row[0].as_text());
    }
    return names;
}

namespace {

constexpr std::size_t DEPOSITS_SHOWN = 20;

// The condition on buchung_gegen_summen that selects the groups of `filter`'s bookings; none when
// the groups cannot tell.
std::optional<WhereClause> groups_where(const WhereFilter& filter, AllYears all_years = AllYears::refused, const std::string& date_column = "monat") {
    const bool years = all_years == AllYears::read || (filter.year && !filter.year->empty());
    const bool kept = filter.owner && years && !filter.datum && !filter.von && !filter.bis && !filter.kategorie2_filter &&
                      !filter.beschreibung_filter && !(filter.exclude_kat2 && !filter.exclude_kat2->empty()) &&
                      !(filter.exclude_beschr && !filter.exclude_beschr->empty()) && !filter.betrag_min && !filter.betrag_max && !filter.geschaeftlich;
    if (!kept) return std::nullopt;
    // What is left of the filter names columns the groups have (owner, account, category,
    // counterparty); the dates are tested on the month, read as the bookings' dates are.
    WhereFilter rest = filter;
    rest.year.reset();
    rest.month.reset();
    WhereClause where = build_where(rest);
    const DateTest dates = date_test(filter);
    const auto any_of = [&](const std::string& part, const std::vector<std::string>& values) {
        if (values.empty()) return;
        std::string marks;
        for (const std::string& value : values) {
            marks += marks.empty() ? "%s" : ", %s";
            where.params.emplace_back(value);
        }
        where.conditions.push_back(part + " IN (" + marks + ")");
    };
    any_of("substr(" + date_column + ", 1, 4)", dates.years);
    any_of("substr(" + date_column + ", 6, 2)", dates.months);
    return where;
}

double euros(const db::Value& value) { return static_cast<double>(value.as_int(0)) / MICRO; }

}  // namespace

std::optional<std::vector<KeptGroup>> kept_groups(db::Connection& c, const WhereFilter& filter, const KeptGrouping& grouping) {
    const bool by_day = grouping.by == KeptBy::day;
    std::optional<WhereClause> where = groups_where(filter, AllYears::read, by_day ? "tag" : "monat");
    if (!where) return std::nullopt;
    if (!grouping.conditions.empty()) {
        where->conditions.push_back(grouping.conditions);
        where->params.insert(where->params.end(), grouping.params.begin(), grouping.params.end());
    }
    const std::string table = by_day ? "buchung_tag_summen" : grouping.by == KeptBy::subcategory ? "buchung_paar_summen" : "buchung_gegen_summen";
    std::vector<KeptGroup> groups;
    for (const db::Row& row : c.execute("SELECT " + grouping.keys + ", SUM(soll_mikro), SUM(haben_mikro), SUM(anzahl) FROM " + table + " WHERE " + where->text() +
                                      " GROUP BY " + grouping.keys + " ORDER BY " + grouping.keys,
                                  where->params)
                            .fetchall()) {
        KeptGroup group;
        const std::size_t key_count = row.size() - 3;
        group.soll = euros(row[key_count]);
        group.haben = euros(row[key_count + 1]);
        group.count = row[key_count + 2].as_int(0);
        group.keys.assign(row.values().begin(), row.values().begin() + static_cast<std::ptrdiff_t>(key_count));
        groups.push_back(std::move(group));
    }
    return groups;
}

std::optional<DashboardSums> kept_dashboard_sums(db::Connection& c, const WhereFilter& filter) {
    const std::optional<WhereClause> where = groups_where(filter);
    if (!where) return std::nullopt;
    const std::string from = " FROM buchung_gegen_summen WHERE " + where->text();
    DashboardSums sums;
    {
        for (const auto& row : c.execute("SELECT kategorie, SUM(haben_mikro), SUM(soll_mikro), SUM(anzahl)" + from + " GROUP BY kategorie ORDER BY kategorie",
                                         where->params)
                                   .fetchall()) {
            sums.categories.push_back({row[0].is_null() ? std::nullopt : std::optional<std::string>(row[0].as_text()), euros(row[1]), euros(row[2])});
            sums.count += row[3].as_int(0);
        }
        for (const auto& row :
             c.execute("SELECT monat, SUM(saldo_mikro)" + from + " GROUP BY monat HAVING SUM(saldo_anzahl) > 0 ORDER BY monat", where->params).fetchall()) {
            sums.months.push_back({row[0].is_null() ? std::string() : row[0].as_text(), euros(row[1])});
        }
        for (const auto& row : c.execute("SELECT gegen_iban, SUM(einzahlung_mikro)" + from +
                                             " AND gegen_iban IS NOT NULL AND gegen_iban <> '' GROUP BY gegen_iban HAVING SUM(einzahlung_anzahl) > 0",
                                         where->params)
                                   .fetchall()) {
            sums.deposits.push_back({row[0].as_text(), euros(row[1])});
        }
        // Equal sums by their IBANs, the greater first, as the statement's sorter puts them.
        std::sort(sums.deposits.begin(), sums.deposits.end(),
                  [](const Deposit& a, const Deposit& b) { return a.betrag != b.betrag ? a.betrag > b.betrag : a.iban > b.iban; });
        if (sums.deposits.size() > DEPOSITS_SHOWN) sums.deposits.resize(DEPOSITS_SHOWN);
    }
    return sums;
}

std::optional<std::int64_t> kept_booking_count(db::Connection& c, const WhereFilter& filter) {
    const std::optional<WhereClause> where = groups_where(filter);
    if (!where) return std::nullopt;
    return c.execute("SELECT IFNULL(SUM(anzahl), 0) FROM buchung_gegen_summen WHERE " + where->text(), where->params).fetchone().value()[0].as_int();
}

std::optional<std::vector<MonthCategorySums>> kept_month_category_sums(db::Connection& c, const WhereFilter& filter) {
    const std::optional<WhereClause> where = groups_where(filter);
    if (!where) return std::nullopt;
    std::vector<MonthCategorySums> groups;
    for (const auto& row : c.execute("SELECT CAST(substr(monat, 6, 2) AS INTEGER) AS m, IFNULL(kategorie, '') AS k, SUM(haben_mikro), SUM(soll_mikro), "
                                     "SUM(saldo_mikro) FROM buchung_gegen_summen WHERE " +
                                         where->text() + " GROUP BY m, k ORDER BY m, k",
                                     where->params)
                               .fetchall()) {
        groups.push_back({row[0].is_null() ? std::nullopt : std::optional<int>(static_cast<int>(row[0].as_int())), row[1].as_text(), euros(row[2]), euros(row[3]),
                          euros(row[4])});
    }
    return groups;
}

std::vector<std::string> booking_sums_differences(db::Connection& c) {
    std::set<std::string> lines;
    for (const KeptTable& table : kept_tables()) {
        const std::string expected = grouped_from_bookings(table, false);
        const std::string kept = "SELECT " + columns_of(table) + " FROM " + table.name;
        // Both directions: a group the bookings have and the table lacks (or holds otherwise),
        // and a group the table holds that the bookings do not give; a group held otherwise is both.
        for (const auto& row : c.execute("SELECT * FROM (" + expected + " EXCEPT " + kept + ") UNION ALL SELECT * FROM (" + kept + " EXCEPT " + expected + ")")
                                   .fetchall()) {
            std::string line = table.name + ":";
            for (std::size_t i = 0; i < table.keys.size(); ++i) line += (i == 0 ? " " : " | ") + text_or_dash(row[i]);
            lines.insert(std::move(line));
        }
    }
    return {lines.begin(), lines.end()};
}

std::vector<std::string> rebuild_booking_sums(db::Connection& c) {
    std::vector<std::string> wrong = booking_sums_differences(c);
    c.execute("DELETE FROM buchung_summen_pause");
    for (const KeptTable& table : kept_tables()) {
        c.execute("DELETE FROM " + table.name);
        c.execute("INSERT INTO " + table.name + " (" + columns_of(table) + ") " + grouped_from_bookings(table, false));
    }
    return wrong;
}

std::vector<std::pair<std::string, std::string>> paused_insert_triggers(db::Connection& c) {
    // Every trigger a pause stops tests the pause table in its WHEN clause.
    std::vector<std::pair<std::string, std::string>> triggers;
    for (const db::Row& row : c.execute("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('buchungen', 'buchung_referenzen') "
                                        "AND sql LIKE '%AFTER INSERT ON%' AND sql LIKE '%WHEN NOT EXISTS (SELECT 1 FROM buchung_summen_pause)%' ORDER BY name")
                                 .fetchall()) {
        triggers.emplace_back(row[0].as_text(), row[1].as_text());
    }
    return triggers;
}

std::int64_t pause_booking_sums(db::Connection& c) {
    const std::int64_t after_id = c.execute("SELECT IFNULL(MAX(id), 0) FROM buchungen").fetchone().value()[0].as_int();
    c.execute("INSERT INTO buchung_summen_pause (nach_id) VALUES (%s)", {after_id});
    return after_id;
}

namespace {

// The keys and sums of both tables together, each once, in the order the tables name them.
struct BothTables {
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::pair<std::string, std::string>> sums;
};

const BothTables& both_tables() {
    static const BothTables both = [] {
        BothTables columns;
        for (const KeptTable& table : kept_tables()) {
            for (const auto& key : table.keys) {
                if (std::find(columns.keys.begin(), columns.keys.end(), key) == columns.keys.end()) columns.keys.push_back(key);
            }
            for (const auto& sum : table.sums) {
                if (std::find(columns.sums.begin(), columns.sums.end(), sum) == columns.sums.end()) columns.sums.push_back(sum);
            }
        }
        return columns;
    }();
    return both;
}

// Adds groups of both tables' keys (rows of the keys, then the sums, as both_tables() orders
// them) to each table, and moves the contracts' stamp of each owner among them: it stood still
// as well (migrations/024), and moves once as any change of the owner's bookings moves it.
template <class Row>
void add_finer_groups(db::Connection& c, const std::vector<Row>& finer) {
    const BothTables& both = both_tables();
    for (const KeptTable& table : kept_tables()) {
        std::vector<std::size_t> key_at, sum_at;
        for (const auto& key : table.keys) key_at.push_back(static_cast<std::size_t>(std::find(both.keys.begin(), both.keys.end(), key) - both.keys.begin()));
        for (const auto& sum : table.sums) {
            sum_at.push_back(both.keys.size() + static_cast<std::size_t>(std::find(both.sums.begin(), both.sums.end(), sum) - both.sums.begin()));
        }
        add_groups(c, table, coarser_groups(finer, key_at, sum_at));
    }
    std::set<std::string> owners;
    for (const Row& group : finer) owners.insert(group[0].as_text());
    for (const std::string& owner : owners) {
        c.execute("INSERT INTO vertrag_stand (user_id, stand) VALUES (%s, 1) ON CONFLICT (user_id) DO UPDATE SET stand = stand + 1", {owner});
    }
}

}  // namespace

void resume_booking_sums(db::Connection& c, std::int64_t after_id) {
    c.execute("DELETE FROM buchung_summen_pause");
    // One pass over the new bookings, grouped by the keys of both tables at once; each table's
    // groups are then added up from these finer ones (whole millionths and counts, so the
    // order of addition changes nothing).
    const BothTables& both = both_tables();
    std::string select, group_by;
    for (std::size_t i = 0; i < both.keys.size(); ++i) {
        select += (i == 0 ? "" : ", ") + both.keys[i].second;
        group_by += (i == 0 ? "" : ", ") + std::to_string(i + 1);
    }
    for (const auto& [column, expression] : both.sums) select += ", " + expression;
    add_finer_groups(c, c.execute("SELECT " + select + " FROM buchungen WHERE id > %s GROUP BY " + group_by, {after_id}).fetchall());
}

void resume_booking_sums(db::Connection& c, std::int64_t after_id, const StoredBookingSums& stored) {
    // The writer's groups follow the kept tables' keys and sums; a table added with a key the
    // writer does not know is read back instead, which is slower but never wrong.
    const BothTables& both = both_tables();
    const bool same_columns = both.keys.size() == std::tuple_size_v<decltype(StoredBookingSums::Group::keys)> &&
                              both.sums.size() == std::tuple_size_v<decltype(StoredBookingSums::Group::sums)>;
    if (!stored.usable() || !same_columns) return resume_booking_sums(c, after_id);
    c.execute("DELETE FROM buchung_summen_pause");
    std::vector<std::vector<db::Value>> finer;
    finer.reserve(stored.groups().size());
    for (const StoredBookingSums::Group& group : stored.groups()) {
        std::vector<db::Value>& row = finer.emplace_back();
        for (const std::optional<std::string>& key : group.keys) row.emplace_back(key);
        for (const std::int64_t sum : group.sums) row.emplace_back(sum);
    }
    add_finer_groups(c, finer);
}

std::optional<std::int64_t> micro_amount(double amount) {
    // SQLite's ROUND() of a value below 2^52 in magnitude adds a half away from zero and cuts the
    // fraction off; the product is the same double SQLite's multiplication gives.
    constexpr double EXACT = 4503599627370496.0;
    const double scaled = amount * 1000000.0;
    if (!(scaled >= -EXACT && scaled <= EXACT)) return std::nullopt;
    return static_cast<std::int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

void StoredBookingSums::add(const std::optional<std::string>& owner, const util::Date& datum, std::string_view kategorie, std::string_view kategorie2,
                            std::string_view konto, std::string_view gegen_iban, double soll, double haben) {
    if (!usable_) return;
    const int year = static_cast<int>(datum.year());
    const std::optional<std::int64_t> soll_micro = micro_amount(soll);
    const std::optional<std::int64_t> haben_micro = micro_amount(haben);
    if (!datum.ok() || year < 1 || year > 9999 || !soll_micro || !haben_micro) {
        usable_ = false;
        groups_.clear();
        found_.clear();
        return;
    }
    // strftime('%Y-%m-%d', datum) and strftime('%Y-%m-01', datum) of the stored ISO date.
    const std::string day = util::format_date(datum);
    std::string month = day;
    month.replace(8, 2, "01");
    const std::string_view texts[] = {month, kategorie, kategorie2, konto, gegen_iban, day};
    key_.clear();
    key_ += owner ? '\x02' : '\x01';
    if (owner) key_ += std::to_string(owner->size()) + ':' + *owner;
    for (const std::string_view text : texts) {
        key_ += std::to_string(text.size());
        key_ += ':';
        key_ += text;
    }
    const auto [place, added] = found_.try_emplace(key_, groups_.size());
    if (added) {
        Group& group = groups_.emplace_back();
        group.keys[0] = owner;
        for (std::size_t i = 0; i < std::size(texts); ++i) group.keys[i + 1] = std::string(texts[i]);
    }
    std::array<std::int64_t, 7>& sums = groups_[place->second].sums;
    const bool deposit = haben > 0;
    sums[0] += 1;
    sums[1] += *haben_micro;
    sums[2] += *soll_micro;
    sums[3] += *haben_micro - *soll_micro;
    sums[4] += deposit ? *haben_micro : 0;
    sums[5] += 1;
    sums[6] += deposit ? 1 : 0;
}

void StoredBookingSums::clear() {
    groups_.clear();
    found_.clear();
    usable_ = true;
}

}  // namespace zentavo::services
