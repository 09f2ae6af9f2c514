// Shared pieces of the benchmarks.
#include "bench_support.h"

#include <httplib.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "db/migrate.h"
#include "db/sql_functions.h"
#include "runtime/startup.h"

namespace fs = std::filesystem;

namespace zentavo::bench {

// Makes the benchmarks' input, runs the backend they measure and takes the measurements. The
// writers fill bank exports and ledgers from fixed random seeds, so a given row count brings the
// same rows again. start_backend spawns the backend with an environment of its own and learns its
// port from a file; the returned Backend is later handed to stop_backend. FormBrowser and Browser
// carry the session cookie from one answer into the next request, which the token and login steps
// rely on. For comparison, open_library opens a ledger with SQLite directly, and run_library_query
// reads a statement's rows there, with timing and percentile helpers beside it.
static const char* PAYEES[] = {"REWE Markt GmbH", "Stadtwerke München", "Deutsche Bahn", "Amazon EU S.a.r.l.", "Arbeitgeber AG", "Bäckerei Müller"};
// Paired with PAYEES by index: the writers take both at i % 6, so entry 4, the employer, goes with
// the salary text. The camt and MT940 writers make just that index a credit.
static const char* PURPOSES[] = {"Einkauf Filiale 1234", "Abschlag Strom 03/2024", "Fahrkarte ICE", "Bestellung 302-1234567", "Gehalt März", "Brötchen"};

// Draws between -500,00 and 200,00 and writes it the German way with a thousands group: -12345
// cents become "-0.123,45". The sign is written apart from the digits because the leading group is
// 0 in this range, and a zero would lose it.
static std::string amount_text(std::mt19937& random) {
    std::uniform_int_distribution<int> cents(-50000, 20000);
    const int value = cents(random);
    return fmt::format("{}{}.{:03d},{:02d}", value < 0 ? "-" : "", std::abs(value) / 100000, (std::abs(value) / 100) % 1000, std::abs(value) % 100);
}

// Walks through a calendar of 28-day months, so the date exists in any month: 336 rows make a
// year, and the dates start over after 15 years (5040 rows). Row 400 gives 09.03.2011: 400 % 28 =
// 8, 400 / 28 = 14 and 14 % 12 = 2, 400 / 336 = 1.
static std::string date_text(int i) { return fmt::format("{:02d}.{:02d}.20{:02d}", 1 + i % 28, 1 + (i / 28) % 12, 10 + (i / 336) % 15); }

void write_ing_export(const fs::path& file, int rows) { write_ing_export_from(file, rows, 0); }

// Writes the rows numbered first up to first + rows - 1. The number decides date, payee and
// purpose, so exports with separate ranges hold different bookings. The amounts come from a
// generator seeded anew per file and follow the position in the file instead: the first row of any
// export has the same amount.
void write_ing_export_from(const fs::path& file, int rows, int first) {
    std::ofstream out(file, std::ios::binary);
    out << "Umsatzanzeige;Datei erstellt am: 01.01.2025 10:00\n\nIBAN;DE12 3456 7890 1234 5678 90\nKontoname;Girokonto\n\n"
           "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    std::mt19937 random(1);
    for (int i = first; i < first + rows; ++i) {
        out << date_text(i) << ';' << date_text(i) << ';' << PAYEES[i % 6] << ';' << "Lastschrift" << ';' << PURPOSES[i % 6] << " Nr " << i
            << ";1.000,00;EUR;" << amount_text(random) << ";EUR\n";
    }
}

// Text fields are separated by semicolons and the purpose is also put in quotes, unlike in the ING
// export. The seed differs too, so the amounts are not those of that file.
void write_generic_export(const fs::path& file, int rows) {
    std::ofstream out(file, std::ios::binary);
    out << "Kontoauszug;Girokonto\nIBAN;DE12500105170648489890\n\nBuchungstag;Empfänger;Verwendungszweck;IBAN;Betrag\n";
    std::mt19937 random(2);
    for (int i = 0; i < rows; ++i) {
        out << date_text(i) << ';' << PAYEES[i % 6] << ";\"" << PURPOSES[i % 6] << " Nr " << i << "\";DE02120300000000202051;" << amount_text(random)
            << '\n';
    }
}

// A camt.053 statement of `rows` entries, each with one transaction (parties, references,
// purpose), in the indented layout banks write; opening and closing balance add up.
void write_camt_statement(const fs::path& file, int rows) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\">\n"
           "<BkToCstmrStmt>\n<GrpHdr><MsgId>BENCH</MsgId></GrpHdr>\n<Stmt>\n  <Id>BENCH-1</Id>\n"
           "  <Acct><Id><IBAN>DE12500105170648489890</IBAN></Id><Ccy>EUR</Ccy></Acct>\n"
           "  <Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">0.00</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>\n";
    std::mt19937 random(4);
    std::uniform_int_distribution<int> cents(1, 50000);
    // Signed sum in cents, credits minus debits. It is wider than int because at up to 50000 cents
    // an entry, some 43000 entries of one sign could already pass the int range.
    long long total = 0;
    for (int i = 0; i < rows; ++i) {
        // Amounts are drawn positive; the direction stands apart in the credit or debit mark, so a
        // minus sign must not reach the amount element.
        const int amount = cents(random);
        const bool credit = i % 6 == 4;
        total += credit ? amount : -amount;
        // The same calendar as date_text in year-month-day order; row 400 is 2011-03-09.
        const std::string date = fmt::format("20{:02d}-{:02d}-{:02d}", 10 + (i / 336) % 15, 1 + (i / 28) % 12, 1 + i % 28);
        // The other party is the debtor of a credit and the creditor of a debit. Its element name
        // is filled in for opening and closing tags alike, so the four "Dbtr"/"Cdtr" arguments
        // have to agree or the XML is no longer well formed. The mandate number repeats after 97
        // entries, while the end-to-end reference is new for each.
        out << fmt::format(
            "  <Ntry>\n    <Amt Ccy=\"EUR\">{}.{:02d}</Amt>\n    <CdtDbtInd>{}</CdtDbtInd>\n    <Sts><Cd>BOOK</Cd></Sts>\n"
            "    <BookgDt><Dt>{}</Dt></BookgDt>\n    <ValDt><Dt>{}</Dt></ValDt>\n    <AcctSvcrRef>2024{:012d}</AcctSvcrRef>\n"
            "    <BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>ICDT</Cd><SubFmlyCd>ESCT</SubFmlyCd></Fmly></Domn></BkTxCd>\n"
            "    <NtryDtls><TxDtls>\n      <Refs><EndToEndId>E2E-{}</EndToEndId><MndtId>M-{}</MndtId></Refs>\n"
            "      <RltdPties><{}><Pty><Nm>{}</Nm></Pty></{}><{}Acct><Id><IBAN>DE02120300000000202051</IBAN></Id></{}Acct></RltdPties>\n"
            "      <RmtInf><Ustrd>{} Nr {}</Ustrd></RmtInf>\n    </TxDtls></NtryDtls>\n    <AddtlNtryInf>{}</AddtlNtryInf>\n  </Ntry>\n",
            amount / 100, amount % 100, credit ? "CRDT" : "DBIT", date, date, i, i, i % 97, credit ? "Dbtr" : "Cdtr", PAYEES[i % 6],
            credit ? "Dbtr" : "Cdtr", credit ? "Dbtr" : "Cdtr", credit ? "Dbtr" : "Cdtr", PURPOSES[i % 6], i,
            credit ? "Gutschrift" : "Lastschrift");
    }
    // The closing balance is the opening 0.00 plus the sum of the entries. Like the entries it is
    // written without a sign, which moves into the indicator: -12345 becomes 123.45 with DBIT.
    out << fmt::format("  <Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">{}.{:02d}</Amt><CdtDbtInd>{}</CdtDbtInd></Bal>\n",
                       std::llabs(total) / 100, std::llabs(total) % 100, total < 0 ? "DBIT" : "CRDT")
        << "</Stmt>\n</BkToCstmrStmt>\n</Document>\n";
}

