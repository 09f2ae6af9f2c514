/*
 * Builds the yearly tax package in two stages. prepare_tax_bundle picks an archive path for each
 * receipt it can find, checks their total size, writes the workbook to a temporary file and
 * renders the HTML summary; write_tax_bundle later copies all of this into a zip stream. The paths
 * have to be settled before the workbook, because its bookings sheet lists them. Receipt contents
 * are not read during preparation, just their sizes, so a file may still disappear between the two
 * stages.
 */
#include "services/tax_bundle.h"

#include <xlsxwriter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace zentavo::services {

namespace fs = std::filesystem;

namespace {

// Limits the descriptive part alone; date, amount, extension and any duplicate number are added
// afterwards.
constexpr std::size_t MAX_TEXT_IN_NAME = 60;

// libxlsxwriter reports failures as return codes. Passing them through here stops the preparation
// at the first failed write instead of delivering an incomplete workbook.
void check(lxw_error error) {
    if (error != LXW_NO_ERROR) throw std::runtime_error(fmt::format("Arbeitsmappe des Steuerjahrs: {}", lxw_strerror(error)));
}

// German letters spelled out, so that a receipt's name keeps its words in plain ASCII.
std::string spelled_out(std::string text) {
    // No replacement contains a letter that is searched for, so the order of the pairs does not
    // matter. "Müller/Söhne" becomes "Mueller Soehne".
    static const std::pair<const char*, const char*> LETTERS[] = {{"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "Ae"},
                                                                 {"Ö", "Oe"}, {"Ü", "Ue"}, {"ß", "ss"}, {"/", " "}, {"\\", " "}};
    for (const auto& [from, to] : LETTERS) text = util::replace_all(std::move(text), from, to);
    return text;
}

// The sign is dropped: -119.0 and 119.0 both give "119,00". A payment and its refund on one day
// can therefore end up with the same receipt name.
std::string amount_text(double value) { return util::replace_all(fmt::format("{:.2f}", std::fabs(value)), ".", ","); }

// Escapes for element text and double-quoted attributes. Working byte by byte does not break
// umlauts, since no byte of a multi-byte UTF-8 character equals one of these ASCII characters.
std::string html(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Text that is not an ISO date leaves every field at zero. The month and day go through unsigned
// because the chrono types convert to numbers only explicitly.
lxw_datetime date_of(const std::string& iso) {
    lxw_datetime value{};
    if (const auto date = util::parse_iso_date(iso)) {
        value.year = static_cast<int>(date->year());
        value.month = static_cast<int>(static_cast<unsigned>(date->month()));
        value.day = static_cast<int>(static_cast<unsigned>(date->day()));
    }
    return value;
}

// An unreadable date is shown as it was stored. It is escaped here because callers put the result
// straight into the markup.
std::string german_date(const std::string& iso) {
    const auto date = util::parse_iso_date(iso);
    return date ? util::format_german_date(*date) : html(iso);
}

std::string percent(double value) { return util::replace_all(fmt::format("{:.1f}", value), ".", ","); }

// Looks at the kind of the items, not at the total, so a form with an income item shows its income
// line even when the sum is 0.
bool has_income_item(const TaxYear& year, const std::string& form) {
    return std::any_of(year.posten.begin(), year.posten.end(), [&](const TaxItemYear& item) { return item.item->formular == form && item.item->einnahme; });
}

// Both flags together give "Beleg fehlt, bar bezahlt"; neither gives an empty string, which leaves
// the cell blank in the workbook.
std::string marks(const TaxBooking& booking) {
    std::string text;
    if (booking.ohne_beleg) text = "Beleg fehlt";
    if (booking.bar_bezahlt) text += std::string(text.empty() ? "" : ", ") + "bar bezahlt";
    return text;
}

// Owns one libxlsxwriter workbook and turns its error codes into exceptions. Call close() after
// the last write; the destructor is the fallback for when an exception ends the work early.
// Copying is disabled because two owners would close the same workbook twice.
class BundleWorkbook {
public:
    explicit BundleWorkbook(const fs::path& file) : workbook_(workbook_new(file.c_str())) {
        if (workbook_ == nullptr) throw std::runtime_error("Arbeitsmappe des Steuerjahrs konnte nicht angelegt werden");
        bold_ = workbook_add_format(workbook_);
        format_set_bold(bold_);
        money_ = workbook_add_format(workbook_);
        format_set_num_format(money_, "#,##0.00");
        bold_money_ = workbook_add_format(workbook_);
        format_set_num_format(bold_money_, "#,##0.00");
        format_set_bold(bold_money_);
        date_ = workbook_add_format(workbook_);
        format_set_num_format(date_, "dd.mm.yyyy");
    }
    ~BundleWorkbook() {
        // The result is ignored, since throwing from a destructor during unwinding would end the
        // program.
        if (workbook_ != nullptr) workbook_close(workbook_);
    }
    BundleWorkbook(const BundleWorkbook&) = delete;
    BundleWorkbook& operator=(const BundleWorkbook&) = delete;

    void close() {
        // The member is cleared before check can throw. workbook_close frees the workbook even
        // when it reports an error, so the destructor must not see the pointer again.
        lxw_workbook* workbook = workbook_;
        workbook_ = nullptr;
        check(workbook_close(workbook));
    }

    // Row 0 receives the bold headings, so callers start their data at row 1. Column positions
    // follow the order of the list, and the numbers used in the write calls must match it.
    lxw_worksheet* sheet(const std::string& name, const std::vector<std::pair<const char*, double>>& columns) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
        // libxlsxwriter refuses names that are longer than 31 characters, already used in the
        // workbook or contain characters such as / or ?. Form names become sheet names and have to
        // meet these limits.
        if (sheet == nullptr) throw std::runtime_error("Tabellenblatt " + name + " konnte nicht angelegt werden");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto col = static_cast<lxw_col_t>(i);
            check(worksheet_set_column(sheet, col, col, columns[i].second, nullptr));
            check(worksheet_write_string(sheet, 0, col, columns[i].first, bold_));
        }
        return sheet;
    }

    void text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& value, bool strong = false) {
        if (!value.empty()) check(worksheet_write_string(sheet, row, col, value.c_str(), strong ? bold_ : nullptr));
    }
    void money(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double value, bool strong = false) {
        check(worksheet_write_number(sheet, row, col, value, strong ? bold_money_ : money_));
    }
    void number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double value) {
        check(worksheet_write_number(sheet, row, col, value, nullptr));
    }
    void date(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& iso) {
        lxw_datetime value = date_of(iso);
        check(worksheet_write_datetime(sheet, row, col, &value, date_));
    }

