#include "services/booking_transfer.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "services/accounts.h"
#include "services/beleg.h"
#include "services/bookings.h"
#include "services/filters.h"
#include "util/csv.h"
#include "util/dates.h"
#include "util/encoding.h"
#include "util/german.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

namespace fs = std::filesystem;

namespace {

constexpr char SEPARATOR = ';';
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::size_t LOGGED_FAILURES = 20;

// The columns every file must have, in the order of the export.
constexpr std::array<std::string_view, 9> REQUIRED_COLUMNS{"Datum", "Art", "Beschreibung", "Soll", "Haben", "Kategorie", "Unterkategorie", "Konto", "Gegen-IBAN"};
constexpr std::string_view CREATED_COLUMN = "Erstellt am";
constexpr std::string_view RECEIPT_COLUMN = "Beleg-Pfad";
constexpr std::string_view BUSINESS_COLUMN = "Geschäftlich";
constexpr std::string_view COMMENT_COLUMN = "Kommentar";

// "15.03.2024 10:20:30"; a value that reads as no time stamp as stored.
std::string csv_timestamp(const db::Value& value) {
    std::optional<util::DateTime> moment;
    if (value.is_datetime()) moment = value.as_datetime();
    if (value.is_date()) moment = util::DateTime{value.as_date()};
    if (value.is_text()) moment = util::parse_timestamp(value.as_text());
    if (!moment) return value.as_text();
    return util::strftime_text(*moment, "%d.%m.%Y %H:%M:%S");
}

// A row that cannot be read: the reason goes to the log.
class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

util::Date read_booking_date(const std::string& text) {
    if (text.empty()) throw RowError("Datum fehlt");
    for (const std::string_view format : {"%d.%m.%Y", "%Y-%m-%d"}) {
        if (const auto parsed = util::strptime_exact(text, format)) return parsed->date;
    }
    throw RowError(fmt::format("ungültiges Datum „{}\"", text));
}

// Amounts keep their sign and are stored with two decimals.
double read_booking_amount(const std::string& text, std::string_view column) {
    if (text.empty()) return 0.0;
    try {
        return std::round(parse_signed_amount(text) * 100) / 100;
    } catch (const std::invalid_argument&) {
        throw RowError(fmt::format("ungültiger Betrag „{}\" in {}", text, column));
    }
}

std::int64_t read_business_flag(const std::string& text) {
    if (text.empty() || text == "0") return 0;
    if (text == "1") return 1;
    throw RowError(fmt::format("ungültiger Wert „{}\" in {}", text, BUSINESS_COLUMN));
}

db::BoundValue text_or_null(const std::string& text) { return text.empty() ? db::BoundValue(nullptr) : db::BoundValue(std::string_view(text)); }

// Who references which receipt file, read once when the first reference in the file needs it.
// Files are compared by where their references lead, so "2024/03/a.pdf", "2024/03/./a.pdf"
// and an absolute path to the same file are one file.
class ReceiptOwners {
public:
    ReceiptOwners(db::Connection& c, const std::string& owner, const fs::path& receipts_dir) : c_(c), owner_(owner), receipts_dir_(receipts_dir) {}

    // The reference leads into the receipts folder, to a file that is the owner's already or
    // that no other owner's booking references.
    bool may_take(std::string_view beleg_pfad) {
        const auto file = resolve_beleg_reference(receipts_dir_, beleg_pfad);
        if (!file) return false;
        if (!loaded_) load();
        return own_.count(*file) > 0 || others_.count(*file) == 0;
    }

private:
    void load() {
        db::Cursor cursor = c_.execute("SELECT user_id, beleg_pfad FROM buchungen WHERE beleg_pfad IS NOT NULL AND beleg_pfad <> ''");
        while (const auto row = cursor.fetchone()) {
            const auto file = resolve_beleg_reference(receipts_dir_, (*row)[1].as_text());
            if (!file) continue;
            const bool own = !(*row)[0].is_null() && (*row)[0].as_text() == owner_;
            (own ? own_ : others_).insert(*file);
        }
        loaded_ = true;
    }

    db::Connection& c_;
    const std::string& owner_;
    const fs::path& receipts_dir_;
    bool loaded_ = false;
    std::set<fs::path> own_;
    std::set<fs::path> others_;
};

// Where each known column stands in the file's header.
struct FileColumns {
    std::map<std::string, std::size_t, std::less<>> index;