// An MT940 file of `rows` statement lines with structured German texts, one statement per 50
// lines, CR LF.
void write_mt940_statement(const fs::path& file, int rows) {
    std::ofstream out(file, std::ios::binary);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> cents(1, 50000);
    // Runs on across the statements of the file and is not reset, so a statement opens with the
    // balance the previous one closed with.
    long long balance = 0;
    // Field '0' gives the opening tag :60F:, field '2' the closing tag :62F:. The balance is
    // captured by reference, so the text shows its value at the moment of the call: -12345 on
    // 240105 gives ":60F:D240105EUR123,45".
    const auto balance_text = [&](char field, const std::string& date) {
        return fmt::format(":6{}F:{}{}EUR{},{:02d}\r\n", field, balance < 0 ? 'D' : 'C', date, std::llabs(balance) / 100, std::llabs(balance) % 100);
    };
    for (int i = 0; i < rows; ++i) {
        const std::string date = fmt::format("{:02d}{:02d}{:02d}", 10 + (i / 336) % 15, 1 + (i / 28) % 12, 1 + i % 28);
        // Has to come before this line's amount is added, since the opening balance must not
        // contain the first booking. Rows 0, 50, 100 and so on begin a statement, numbered from 0.
        if (i % 50 == 0) out << ":20:STARTUMS\r\n:25:50010517/0648489890\r\n:28C:" << i / 50 << "\r\n" << balance_text('0', date);
        const int amount = cents(random);
        const bool credit = i % 6 == 4;
        balance += credit ? amount : -amount;
        // The first date is the full value date, the second only month and day (110309 gives
        // 0309). The subfields ?20 to ?23 hold references and purpose, ?32 the other party's name.
        out << fmt::format(":61:{}{}{}R{},{:02d}NTRFNONREF//B{}\r\n:86:{}?00{}?10931?20EREF+E2E-{}?21MREF+M-{}?22CRED+DE98ZZZ09999999999\r\n"
                           "?23SVWZ+{} Nr {}?30BYLADEM1001?31DE02120300000000202051?32{}\r\n",
                           date, date.substr(2), credit ? 'C' : 'D', amount / 100, amount % 100, i, credit ? 166 : 105,
                           credit ? "Gutschrift" : "Basislastschrift", i, i % 97, PURPOSES[i % 6], i, PAYEES[i % 6]);
        // Closes a full block of 50 and also a shorter last one: with 120 rows, the statements end
        // after rows 49, 99 and 119. With no rows nothing is opened or closed and the file stays
        // empty.
        if (i % 50 == 49 || i + 1 == rows) out << balance_text('2', date) << "-\r\n";
    }
}

