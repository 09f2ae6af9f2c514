// One-step upload of a generated ING export through the real server: into an empty ledger,
// then the same file again (every row a duplicate). Reports the request's wall time and the
// backend's peak memory.
//
//   build/bench/zentavo-bench-import [rows=100000]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "bench_support.h"
#include "runtime/startup.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

class Browser {
public:
    explicit Browser(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(std::chrono::seconds(120)); }

    std::string token(const std::string& path) {
        const auto answer = client_.Get(path, headers());
        remember(answer);
        std::smatch match;
        static const std::regex meta(R"re(<meta name="csrf-token" content="([^"]*)">)re");
        return answer && std::regex_search(answer->body, match, meta) ? match[1].str() : std::string();
    }

    httplib::Result post(const std::string& path, const httplib::MultipartFormDataItems& items) {
        auto answer = client_.Post(path, headers(), items);
        remember(answer);
        return answer;
    }

private:
    httplib::Headers headers() const { return cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}}; }
    void remember(const httplib::Result& answer) {
        if (!answer) return;
        std::smatch match;
        const std::string header = answer->get_header_value("Set-Cookie");
        static const std::regex value(R"(orvanta_session=([^;]*))");
        if (std::regex_search(header, match, value)) cookie_ = match[1].str();
    }

    httplib::Client client_;
    std::string cookie_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::stoi(argv[1]) : 100000;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "import";
    fs::create_directories(out);
    const fs::path file = out / fmt::format("ing_{}.csv", rows);
    if (!fs::exists(file)) bench::write_ing_export(file, rows);
    const std::string content = util::read_file(file);

    const fs::path work = out / "run";
    fs::remove_all(work);
    fs::create_directories(work);
    const bench::Backend backend = bench::start_backend(
        work, {{"ZENTAVO_DATA_DIR", (work / "data").string()}, {"ZENTAVO_PORT", std::to_string(runtime::choose_port(32000))}});
    if (backend.port == 0) {
        std::printf("the backend did not start\n");
        return 1;
    }
    Browser browser(backend.port);
    const std::string setup_token = browser.token("/setup");
    browser.post("/setup", {{"username", "anna", "", ""}, {"password", "geheim", "", ""}, {"password2", "geheim", "", ""},
                            {"csrf_token", setup_token, "", ""}});

    std::printf("%-28s %9s %10s %12s %14s\n", "one-step upload", "rows", "seconds", "rows/s", "backend peak MB");
    for (const char* label : {"into an empty ledger", "again (all duplicates)"}) {
        const std::string token = browser.token("/upload");
        const auto started = Clock::now();
        const auto answer = browser.post("/upload_csv", {{"csrf_token", token, "", ""}, {"csv_file", content, file.filename().string(), "text/csv"}});
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!answer || answer->status != 302) {
            std::printf("upload failed\n");
            bench::stop_backend(backend);
            return 1;
        }
        std::printf("%-28s %9d %10.2f %12.0f %14.1f\n", label, rows, seconds, rows / seconds, bench::peak_memory_mb(backend.pid));
    }
    bench::stop_backend(backend);
    return 0;
}