    std::optional<std::size_t> find(std::string_view name) const {
        const auto found = index.find(name);
        return found == index.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }
};

// One data row read into what is stored.
struct ImportRow {
    std::string datum;
    std::string art, beschreibung, kategorie, kategorie2, konto, gegen_iban, kommentar, beleg_pfad;
    double soll = 0.0, haben = 0.0;
    std::int64_t geschaeftlich = 0;

    // The duplicate key: what the duplicate test compares (amounts in cents).
    std::string key() const {
        std::string key = datum;
        for (const std::string* text : {&beschreibung, &konto, &gegen_iban}) (key += '\x1f') += *text;
        for (const double amount : {soll, haben}) (key += '\x1f') += std::to_string(std::llround(amount * 100));
        return key;
    }
};

class BookingImport {
public:
    BookingImport(db::Connection& c, const std::string& owner, const fs::path& receipts_dir, const FileColumns& columns, std::size_t header_size,
                  std::size_t rows)
        : c_(c),
          owner_(owner),
          receipts_(c, owner, receipts_dir),
          receipt_column_(db::has_beleg_pfad_column(c) ? columns.find(RECEIPT_COLUMN) : std::nullopt),
          business_column_(db::has_column(c, "geschaeftlich") ? columns.find(BUSINESS_COLUMN) : std::nullopt),
          comment_column_(db::has_column(c, "kommentar") ? columns.find(COMMENT_COLUMN) : std::nullopt),
          header_size_(header_size),
          // Rows stored by this import have larger ids: the duplicate test looks only below.
          last_id_before_(c.execute("SELECT IFNULL(MAX(id), 0) FROM buchungen").fetchone().value()[0].as_int()),
          // SQLite finds the candidates by (user_id, datum, id) in ix_buchungen_owner_datum and
          // tests the amounts, account and IBAN in the index itself: only a candidate that
          // passes them costs a read of its row for the description. Amounts are equal to the
          // cent (the file has two decimals, a stored amount may have more); ROUND() would
          // cost a conversion to text and back for every candidate.
          stored_(c.prepare("SELECT 1 FROM buchungen WHERE user_id = %s AND datum = %s AND id <= %s AND ABS(IFNULL(soll, 0) - %s) < 0.005 "
                            "AND ABS(IFNULL(haben, 0) - %s) < 0.005 AND IFNULL(konto, '') = %s AND IFNULL(gegen_iban, '') = %s "
                            "AND IFNULL(beschreibung, '') = %s LIMIT 1 OFFSET %s")),
          insert_plain_(c.prepare(insert_text(false))),
          insert_with_receipt_(receipt_column_ ? std::optional<db::Statement>(c.prepare(insert_text(true))) : std::nullopt) {
        for (const std::string_view name : REQUIRED_COLUMNS) required_.push_back(*columns.find(name));
        occurrences_.reserve(rows);
    }

    // The first failed rows of the file with their reasons, in the order of the file.
    void report_failures(TransferImport& result) const {
        for (const auto& [line, reason] : failures_) result.failures.push_back(fmt::format("Zeile {}: {}", line, reason));
    }

    void add(const std::vector<std::string>& fields, std::size_t line, TransferImport& result) {
        ImportRow row;
        try {
            row = read(fields);
        } catch (const RowError& e) {
            fail(result, line, e.what());
            return;
        }
        // The n-th equal row of the file is known when the owner had n such bookings before.
        const std::string key = row.key();
        const std::int64_t occurrence = ++occurrences_[key];
        const db::BoundValue probe[] = {std::string_view(owner_),      std::string_view(row.datum),      last_id_before_,
                                        row.soll,                      row.haben,                        std::string_view(row.konto),
                                        std::string_view(row.gegen_iban), std::string_view(row.beschreibung), occurrence - 1};
        if (stored_.run(probe)) {
            ++result.skipped;
            return;
        }
        if (!row.beleg_pfad.empty() && !receipts_.may_take(row.beleg_pfad)) {
            ++result.receipts_dropped;
            row.beleg_pfad.clear();
        }
        try {
            insert(row);
            ++result.imported;
        } catch (const db::Error& e) {
            // A failed statement leaves the transaction open; anything worse ends the import.
            if (!c_.in_transaction()) throw;
            fail(result, line, e.what());
        }
    }

private:
    ImportRow read(const std::vector<std::string>& fields) const {
        if (fields.size() < header_size_) throw RowError("zu wenige Felder");
        const auto text = [&](std::size_t index) { return util::strip(fields[index]); };
        ImportRow row;
        row.datum = util::format_date(read_booking_date(text(required_[0])));
        row.art = text(required_[1]);
        row.beschreibung = text(required_[2]);
        row.soll = read_booking_amount(text(required_[3]), "Soll");
        row.haben = read_booking_amount(text(required_[4]), "Haben");
        row.kategorie = text(required_[5]);
        row.kategorie2 = text(required_[6]);
        row.konto = text(required_[7]);
        row.gegen_iban = text(required_[8]);
        if (business_column_) row.geschaeftlich = read_business_flag(text(*business_column_));
        if (comment_column_) row.kommentar = text(*comment_column_);
        if (receipt_column_) row.beleg_pfad = text(*receipt_column_);
        return row;
    }

