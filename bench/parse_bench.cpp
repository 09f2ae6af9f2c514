// Parsing throughput and peak memory on generated bank files of 10k, 100k and 1M rows:
// ING CSV, generic bank CSV and a Finanzguru XLSX workbook.
//
//   build/bench/zentavo-bench-parse [rows ...]     (default: 10000 100000 1000000)
//
// Each measurement runs in a child process, so its peak resident memory is its own.
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "importing/format_parsers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* PAYEES[] = {"REWE Markt GmbH", "Stadtwerke München", "Deutsche Bahn", "Amazon EU S.a.r.l.", "Arbeitgeber AG", "Bäckerei Müller"};
const char* PURPOSES[] = {"Einkauf Filiale 1234", "Abschlag Strom 03/2024", "Fahrkarte ICE", "Bestellung 302-1234567", "Gehalt März", "Brötchen"};

std::string amount_text(std::mt19937& random) {
    std::uniform_int_distribution<int> cents(-50000, 20000);
    const int value = cents(random);
    return fmt::format("{}{}.{:03d},{:02d}", value < 0 ? "-" : "", std::abs(value) / 100000, (std::abs(value) / 100) % 1000, std::abs(value) % 100);
}

std::string date_text(int i) { return fmt::format("{:02d}.{:02d}.20{:02d}", 1 + i % 28, 1 + (i / 28) % 12, 10 + (i / 336) % 15); }

void write_ing(const fs::path& file, int rows) {
    std::ofstream out(file, std::ios::binary);
    out << "Umsatzanzeige;Datei erstellt am: 01.01.2025 10:00\n\nIBAN;DE12 3456 7890 1234 5678 90\nKontoname;Girokonto\n\n"
           "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    std::mt19937 random(1);
    for (int i = 0; i < rows; ++i) {
        out << date_text(i) << ';' << date_text(i) << ';' << PAYEES[i % 6] << ';' << "Lastschrift" << ';' << PURPOSES[i % 6] << " Nr " << i
            << ";1.000,00;EUR;" << amount_text(random) << ";EUR\n";
    }
}

void write_generic(const fs::path& file, int rows) {
    std::ofstream out(file, std::ios::binary);
    out << "Kontoauszug;Girokonto\nIBAN;DE12500105170648489890\n\nBuchungstag;Empfänger;Verwendungszweck;IBAN;Betrag\n";
    std::mt19937 random(2);
    for (int i = 0; i < rows; ++i) {
        out << date_text(i) << ';' << PAYEES[i % 6] << ";\"" << PURPOSES[i % 6] << " Nr " << i << "\";DE02120300000000202051;" << amount_text(random)
            << '\n';
    }
}

void write_finanzguru(const fs::path& file, int rows) {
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
        const auto r = static_cast<lxw_row_t>(i + 1);
        const std::string id = fmt::format("fg-{:08d}", i);
        const std::string purpose = fmt::format("{} Nr {}", PURPOSES[i % 6], i);
        lxw_datetime date{2010 + (i / 336) % 15, 1 + (i / 28) % 12, 1 + i % 28, 0, 0, 0};
        worksheet_write_string(sheet, r, 0, id.c_str(), nullptr);
        worksheet_write_datetime(sheet, r, 1, &date, date_format);
        worksheet_write_string(sheet, r, 2, "DE12345678901234567890", nullptr);
        worksheet_write_number(sheet, r, 3, std::round(amount(random) * 100) / 100, nullptr);
        worksheet_write_string(sheet, r, 4, PAYEES[i % 6], nullptr);
        worksheet_write_string(sheet, r, 5, purpose.c_str(), nullptr);
        worksheet_write_string(sheet, r, 6, "DE02120300000000202051", nullptr);
        worksheet_write_string(sheet, r, 7, i % 7 == 0 ? "Mobilitaet" : "Lebensmittel", nullptr);
        worksheet_write_string(sheet, r, 8, "Supermarkt", nullptr);
        worksheet_write_string(sheet, r, 9, "Lastschrift", nullptr);
        worksheet_write_string(sheet, r, 10, i % 50 == 0 ? "Ja" : "Nein", nullptr);
    }
    workbook_close(workbook);
}

struct Measurement {
    long rows = 0;
    double seconds = 0;
    long peak_kb = 0;
};

// `keep` collects the transactions into a list (as parse_file does); otherwise they stream
// through a sink that only counts them (as an importer that writes each row would).
Measurement measure(const fs::path& file, bool keep) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const auto started = Clock::now();
        long rows = 0;
        if (keep) {
            const auto result = zentavo::importing::parse_file(file);
            rows = static_cast<long>(result.transactions.size() + result.stats.skipped_umbuchung.value_or(0));
        } else {
            const auto streamed = zentavo::importing::stream_file(file, {}, [&](zentavo::importing::ParsedTransaction&&) {});
            rows = static_cast<long>(streamed.stats.total + streamed.stats.skipped_umbuchung.value_or(0));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        (void)!::write(pipe_fds[1], &rows, sizeof rows);
        (void)!::write(pipe_fds[1], &seconds, sizeof seconds);
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    Measurement m;
    (void)!::read(pipe_fds[0], &m.rows, sizeof m.rows);
    (void)!::read(pipe_fds[0], &m.seconds, sizeof m.seconds);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    m.peak_kb = usage.ru_maxrss;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "parse";
    fs::create_directories(out);

    std::printf("%-12s %9s %9s | %12s %9s %9s | %12s %9s %9s\n", "", "", "", "streamed", "", "", "as list", "", "");
    std::printf("%-12s %9s %9s | %12s %9s %9s | %12s %9s %9s\n", "format", "rows", "file MB", "rows/s", "peak MB", "peak/file", "rows/s",
                "peak MB", "peak/file");
    for (const int rows : sizes) {
        const struct {
            const char* name;
            const char* extension;
            void (*write)(const fs::path&, int);
        } kinds[] = {{"ing", "csv", write_ing}, {"generic", "csv", write_generic}, {"finanzguru", "xlsx", write_finanzguru}};
        for (const auto& kind : kinds) {
            const fs::path file = out / fmt::format("{}_{}.{}", kind.name, rows, kind.extension);
            if (!fs::exists(file)) kind.write(file, rows);
            const Measurement streamed = measure(file, false);
            const Measurement listed = measure(file, true);
            const double file_mb = static_cast<double>(fs::file_size(file)) / 1e6;
            const double streamed_mb = static_cast<double>(streamed.peak_kb) / 1024.0;
            const double listed_mb = static_cast<double>(listed.peak_kb) / 1024.0;
            std::printf("%-12s %9ld %9.1f | %12.0f %9.1f %9.2f | %12.0f %9.1f %9.2f\n", kind.name, streamed.rows, file_mb,
                        streamed.rows / streamed.seconds, streamed_mb, streamed_mb / file_mb, listed.rows / listed.seconds, listed_mb,
                        listed_mb / file_mb);
            std::fflush(stdout);
        }
    }
    return 0;
}