private:
    // Null once close() has run; the destructor relies on this.
    lxw_workbook* workbook_;
    // The formats belong to the workbook and are freed with it.
    lxw_format* bold_ = nullptr;
    lxw_format* money_ = nullptr;
    lxw_format* bold_money_ = nullptr;
    lxw_format* date_ = nullptr;
};

// One row for each of the year's items on this form, then the totals, then the reservation text.
// The totals come from the form's own figures and are not added up here.
void write_form_sheet(BundleWorkbook& book, const TaxYear& year, const TaxFormTotal& form) {
    lxw_worksheet* sheet = book.sheet(form.formular, {{"Posten", 28}, {"Titel", 36}, {"Summe", 14}, {"Buchungen", 11}, {"ohne Beleg", 11}, {"bar bezahlt", 11}});
    lxw_row_t row = 1;
    for (const TaxItemYear& item : year.posten) {
        // year.posten holds the items of all forms together, so each sheet picks out its own.
        if (item.item->formular != form.formular) continue;
        book.text(sheet, row, 0, item.item->posten);
        book.text(sheet, row, 1, item.item->titel);
        book.money(sheet, row, 2, item.summe);
        book.number(sheet, row, 3, static_cast<double>(item.anzahl));
        book.number(sheet, row, 4, static_cast<double>(item.ohne_beleg));
        book.number(sheet, row, 5, static_cast<double>(item.bar_bezahlt));
        ++row;
    }
    if (has_income_item(year, form.formular)) {
        book.text(sheet, row, 1, "Summe Einnahmen", true);
        book.money(sheet, row++, 2, form.einnahmen, true);
    }
    book.text(sheet, row, 1, "Summe Ausgaben", true);
    book.money(sheet, row++, 2, form.ausgaben, true);
    // The row was already advanced past the totals, so row + 1 leaves one blank line. With two
    // items and an income line, the totals stand in rows 3 and 4 and the note in row 6.
    book.text(sheet, row + 1, 0, fmt::format("Steuerjahr {}. {}", year.jahr, tax_reservation()));
}