    void insert(const ImportRow& row) {
        std::array<db::BoundValue, 13> values{std::string_view(row.datum), text_or_null(row.art), text_or_null(row.beschreibung), row.soll, row.haben,
                                              text_or_null(row.kategorie), text_or_null(row.kategorie2), text_or_null(row.konto),
                                              text_or_null(row.gegen_iban), std::string_view(owner_)};
        std::size_t count = 10;
        if (business_column_) values[count++] = row.geschaeftlich;
        if (comment_column_) values[count++] = text_or_null(row.kommentar);
        // A booking without receipt is marked as edited by hand, so that re-categorisation
        // keeps the categories the file brought.
        if (row.beleg_pfad.empty()) {
            insert_plain_.run(std::span(values.data(), count));
        } else {
            values[count++] = std::string_view(row.beleg_pfad);
            insert_with_receipt_->run(std::span(values.data(), count));
        }
    }

    std::string insert_text(bool with_receipt) const {
        std::string names = "datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, user_id";
        std::string placeholders = "%s, %s, %s, %s, %s, %s, %s, %s, %s, %s";
        const auto add = [&](const char* name) {
            names += fmt::format(", {}", name);
            placeholders += ", %s";
        };
        if (business_column_) add("geschaeftlich");
        if (comment_column_) add("kommentar");
        if (with_receipt) {
            add("beleg_pfad");
        } else {
            names += ", manually_edit";
            placeholders += ", 1";
        }
        return "INSERT INTO buchungen (" + names + ") VALUES (" + placeholders + ")";
    }

    void fail(TransferImport& result, std::size_t line, std::string_view reason) {
        ++result.failed;
        failures_.emplace(line, reason);
        if (failures_.size() > LOGGED_FAILURES) failures_.erase(std::prev(failures_.end()));
    }

    db::Connection& c_;
    const std::string& owner_;
    ReceiptOwners receipts_;
    std::optional<std::size_t> receipt_column_, business_column_, comment_column_;
    std::size_t header_size_;
    std::vector<std::size_t> required_;
    std::int64_t last_id_before_;
    std::unordered_map<std::string, std::int64_t> occurrences_;
    std::map<std::size_t, std::string> failures_;
    db::Statement stored_;
    db::Statement insert_plain_;
    std::optional<db::Statement> insert_with_receipt_;
};

bool is_blank_record(const std::vector<std::string>& fields) { return fields.empty() || (fields.size() == 1 && fields[0].empty()); }

std::string missing_columns_message() {
    std::string names;
    for (const std::string_view name : REQUIRED_COLUMNS) names += (names.empty() ? "" : ", ") + std::string(name);
    return "CSV-Datei hat nicht die erwarteten Spalten. Erwartet: " + names;
}

}  // namespace