void write_finanzguru_export(const fs::path& file, int rows) {
    // The first option turns on libxlsxwriter's constant memory mode, which keeps only the current
    // row in memory. Cells must therefore be written row by row from the top; an earlier row
    // cannot be filled in afterwards. The last option allows ZIP64 for large files.
    lxw_workbook_options options{LXW_TRUE, nullptr, LXW_TRUE};
    lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Export");
    lxw_format* date_format = workbook_add_format(workbook);
    format_set_num_format(date_format, "dd.mm.yyyy");
    const char* header[] = {"Buchungs-ID", "Buchungstag", "Referenzkonto", "Betrag", "Beguenstigter/Auftraggeber", "Verwendungszweck",
                            "IBAN Beguenstigter/Auftraggeber", "Analyse-Hauptkategorie", "Analyse-Unterkategorie", "Analyse-Umsatzart",
                            "Analyse-Umbuchung", "Notiz"};
    for (lxw_col_t c = 0; c < 12; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> amount(-500, 200);
    for (int i = 0; i < rows; ++i) {
        // Row 0 holds the header, so booking i goes into row i + 1.
        const auto r = static_cast<lxw_row_t>(i + 1);
        const std::string id = fmt::format("fg-{:08d}", i);
        const std::string purpose = fmt::format("{} Nr {}", PURPOSES[i % 6], i);
        lxw_datetime date{2010 + (i / 336) % 15, 1 + (i / 28) % 12, 1 + i % 28, 0, 0, 0};
        worksheet_write_string(sheet, r, 0, id.c_str(), nullptr);
        // Stored as a real date cell: the value is a number, and only the format makes it appear
        // as a date.
        worksheet_write_datetime(sheet, r, 1, &date, date_format);
        worksheet_write_string(sheet, r, 2, "DE12345678901234567890", nullptr);
        // Rounded to whole cents, because the drawn value has arbitrary decimals.
        worksheet_write_number(sheet, r, 3, std::round(amount(random) * 100) / 100, nullptr);
        worksheet_write_string(sheet, r, 4, PAYEES[i % 6], nullptr);
        worksheet_write_string(sheet, r, 5, purpose.c_str(), nullptr);
        worksheet_write_string(sheet, r, 6, "DE02120300000000202051", nullptr);
        worksheet_write_string(sheet, r, 7, i % 7 == 0 ? "Mobilitaet" : "Lebensmittel", nullptr);
        worksheet_write_string(sheet, r, 8, "Supermarkt", nullptr);
        worksheet_write_string(sheet, r, 9, "Lastschrift", nullptr);
        worksheet_write_string(sheet, r, 10, i % 50 == 0 ? "Ja" : "Nein", nullptr);
    }
    // Only now is the xlsx file put together on disk; the call also frees the workbook with its
    // sheet and format, so none of these pointers may be used after it.
    workbook_close(workbook);
}

// Spawns the backend and waits up to ten seconds until it answers /healthz. The child gets only
// the variables in env plus those added here, nothing from the benchmark's own environment. The
// port is filled in only after a 200 answer, so callers can tell a failed start by it.
Backend start_backend(const fs::path& work, std::map<std::string, std::string> env) {
    const fs::path port_file = work / "port";
    // A port file left by an earlier run would otherwise be read as the new backend's port.
    fs::remove(port_file);
    env["ZENTAVO_PORT_FILE"] = port_file.string();
    // try_emplace keeps a PATH or HOME the caller has given; the port file above is always set
    // here, as the wait below reads that very path.
    env.try_emplace("PATH", "/usr/bin:/bin");
    env.try_emplace("HOME", work.string());
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of entries. The list must be complete before the first pointer
    // is taken, and it must outlive posix_spawn, or the pointers would dangle.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's output to /dev/null, so its messages do not mix with the printed results.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // ZENTAVO_BENCH_BACKEND names another build's backend, to compare two builds in one run.
    const char* other = std::getenv("ZENTAVO_BENCH_BACKEND");
    // An empty variable counts as unset and falls back to the backend of this build.
    std::string exe = other != nullptr && *other != '\0' ? other : ZENTAVO_BACKEND_EXE;
    char* argv[] = {exe.data(), nullptr};
    Backend backend;
    const auto started = std::chrono::steady_clock::now();
    posix_spawn(&backend.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
        std::error_code ec;
        if (fs::exists(port_file, ec)) {
            std::ifstream in(port_file);
            int port = 0;
            // The file may exist before its number has been written; reading then fails and the
            // loop tries again.
            if (in >> port) {
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(std::chrono::milliseconds(50));
                if (auto answer = client.Get("/healthz"); answer && answer->status == 200) {
                    backend.port = port;
                    // Time from just before the spawn to the first healthy answer; the pause
                    // between polls adds up to about half a millisecond.
                    backend.start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                    return backend;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return backend;
}

void stop_backend(const Backend& backend) {
    // kill treats 0 and negative numbers as process groups: 0 would hit the benchmark's own group
    // and -1 every process it may signal. After the kill, waitpid collects the child so that no
    // zombie remains.
    if (backend.pid <= 0) return;
    ::kill(backend.pid, SIGKILL);
    ::waitpid(backend.pid, nullptr, 0);
}

// Measures on a copy and leaves the given ledger as it was. The work directory is emptied first,
// so the ledger must not lie inside it. Only the main database file is copied, so bookings still
// in a write-ahead log beside it would be missing from the copy.
Backend start_on_ledger_copy(const fs::path& ledger, const fs::path& work, int first_port) {
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path database = work / "zentavo.db";
    fs::copy_file(ledger, database);
    return start_on_ledger(database, work, first_port);
}

// Runs on the given file itself: what the backend writes, such as its user, ends up in that
// ledger. The work directory is created if needed but not emptied.
Backend start_on_ledger(const fs::path& ledger, const fs::path& work, int first_port) {
    fs::create_directories(work);
    return start_backend(work, {{"ZENTAVO_DATA_DIR", (work / "data").string()},
                                {"ZENTAVO_DB", ledger.string()},
                                {"ZENTAVO_PORT", std::to_string(runtime::choose_port(first_port))}});
}

// The long read timeout lets slow answers on large ledgers finish instead of counting as failures.
FormBrowser::FormBrowser(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(std::chrono::seconds(600)); }

httplib::Result FormBrowser::get(const std::string& path) {
    auto answer = client_.Get(path, headers());
    remember(answer);
    return answer;
}

// The body goes to the receiver piece by piece and is not collected in the answer, so only status
// and headers can be read from the result. The receiver must return true to go on; false cancels
// the request.
httplib::Result FormBrowser::get(const std::string& path, const httplib::ContentReceiver& receive) {
    auto answer = client_.Get(path, headers(), receive);
    remember(answer);
    return answer;
}

// Loads the page and takes the token from its meta tag. The request also stores the session
// cookie, so a post that follows goes out in the session the token came with. Returns an empty
// text if the request fails or the page has no such tag.
std::string FormBrowser::token(const std::string& path) {
    const auto answer = get(path);
    std::smatch match;
    static const std::regex meta(R"re(<meta name="csrf-token" content="([^"]*)">)re");
    return answer && std::regex_search(answer->body, match, meta) ? match[1].str() : std::string();
}

httplib::Result FormBrowser::post(const std::string& path, const httplib::MultipartFormDataItems& items) {
    auto answer = client_.Post(path, headers(), items);
    remember(answer);
    return answer;
}

// Makes two requests, a GET of the same path for the token and then the POST, so timing this call
// includes the page load. The path must therefore also serve a page with the token's meta tag.
httplib::Result FormBrowser::post_form(const std::string& path, httplib::Params form) {
    form.emplace("csrf_token", token(path));
    auto answer = client_.Post(path, headers(), form);
    remember(answer);
    return answer;
}

httplib::Headers FormBrowser::headers() const {
    return cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}};
}

// A failed request or an answer without the session cookie leaves the known one in place. A cookie
// sent with an empty value clears it, and headers() then sends none.
void FormBrowser::remember(const httplib::Result& answer) {
    if (!answer) return;
    std::smatch match;
    const std::string header = answer->get_header_value("Set-Cookie");
    static const std::regex value(R"(orvanta_session=([^;]*))");
    if (std::regex_search(header, match, value)) cookie_ = match[1].str();
}

// Spreads the bookings at random over 2020-01-01 to 2024-12-30 (day 0 to 1825), so ids do not
// follow the dates. All belong to "anna", the user that setup_anna creates; under another name the
// pages would not find them as that user's own.
void generate_ledger(const fs::path& file, int bookings) {
    const db::Database database(file);
    bench::migrate_quietly(database);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> day(0, 5 * 365);
    std::uniform_real_distribution<double> amount(1.0, 500.0);
    const char* categories[] = {"Lebensmittel", "Miete", "Mobilität", "Freizeit", "Gehalt", "Sonstiges"};
    database.with_connection([&](db::Connection& c) {
        db::Cursor cursor = c.cursor();
        for (int i = 0; i < bookings; ++i) {
            const auto date = std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} + std::chrono::days{day(random)};
            // Every tenth booking is income. The value goes into haben or soll and the other one
            // is 0, so haben minus soll gives the signed amount.
            const bool income = i % 10 == 0;
            const double value = std::round(amount(random) * 100) / 100;
            cursor.execute(
                "INSERT INTO buchungen (datum, art, beschreibung, gegen_iban, soll, haben, kategorie, konto, import_hash, user_id) "
                "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                {util::Date{date}, "Lastschrift", "Buchung " + std::to_string(i), std::string(i % 7 == 0 ? "DE02120300000000202051" : ""), income ? 0.0 : value, income ? value : 0.0,
                 categories[i % 6], "DE00123456780000000001", "hash" + std::to_string(i), "anna"});
        }
    });
    // As a ledger is between a user's requests: its log copied into the database file. (Left
    // in the log, every page would be read from there, at twice the time.)
    db::Connection c = database.connect();
    // TRUNCATE also cuts the log to zero length once its pages are in the database, so the file
    // alone holds all bookings and can be copied by itself.
    c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    c.close();
}

namespace {

// Hands back the cookie to use from now on: the one in the answer, or the known one if the request
// failed or set none.
std::string session_cookie(const httplib::Result& answer, std::string known) {
    if (!answer) return known;
    std::smatch match;
    const std::string header = answer->get_header_value("Set-Cookie");
    static const std::regex value(R"(orvanta_session=([^;]*))");
    return std::regex_search(header, match, value) ? match[1].str() : known;
}

}  // namespace

Browser::Browser(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) { client_->set_read_timeout(std::chrono::seconds(600)); }
// Defined here, where httplib.h is included, since unique_ptr needs the complete client type to
// delete it.
Browser::~Browser() = default;

// Works as FormBrowser::token does, but on this class's pairs, where status 0 means that no answer
// came.
std::string Browser::token(const std::string& path) {
    const auto [status, body] = get(path);
    std::smatch match;
    static const std::regex meta(R"re(<meta name="csrf-token" content="([^"]*)">)re");
    return status != 0 && std::regex_search(body, match, meta) ? match[1].str() : std::string();
}

// Turns a failed request into status 0 with an empty body, so callers need not handle httplib's
// result type.
std::pair<int, std::string> Browser::get(const std::string& path) {
    const httplib::Headers headers = cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}};
    const auto answer = client_->Get(path, headers);
    cookie_ = session_cookie(answer, cookie_);
    return answer ? std::pair{answer->status, answer->body} : std::pair{0, std::string()};
}

int Browser::post(const std::string& path, const httplib::MultipartFormDataItems& items) {
    const httplib::Headers headers = cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}};
    const auto answer = client_->Post(path, headers, items);
    cookie_ = session_cookie(answer, cookie_);
    return answer ? answer->status : 0;
}

// Sends a body that is already encoded, such as one from multipart_body; content_type must then be
// the one returned with it, as it names the boundary.
int Browser::post_body(const std::string& path, const std::string& body, const std::string& content_type) {
    const httplib::Headers headers = cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}};
    const auto answer = client_->Post(path, headers, body, content_type);
    cookie_ = session_cookie(answer, cookie_);
    return answer ? answer->status : 0;
}