// receipt_names maps booking ids to archive paths and must be complete before this runs. Rows
// follow the order of the items and, within each, of its bookings.
void write_bookings_sheet(BundleWorkbook& book, const TaxYear& year, const std::map<std::int64_t, std::string>& receipt_names) {
    lxw_worksheet* sheet = book.sheet("Buchungen", {{"Datum", 12}, {"Text", 40}, {"Betrag", 12}, {"Posten", 30}, {"Formular", 26}, {"Anteil %", 9},
                                                    {"Angesetzt", 12}, {"Beleg", 44}, {"Kategorie", 18}, {"Unterkategorie", 18}, {"Konto", 16},
                                                    {"Hinweis", 22}, {"Buchung", 9}});
    lxw_row_t row = 1;
    for (const TaxItemYear& item : year.posten) {
        for (const TaxBooking& booking : item.buchungen) {
            book.date(sheet, row, 0, booking.datum);
            book.text(sheet, row, 1, booking.beschreibung);
            book.money(sheet, row, 2, booking.betrag);
            book.text(sheet, row, 3, item.item->titel);
            book.text(sheet, row, 4, item.item->formular);
            book.number(sheet, row, 5, booking.anteil);
            book.money(sheet, row, 6, booking.angesetzt);
            // Bookings without an entry have no file in the archive; their receipt cell stays
            // blank.
            if (const auto name = receipt_names.find(booking.id); name != receipt_names.end()) book.text(sheet, row, 7, name->second);
            book.text(sheet, row, 8, booking.kategorie);
            book.text(sheet, row, 9, booking.kategorie2);
            book.text(sheet, row, 10, booking.konto);
            book.text(sheet, row, 11, marks(booking));
            book.number(sheet, row, 12, static_cast<double>(booking.id));
            ++row;
        }
    }
}

void write_business_sheet(BundleWorkbook& book, const TaxYear& year) {
    lxw_worksheet* sheet = book.sheet("Geschäftlich", {{"Datum", 12}, {"Text", 40}, {"Betrag", 12}, {"Kategorie", 18}, {"Konto", 16}, {"Buchung", 9}});
    lxw_row_t row = 1;
    for (const TaxBooking& booking : year.geschaeftlich.buchungen) {
        book.date(sheet, row, 0, booking.datum);
        book.text(sheet, row, 1, booking.beschreibung);
        book.money(sheet, row, 2, booking.betrag);
        book.text(sheet, row, 3, booking.kategorie);
        book.text(sheet, row, 4, booking.konto);
        book.number(sheet, row, 5, static_cast<double>(booking.id));
        ++row;
    }
    book.text(sheet, row, 1, "Summe", true);
    book.money(sheet, row, 2, year.geschaeftlich.summe, true);
    // Unlike on the form sheets, row still points at the total here, so the blank line needs row +
    // 2. With no bookings, the total is in row 1 and the note in row 3.
    book.text(sheet, row + 2, 0, "Geschäftliche Buchungen gehören in eine eigene Gewinnermittlung, nicht zu den Posten oben.");
}