BookingsFile export_all_bookings(db::Connection& c, const std::string& owner) {
    const bool with_receipt = db::has_beleg_pfad_column(c);
    const bool with_business = db::has_column(c, "geschaeftlich");
    const bool with_comment = db::has_column(c, "kommentar");

    std::vector<std::string> header(REQUIRED_COLUMNS.begin(), REQUIRED_COLUMNS.end());
    header.emplace_back(CREATED_COLUMN);
    if (with_receipt) header.emplace_back(RECEIPT_COLUMN);
    header.emplace_back(BUSINESS_COLUMN);
    header.emplace_back(COMMENT_COLUMN);

    BookingsFile file;
    util::append_csv_record(file.text, header, SEPARATOR);
    const std::string select = fmt::format("SELECT datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, erzeugt_am, {}, {}, {} "
                                           "FROM buchungen WHERE user_id = %s ORDER BY datum DESC, id DESC",
                                           with_receipt ? "beleg_pfad" : "NULL", with_business ? "geschaeftlich" : "0", with_comment ? "kommentar" : "NULL");
    db::Cursor cursor = c.execute(select, {owner});
    std::vector<std::string> fields;
    while (const auto row = cursor.fetchone()) {
        const db::Row& r = *row;
        fields.clear();
        fields.push_back(csv_date(r[0]));
        for (std::size_t i = 1; i <= 2; ++i) fields.push_back(r[i].as_text());
        fields.push_back(csv_amount(r[3]));
        fields.push_back(csv_amount(r[4]));
        for (std::size_t i = 5; i <= 8; ++i) fields.push_back(r[i].as_text());
        fields.push_back(csv_timestamp(r[9]));
        if (with_receipt) fields.push_back(r[10].as_text());
        fields.emplace_back(r[11].as_int(0) != 0 ? "1" : "0");
        fields.push_back(r[12].as_text());
        util::append_csv_record(file.text, fields, SEPARATOR);
        ++file.count;
    }
    return file;
}

TransferImport import_bookings_csv(db::Connection& c, const std::string& owner, std::string_view bytes, const fs::path& receipts_dir,
                                   const BatchOrigin* origin) {
    // Spreadsheet programs put a byte-order mark before the text they save as UTF-8.
    if (bytes.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) bytes.remove_prefix(BYTE_ORDER_MARK.size());
    if (!util::valid_utf8(bytes)) {
        throw ImportError("Die Datei ist nicht in UTF-8 kodiert. Bitte als CSV in UTF-8 speichern (so, wie der Export sie schreibt).");
    }
    TransferImport result;
    if (util::strip_view(bytes).empty()) {
        result.refusal = "Die Datei ist leer.";
        return result;
    }

    util::CsvReader reader(bytes, SEPARATOR);
    std::vector<std::string> fields;
    std::size_t line = 0;
    FileColumns columns;
    while (reader.next(fields)) {
        ++line;
        if (is_blank_record(fields)) continue;
        for (std::size_t i = 0; i < fields.size(); ++i) columns.index.emplace(util::strip(fields[i]), i);
        break;
    }
    for (const std::string_view name : REQUIRED_COLUMNS) {
        if (!columns.find(name)) {
            result.refusal = missing_columns_message();
            return result;
        }
    }
    const std::size_t header_size = fields.size();

    // The export lists each day's bookings newest first; storing the rows from the last to the
    // first gives them ids in their original order again.
    struct Record {
        std::size_t offset, line;
    };
    std::vector<Record> records;
    for (std::size_t offset = reader.position(); reader.next(fields); offset = reader.position()) {
        ++line;
        if (!is_blank_record(fields)) records.push_back({offset, line});
    }
    db::transaction(c, [&](db::Connection&) {
        // Other writers wait for the whole file instead of failing halfway through it.
        c.begin_write();
        const std::int64_t before = origin ? last_booking_id(c) : 0;
        BookingImport import(c, owner, receipts_dir, columns, header_size, records.size());
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            util::CsvReader(bytes.substr(record->offset), SEPARATOR).next(fields);
            import.add(fields, record->line, result);
        }
        import.report_failures(result);
        add_missing_accounts(c, owner);
        if (origin) record_import_batch(c, *origin, owner, {result.imported, result.skipped, 0, result.failed}, before);
    });
    return result;
}

FlashText import_message(const TransferImport& result) {
    if (!result.has_rows()) return {"error", "Keine Buchungen konnten importiert werden."};
    std::vector<std::string> parts;
    if (result.imported > 0) parts.push_back(fmt::format("{} erfolgreich importiert.", util::count_text(result.imported, "Buchung", "Buchungen")));
    if (result.skipped > 0) parts.push_back(fmt::format("Bereits vorhanden: {}.", result.skipped));
    if (result.failed > 0) {
        parts.push_back(fmt::format("{} nicht importiert werden.", util::count_text(result.failed, "Zeile konnte", "Zeilen konnten")));
    }
    if (result.receipts_dropped > 0) {
        parts.push_back(fmt::format("{} nicht übernommen: nur eigene Belege im Belegordner werden verknüpft.",
                                    util::count_text(result.receipts_dropped, "Beleg-Pfad", "Beleg-Pfade")));
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    return {result.imported > 0 ? "success" : "warning", text};
}

}  // namespace zentavo::services