// Encodes the items once, so the same bytes can be posted repeatedly. The boundary is fixed and
// names are inserted as they are: no content may contain the boundary, and names and file names no
// quotes or line breaks.
MultipartBody multipart_body(const httplib::MultipartFormDataItems& items) {
    const std::string boundary = "----zentavo-bench-4f2a9c61e7d8b305";
    MultipartBody made{std::string(), "multipart/form-data; boundary=" + boundary};
    std::size_t size = 0;
    // The 200 bytes per item cover boundary and header lines, so large contents are appended
    // without the string growing and copying again.
    for (const auto& item : items) size += item.content.size() + item.name.size() + item.filename.size() + 200;
    made.body.reserve(size);
    for (const auto& item : items) {
        made.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
        if (!item.filename.empty()) made.body += "; filename=\"" + item.filename + "\"";
        made.body += "\r\n";
        if (!item.content_type.empty()) made.body += "Content-Type: " + item.content_type + "\r\n";
        made.body += "\r\n";
        made.body += item.content;
        made.body += "\r\n";
    }
    // The two trailing dashes mark the end of the body; without them the last part would count as
    // unfinished.
    made.body += "--" + boundary + "--\r\n";
    return made;
}

void Browser::setup_anna() {
    // Fetched before the post because it also brings the session cookie that the post sends along.
    const std::string setup_token = token("/setup");
    post("/setup", {{"username", "anna", "", ""}, {"password", "geheim", "", ""}, {"password2", "geheim", "", ""}, {"csrf_token", setup_token, "", ""}});
}