// Returns one self-contained page with its styles inline. Text from the data has to pass through
// html() before it is inserted, because fmt::format does no escaping.
std::string summary_html(const TaxYear& year) {
    // Doubled braces in the style rules come out as single ones; {0} and {1} are the arguments,
    // with the year used twice.
    std::string out = fmt::format(
        "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Steuerjahr {0}</title>\n"
        "<style>body{{font-family:sans-serif;margin:2em;color:#111}}table{{border-collapse:collapse;width:100%;margin-bottom:1.5em}}"
        "table{{table-layout:fixed}}table.posten th:first-child{{width:40%}}th,td{{border-bottom:1px solid #bbb;padding:.3em .5em;text-align:left}}td.n,th.n{{text-align:right;white-space:nowrap}}"
        "h2{{margin-top:1.5em;break-after:avoid}}table{{break-inside:auto}}tr{{break-inside:avoid}}.hinweis{{font-size:.85em;color:#444}}"
        "@media print{{body{{margin:0}}a{{color:inherit;text-decoration:none}}}}</style></head><body>\n"
        "<h1>Steuerjahr {0}</h1>\n<p class=\"hinweis\">{1}</p>\n",
        year.jahr, html(tax_reservation()));
    for (const TaxFormTotal& form : year.formulare) {
        out += fmt::format("<h2>{}</h2>\n<table class=\"posten\"><thead><tr><th>Posten</th><th class=\"n\">Summe €</th><th class=\"n\">Buchungen</th>"
                           "<th class=\"n\">ohne Beleg</th><th class=\"n\">bar bezahlt</th></tr></thead><tbody>\n",
                           html(form.formular));
        for (const TaxItemYear& item : year.posten) {
            if (item.item->formular != form.formular) continue;
            out += fmt::format("<tr><td>{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td></tr>\n",
                               html(item.item->titel), util::fmt_eur(item.summe), item.anzahl, item.ohne_beleg, item.bar_bezahlt);
        }
        if (has_income_item(year, form.formular)) out += fmt::format("<tr><th>Summe Einnahmen</th><th class=\"n\">{}</th><td></td><td></td><td></td></tr>\n", util::fmt_eur(form.einnahmen));
        out += fmt::format("<tr><th>Summe Ausgaben</th><th class=\"n\">{}</th><td></td><td></td><td></td></tr>\n</tbody></table>\n", util::fmt_eur(form.ausgaben));
    }
    // The rows are collected before the heading is written, so the section is left out when no
    // booking is flagged.
    std::string flagged;
    for (const TaxItemYear& item : year.posten) {
        for (const TaxBooking& booking : item.buchungen) {
            if (!booking.ohne_beleg && !booking.bar_bezahlt) continue;
            // german_date and html() return text that is ready for the page. Wrapping the date in
            // html() again would escape an unreadable date twice.
            flagged += fmt::format("<tr><td>{}</td><td>{}</td><td class=\"n\">{}</td><td>{}</td></tr>\n", german_date(booking.datum),
                                   html(booking.beschreibung + " (" + item.item->titel + ")"), util::fmt_eur(booking.betrag), html(marks(booking)));
        }
    }
    if (!flagged.empty()) {
        out += "<h2>Noch zu klären</h2>\n<table><thead><tr><th style=\"width:7em\">Datum</th><th>Buchung (Posten)</th><th class=\"n\">Betrag €</th><th>Hinweis</th></tr></thead><tbody>\n" +
               flagged + "</tbody></table>\n";
    }
    const BusinessBookings& business = year.geschaeftlich;
    out += fmt::format("<h2>Geschäftliche Buchungen</h2>\n<p>{} Buchungen: Einnahmen {} €, Ausgaben {} €, Ergebnis {} €. "
                       "Sie gehören in eine eigene Gewinnermittlung.</p>\n",
                       business.anzahl, util::fmt_eur(business.einnahmen), util::fmt_eur(business.ausgaben), util::fmt_eur(business.summe));
    const AnalysisData& overview = year.jahresueberblick;
    // The second column is headed jahr - 1, so overview.previous must hold the figures of the
    // preceding year.
    out += fmt::format("<h2>Jahresüberblick</h2>\n<table class=\"posten\"><thead><tr><th></th><th class=\"n\">{}</th><th class=\"n\">{}</th></tr></thead><tbody>\n"
                       "<tr><td>Einnahmen</td><td class=\"n\">{} €</td><td class=\"n\">{} €</td></tr>\n"
                       "<tr><td>Ausgaben</td><td class=\"n\">{} €</td><td class=\"n\">{} €</td></tr>\n"
                       "<tr><td>Sparquote</td><td class=\"n\">{} %</td><td class=\"n\">{} %</td></tr>\n</tbody></table>\n",
                       year.jahr, year.jahr - 1, util::fmt_eur(overview.current.haben), util::fmt_eur(overview.previous.haben),
                       util::fmt_eur(overview.current.soll), util::fmt_eur(overview.previous.soll), percent(overview.current.sparquote),
                       percent(overview.previous.sparquote));
    out += "</body></html>\n";
    return out;
}

}  // namespace

// Joins date, amount, description and extension. The letters are spelled out before
// secure_filename sees the text, and the empty check comes last because cleaning may leave nothing
// of a description. The extension is that of the stored file in lower case, dot included:
// "Scan.PDF" contributes ".pdf", and a file without an extension contributes nothing.
std::string bundle_receipt_name(const TaxBooking& booking) {
    std::string text = util::secure_filename(spelled_out(booking.beschreibung));
    text = util::shorten_file_name(text, MAX_TEXT_IN_NAME);
    if (text.empty()) text = "Beleg";
    const std::string extension = booking.beleg ? util::to_lower(booking.beleg->extension().string()) : std::string();
    return fmt::format("{}_{}_{}{}", booking.datum, amount_text(booking.betrag), text, extension);
}

