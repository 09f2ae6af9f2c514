#pragma once

// Shared pieces of the benchmarks: generated bank files and a backend process to measure.
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

struct sqlite3;

namespace zentavo::bench {

void write_ing_export(const std::filesystem::path& file, int rows);
// Rows numbered from `first` on: another export of the same account that shares no row with
// one numbered from 0.
void write_ing_export_from(const std::filesystem::path& file, int rows, int first);
void write_generic_export(const std::filesystem::path& file, int rows);
void write_finanzguru_export(const std::filesystem::path& file, int rows);
void write_camt_statement(const std::filesystem::path& file, int rows);
void write_mt940_statement(const std::filesystem::path& file, int rows);

// The backend with `env` (plus a port file), until the health probe answers; pid and port.
struct Backend {
    pid_t pid = -1;
    int port = 0;
    double start_ms = -1;  // spawn to first health answer
};
Backend start_backend(const std::filesystem::path& work, std::map<std::string, std::string> env);
void stop_backend(const Backend& backend);
// The backend on `ledger` itself, its data directory in `work`, on a free port from `first_port`
// on; port 0 when it did not start.
Backend start_on_ledger(const std::filesystem::path& ledger, const std::filesystem::path& work, int first_port);
// The same on a fresh copy of `ledger`, in the emptied folder `work`.
Backend start_on_ledger_copy(const std::filesystem::path& ledger, const std::filesystem::path& work, int first_port);

// A client of the backend that keeps its session cookie, as a browser would.
class FormBrowser {
public:
    explicit FormBrowser(int port);
    httplib::Client& client() { return client_; }

    httplib::Result get(const std::string& path);
    // The body handed to `receive` piece by piece as it arrives, not kept: for large answers,
    // whose keeping would cost the client more than the server's work.
    httplib::Result get(const std::string& path, const httplib::ContentReceiver& receive);
    // The CSRF token of the page at `path` (empty when it has none).
    std::string token(const std::string& path);
    httplib::Result post(const std::string& path, const httplib::MultipartFormDataItems& items);
    // A form sent with the token of the page at the same path.
    httplib::Result post_form(const std::string& path, httplib::Params form);

private:
    httplib::Headers headers() const;
    void remember(const httplib::Result& answer);

    httplib::Client client_;
    std::string cookie_;
};

// A ledger of `bookings` bookings of the owner anna over five years (2020-2024), with migrations.
void generate_ledger(const std::filesystem::path& file, int bookings);

// Runs the migrations on `database` without their console lines.
void migrate_quietly(const db::Database& database);

// A client with the session cookie of the backend, as a browser keeps it.
class Browser {
public:
    explicit Browser(int port);
    ~Browser();
    // The page's CSRF token (from its meta tag).
    std::string token(const std::string& path);
    // Status and body; status 0 when no answer came.
    std::pair<int, std::string> get(const std::string& path);
    int post(const std::string& path, const httplib::MultipartFormDataItems& items);
    // A body made beforehand (see multipart_body): the time of a request is then only the
    // server's and the transfer's, not that of the client putting a large file into a form.
    int post_body(const std::string& path, const std::string& body, const std::string& content_type);
    // First-run setup of the user anna.
    void setup_anna();

private:
    std::unique_ptr<httplib::Client> client_;
    std::string cookie_;
};

// A form's multipart body and its content type, as a browser sends it.
struct MultipartBody {
    std::string body;
    std::string content_type;
};
MultipartBody multipart_body(const httplib::MultipartFormDataItems& items);

// The middle value (the upper of the two middle ones for an even count); -1 for none.
double median(std::vector<double> values);

// Processor time of a process in seconds, threads that have ended included (/proc/<pid>/stat:
// user and system time, in clock ticks).
double process_cpu_seconds(pid_t pid);

// Peak resident memory of a running process in MB (VmHWM).
double peak_memory_mb(pid_t pid);

// ---- timing ---------------------------------------------------------------------------------

struct Percentiles {
    double p50 = 0;
    double p90 = 0;
};
Percentiles percentiles(std::vector<double> times);

double elapsed_ms(std::chrono::steady_clock::time_point started);
// Processor time in ms: of every thread of a process (from the kernel's schedstat), or of the
// calling thread.
double process_cpu_ms(pid_t pid);
double thread_cpu_ms();

// Sets up the first user `owner` (a ledger without users) or logs in; true when the dashboard
// answers.
bool log_in(FormBrowser& browser, const std::string& owner);

// ---- the sqlite3 library beside the server ----------------------------------------------------

// A statement as the services run it, with "?" placeholders.
struct LibraryQuery {
    std::string name;
    std::string sql;
    db::Params params;
};
// `sql` in the services' "%s" dialect.
LibraryQuery library_query(std::string name, const std::string& sql, db::Params params = {});

// A read-only handle on `file` with the application's SQL functions and its memory map, as the
// backend's connections have.
sqlite3* open_library(const std::filesystem::path& file);
// Prepares, binds and steps through every row, reading each column.
void run_library_query(sqlite3* handle, const LibraryQuery& query);
// The plan SQLite chooses, one line per step ("SEARCH buchungen USING INDEX …").
std::string query_plan(sqlite3* handle, const LibraryQuery& query);

}  // namespace zentavo::bench