// Points descriptor 1 at /dev/null while the migrations run, then restores it from the saved
// duplicate. This holds for the whole process, so anything other threads print meanwhile is lost
// too. The first flush lets text already buffered reach the real output.
void migrate_quietly(const db::Database& database) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    db::migrate::run_pending(database);
    // Must come before stdout is restored, or buffered migration messages would appear in the
    // results after all.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(null_fd);
    ::close(saved);
}

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper of the two
// middle values: of 1, 2, 3, 4 it returns 3. No values give -1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// User plus system time of the whole process, in clock ticks divided by ticks per second: at 100
// ticks a second, 250 ticks are 2.5 s. That is too coarse for short requests, for which
// process_cpu_ms reads nanoseconds.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses (which may hold blanks): state is field 3,
    // utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Starts at 3 because the text was cut behind the command name, and so keeps to the numbering
    // of the proc fields.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reads the highest resident memory so far, given by the kernel in kB: 204800 becomes 200. It
// never falls during the life of the process. Returns -1 if the line is not found.
double peak_memory_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Needs at least one value. The ranks are size / 2 and size * 9 / 10 in the sorted copy: with 10
// runs these are the sixth value and the tenth, the slowest run.
Percentiles percentiles(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]};
}

double elapsed_ms(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Adds up the time on the processor of the threads alive now. A thread that ends takes its time
// out of the sum, so the difference of two readings is only right if the threads that did the work
// still run at the second one. A process that is gone gives 0.
double process_cpu_ms(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e6;
    }
    return total;
}