std::uintmax_t TaxBundle::expected_bytes() const {
    // An estimate, with 64 KiB of allowance for the whole and 128 bytes plus the name's length for
    // each receipt. A receipt of 1000 bytes with a 40-byte name adds 1168.
    std::uintmax_t total = summary.size() + 64 * 1024;
    std::error_code ec;
    if (workbook) total += fs::file_size(workbook->path(), ec);
    for (const BundleReceipt& receipt : receipts) total += receipt.size + receipt.name.size() + 128;
    return total;
}

// Sizes are checked before the temporary workbook is created, so a year that is too large fails
// early. Everything the later stage needs is kept in the returned bundle, which no longer refers
// to the year.
TaxBundle prepare_tax_bundle(const TaxYear& year) {
    TaxBundle bundle;
    bundle.jahr = year.jahr;
    bundle.file_name = fmt::format("steuer_{}.zip", year.jahr);
    bundle.workbook_name = fmt::format("steuer_{}.xlsx", year.jahr);
    bundle.summary_name = fmt::format("zusammenfassung_{}.html", year.jahr);

    std::map<std::int64_t, std::string> receipt_names;  // booking id -> path in the archive
    // Holds whole archive paths, so the same file name may appear under two different items
    // without a number.
    std::set<std::string> taken;
    std::uintmax_t total = 0;
    for (const TaxItemYear& item : year.posten) {
        for (const TaxBooking& booking : item.buchungen) {
            if (!booking.beleg) continue;
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(*booking.beleg, ec);
            // A receipt whose size cannot be read is left out of the archive and of receipt_names,
            // and does not fail the whole bundle.
            if (ec) continue;
            const std::string name = bundle_receipt_name(booking);
            std::string path = fmt::format("belege/{}/{}", item.item->posten, name);
            // Two receipts of one day, amount and text: the second gets a number.
            for (int n = 2; !taken.insert(path).second; ++n) {
                // The insert in the loop condition both tests and reserves the path. The number
                // goes before the last dot: "x.pdf" is followed by "x_2.pdf" and "x_3.pdf".
                // Without a dot, substr(0, npos) keeps the whole name and the number goes at the
                // end.
                const std::size_t dot = name.rfind('.');
                path = fmt::format("belege/{}/{}_{}{}", item.item->posten, name.substr(0, dot), n, dot == std::string::npos ? "" : name.substr(dot));
            }
            receipt_names[booking.id] = path;
            bundle.receipts.push_back({path, *booking.beleg, size});
            total += size;
        }
    }
    // The receipts alone must stay 256 MiB below the writer's limit, which leaves room for the
    // workbook, the summary and the archive's own records.
    if (total >= util::zip::StreamWriter::MAX_ARCHIVE_BYTES - 256ull * 1024 * 1024) {
        throw UserError("Die Belege dieses Jahres sind zusammen größer als 3,75 GB: das Paket kann so nicht erstellt werden.");
    }

    // Held by a shared pointer, so copies of the bundle refer to the same file until the last of
    // them is gone.
    bundle.workbook = std::make_shared<util::TemporaryFile>("zentavo-steuer-", ".xlsx");
    BundleWorkbook book(bundle.workbook->path());
    for (const TaxFormTotal& form : year.formulare) write_form_sheet(book, year, form);
    write_bookings_sheet(book, year, receipt_names);
    write_business_sheet(book, year);
    // libxlsxwriter assembles the file when the workbook is closed, so it is not readable before
    // this. Closing explicitly also reports errors that the destructor would drop.
    book.close();
    bundle.summary = summary_html(year);
    return bundle;
}

// Streams the prepared parts in a fixed order: workbook, summary, receipts. Unlike a lost receipt,
// a lost workbook stops the download with an error.
void write_tax_bundle(const TaxBundle& bundle, util::zip::StreamWriter& zip) {
    if (bundle.workbook && !zip.add_file(bundle.workbook_name, bundle.workbook->path())) {
        throw std::runtime_error("Arbeitsmappe des Steuerjahrs ist verschwunden");
    }
    zip.add(bundle.summary_name, bundle.summary);
    // A receipt removed since the bundle was prepared is left out; the workbook still names it.
    for (const BundleReceipt& receipt : bundle.receipts) zip.add_file(receipt.name, receipt.file);
    // A zip's directory comes after its entries, so this has to follow the last add.
    zip.finish();
}

}  // namespace zentavo::services