// Counts only the calling thread, so both readings must be taken on the thread that does the work.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Creates the user, then logs in; neither answer is checked, the dashboard decides. httplib does
// not follow redirects by default, so being sent elsewhere instead of getting the page counts as
// not logged in.
bool log_in(FormBrowser& browser, const std::string& owner) {
    browser.post_form("/setup", {{"username", owner}, {"password", "geheim"}, {"password2", "geheim"}});
    browser.post_form("/login", {{"username", owner}, {"password", "geheim"}});
    const auto answer = browser.get("/dashboard");
    return answer && answer->status == 200;
}

// Takes SQL with the %s placeholders of the db layer and translates them once here, so that SQLite
// can prepare the text as it stands.
LibraryQuery library_query(std::string name, const std::string& sql, db::Params params) {
    return {std::move(name), db::translate_placeholders(sql), std::move(params)};
}

// Opened read-only, so the comparison cannot change a ledger the backend is using. The SQL
// functions of the db layer are registered on this handle because a statement that calls one could
// not be prepared without it. Up to 1 GiB of the file is read through a memory map. The caller
// closes the handle.
sqlite3* open_library(const fs::path& file) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    db::register_sql_functions(handle);
    sqlite3_exec(handle, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    return handle;
}

namespace {

// Returns the statement with its parameters bound, ready to step; the caller must finalize it. A
// statement that cannot be prepared ends the benchmark, as there would be nothing to compare with.
sqlite3_stmt* prepared(sqlite3* handle, const LibraryQuery& query) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, query.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::printf("prepare failed (%s): %s\n", query.name.c_str(), sqlite3_errmsg(handle));
        std::exit(1);
    }
    for (std::size_t i = 0; i < query.params.size(); ++i) {
        const db::Value& value = query.params[i];
        // SQLite counts parameters from 1, the list from 0.
        const int index = static_cast<int>(i + 1);
        if (value.is_null()) {
            sqlite3_bind_null(stmt, index);
        } else if (value.is_int()) {
            sqlite3_bind_int64(stmt, index, value.as_int());
        } else if (value.is_real()) {
            sqlite3_bind_double(stmt, index, value.as_double());
        } else {
            const std::string text = value.as_text();
            // SQLITE_TRANSIENT makes SQLite copy the text, which is gone at the end of this block,
            // long before the statement is stepped.
            sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
    }
    return stmt;
}

}  // namespace

// Steps through the whole result, since SQLite produces rows only as they are asked for, and
// touches each column without converting it. Preparing and binding are part of every call and so
// of the measured time.
void run_library_query(sqlite3* handle, const LibraryQuery& query) {
    sqlite3_stmt* stmt = prepared(handle, query);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) sqlite3_column_value(stmt, column);
    }
    sqlite3_finalize(stmt);
}

// Asks SQLite how it would run the statement without running it. Column 3 of each plan row holds
// the readable step; several steps are joined with "; ".
std::string query_plan(sqlite3* handle, const LibraryQuery& query) {
    sqlite3_stmt* stmt = prepared(handle, LibraryQuery{query.name, "EXPLAIN QUERY PLAN " + query.sql, query.params});
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
        plan += fmt::format("{}{}", plan.empty() ? "" : "; ", detail != nullptr ? detail : "");
    }
    sqlite3_finalize(stmt);
    return plan;
}

}  // namespace zentavo::bench
