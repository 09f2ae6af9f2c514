// Writes under pressure on the real executable: several users writing at once, requests refused
// before their body is read, and a data folder whose disk is full.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/backend_test.h"
#include "support/bank_files.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The CSRF token comes from the upload page itself, so the page is fetched before each post. The
// answer returned is the one to the POST; callers that want the outcome follow its Location header
// or read the flashes from the next page.
WebAnswer upload(WebClient& browser, const std::string& filename, const std::string& content) {
    const std::string token = browser.get("/upload").csrf_token();
    return browser.post_multipart("/upload_csv", {{"csrf_token", token}}, {{"csv_file", filename, content}});
}

// The last line gets its newline too, so a single flash compares as "text\n", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

using ReliabilityTest = BackendTest;

TEST_F(ReliabilityTest, WritersOfSeveralUsersAndTabsWaitForEachOtherInsteadOfFailing) {
    create_user(*anna, "ben", "pw-ben");
    create_user(*anna, "carl", "pw-carl");
    // The ids are fixed so that the writers can address their rows in the edit path. Carl gets no
    // booking, and these two rows count towards the total checked at the end.
    sql("INSERT INTO buchungen (id, datum, art, beschreibung, soll, kategorie, konto, user_id) VALUES "
        "(1, '2026-01-02', 'Karte', 'Bäcker', 3, 'Essen', 'Giro', 'anna'), (2, '2026-01-02', 'Karte', 'Kino', 9, 'Freizeit', 'Giro', 'ben')");
    struct Writer {
        std::string user, password;
        // The value 0 marks a writer without a booking, who re-categorises instead of editing.
        std::int64_t booking;
    };
    // Anna is listed twice on purpose of contention: two sessions of one user edit the same row 1
    // while ben and carl write beside them.
    const std::vector<Writer> writers{{"anna", "pw", 1}, {"anna", "pw", 1}, {"ben", "pw-ben", 2}, {"carl", "pw-carl", 0}};
    std::atomic<int> uploads{0}, edits{0}, reloads{0};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    // The threads only collect what went wrong, under the mutex. The main thread compares the list
    // after the joins, so one mismatch shows every recorded failure at once.
    const auto failed = [&](const std::string& what) {
        const std::lock_guard lock(failures_mutex);
        failures.push_back(what);
    };
    // All writers share this deadline, and it is checked only at the start of a round. A round
    // begun just before it still runs to its end, so the test can take longer than eight seconds.
    const auto until = Clock::now() + std::chrono::seconds(8);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        // The writer and the index are captured by value because both change or end with the loop
        // while the threads still run. What is captured by reference lives in the test body until
        // the joins.
        const Writer writer = writers[w];
        // Each writer is one browser tab: it uploads, and edits or re-categorises in between.
        threads.emplace_back([&, writer, w] {
            WebClient tab(backend->port());
            // A failed login is recorded and ends this thread only. The other writers carry on,
            // and the entry fails the test at the end.
            if (!tab.login(writer.user, writer.password)) return failed(writer.user + ": Anmeldung");
            // This token serves all edits and reloads of the tab, while upload() fetches its own
            // for each file.
            const std::string token = tab.get("/dashboard").csrf_token();
            for (int round = 0; Clock::now() < until; ++round) {
                // The index and the round make each payee unique, as in "anna-0-3" and "anna-1-3".
                // Without the index the two tabs of anna would upload equal bookings, the second
                // set would count as already present, and the sum of 400 rows per upload would no
                // longer hold.
                const std::string payee = writer.user + "-" + std::to_string(w) + "-" + std::to_string(round);
                const WebAnswer sent = upload(tab, payee + ".csv", ing_export(400, payee));
                const auto flashes = tab.get(sent.header("Location")).file_lines();
                // With start position 0, rfind only tests whether the line begins with the prefix.
                // The check for an empty list must come first, because flashes[0] needs an
                // element.
                if (flashes.empty() || flashes[0].rfind("success:", 0) != 0) failed("Upload " + payee + ": " + joined(flashes));
                // The upload is counted whether it succeeded or not, so a lost one also shows up
                // in the row total below.
                ++uploads;
                if (writer.booking != 0) {
                    const WebAnswer edit = tab.send("PATCH", "/api/buchungen/" + std::to_string(writer.booking),
                                                    json{{"field", "kommentar"}, {"value", payee}}.dump(), "application/json", {{"X-CSRF-Token", token}});
                    if (edit.status != 200) failed("Änderung " + payee + ": " + edit.body);
                    ++edits;
                } else {
                    // The answer to the POST says little by itself, so the result is read from the
                    // flash on the next dashboard page.
                    tab.post_form("/reload-categories", {{"csrf_token", token}});
                    const auto reloaded = tab.get("/dashboard").flashes();
                    if (reloaded.empty() || reloaded[0].rfind("success:", 0) != 0) failed("Neu zuordnen " + payee + ": " + joined(reloaded));
                    ++reloads;
                }
            }
        });
    }
    // The list is read without the lock below, which is sound only once every thread has ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    // More uploads than writers means that at least one writer got through a second upload, so the
    // run did not stop after a single round each.
    EXPECT_GT(uploads.load(), static_cast<int>(writers.size()));
    EXPECT_GT(edits.load(), 0);
    EXPECT_GT(reloads.load(), 0);
    // The two seeded rows plus 400 per upload: ten uploads must leave exactly 4002. A lost or
    // half-written import changes the sum even where the page reported success.
    EXPECT_EQ(count_bookings("1 = 1"), 2 + uploads.load() * 400);
    // Both output streams are searched, because a lock error could be logged there although the
    // request itself got a normal answer.
    const std::string log = backend->stderr_text() + backend->stdout_text();
    EXPECT_EQ(log.find("database is locked"), std::string::npos);
}

TEST_F(ReliabilityTest, MultipartRequestsRefusedBeforeTheirBodyGetTheUsualAnswer) {
    const std::vector<std::string> multipart_routes{"/upload_csv", "/paperless", "/", "/edit/1", "/settings/import",
                                                    "/upload/preview", "/api/icons/upload", "/api/keyword-import-preview",
                                                    "/upload/layouts/import_file"};
    const WebClient::FilePart file{"csv_file", "a.csv", "Datum;Betrag\n01.01.2026;1,00\n"};
    // This client has no session, so the login guard must answer first. The made-up token "x" must
    // not lead to a CSRF refusal instead.
    WebClient stranger(backend->port());
    for (const std::string& path : multipart_routes) {
        SCOPED_TRACE(path);
        const WebAnswer answer = stranger.post_multipart(path, {{"csrf_token", "x"}}, {file});
        EXPECT_TRUE(answer.status == 302 || answer.status == 401) << answer.status << " " << answer.body.substr(0, 200);
        // Pages redirect to the login while other routes answer 401. Either is accepted, but a
        // redirect has to lead to the login page.
        if (answer.status == 302) {
            EXPECT_EQ(answer.header("Location").rfind("/login", 0), 0u) << answer.header("Location");
        }
    }
    // Here the client is logged in, so the routing itself refuses: 404 where no route matches, as
    // for "/edit/abc" with letters in place of the number, and 405 where the path exists but takes
    // no POST.
    const std::vector<std::pair<std::string, int>> refused{{"/nirgends", 404}, {"/dashboard", 405}, {"/edit/abc", 404}, {"/healthz", 405}};
    for (const auto& [path, status] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(anna->post_multipart(path, {{"csrf_token", "x"}}, {file}).status, status);
    }
    // Calling an empty std::function throws std::bad_function_call. Its name in the output would
    // reveal a missing handler behind an answer that looks right.
    EXPECT_EQ(backend->stderr_text().find("bad_function_call"), std::string::npos);
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

TEST_F(ReliabilityTest, SecondCopiesAreRefusedInGermanAndWaysBackStayShort) {
    const std::string token = anna->get("/dashboard").csrf_token();
    const auto api = [&](const std::string& path, const json& body) {
        return anna->send("POST", path, body.dump(), "application/json", {{"X-CSRF-Token", token}, {"Accept", "application/json"}});
    };
    // The order matters: the subcategory in the second entry belongs to the category that the
    // first entry creates.
    const std::vector<std::pair<std::string, json>> twice{
        {"/api/kategorie", {{"name", "Lebensmittel"}, {"rule_groups", {{{"keywords", {"rewe"}}}}}}},
        {"/api/unterkategorien", {{"kategorie", "Lebensmittel"}, {"name", "Bäcker"}}},
    };
    for (const auto& [path, body] : twice) {
        SCOPED_TRACE(path);
        // The first request must succeed, or the refusal of the identical second one would prove
        // nothing.
        ASSERT_EQ(api(path, body).status, 200);
        const WebAnswer again = api(path, body);
        EXPECT_TRUE(refused_with_page(again, 409, "besteht bereits"));
    }
    // The status alone does not show that the refused copy wrote nothing, so the rows are counted
    // in the database.
    EXPECT_EQ(backend->database().with_connection([](db::Connection& c) {
                  return c.execute("SELECT COUNT(*) FROM subcategory WHERE name = 'Bäcker'").fetchone()->at(0).as_int();
              }),
              1);

    sql("INSERT INTO buchungen (id, datum, art, beschreibung, soll, kategorie, konto, user_id) VALUES (7, '2026-01-02', 'Karte', 'Bäcker', 3, "
        "'Essen', 'Giro', 'anna')");
    // The account name of 20000 characters would blow up the return address if it were carried
    // along as a filter. The redirect must stay below 2048 characters and still keep the year.
    const WebAnswer saved = anna->post_form("/edit/7", {{"csrf_token", token}, {"datum", "2026-01-02"}, {"betrag", "3"}, {"typ", "Ausgaben"},
                                                        {"kategorie", "Essen"}, {"beschreibung", "Bäcker"}, {"return_to", "buchungen"},
                                                        {"konto", std::string(20000, 'K')}, {"year", "2026"}});
    ASSERT_EQ(saved.status, 302) << saved.body.substr(0, 300);
    const std::string back = saved.header("Location");
    EXPECT_LT(back.size(), 2048u);
    EXPECT_EQ(back.rfind("/buchungen?year=2026", 0), 0u) << back.substr(0, 100);
    EXPECT_EQ(anna->get(back).status, 200);
}

// A small file system of its own as the data folder (needs the right to mount; skipped without).
class FullDiskTest : public BackendFixture {
protected:
    fs::path data;
    // Set only after a successful mount, so that TearDown leaves the folder alone when the test
    // was skipped.
    bool mounted = false;
    std::unique_ptr<WebClient> anna;

    // The small disk has to be mounted before the backend starts, or the database would be created
    // in the plain folder beneath it. A skip here leaves out the test body, but TearDown still
    // runs.
    void SetUp() override {
        data = dir.path() / "data";
        fs::create_directories(data);
        if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=24m") != 0) GTEST_SKIP() << "tmpfs kann nicht eingehängt werden";
        mounted = true;
        start();
        // A fatal failure inside start() returns from that function only, so it must be checked
        // before the backend is used.
        if (HasFatalFailure()) return;
        anna = std::make_unique<WebClient>(setup_first_user(backend->port(), "anna", "pw"));
    }
    void TearDown() override {
        // The backend goes first, so that its files are no longer in use when the disk is
        // unmounted. MNT_DETACH removes the mount from the tree even if something still holds it.
        backend.reset();
        if (mounted) ::umount2(data.c_str(), MNT_DETACH);
    }
    // Takes every free byte of the data folder's disk but `left`. The write-ahead log is emptied
    // first: room it kept from earlier writes would take a write the full disk has no room for.
    void fill_disk(std::uintmax_t left = 0) {
        db::Database(data / "zentavo.db").with_connection([](db::Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
        {
            // Opening truncates an earlier filler, so a second call starts over and takes up
            // whatever has become free since.
            std::ofstream filler(data / "filler", std::ios::binary);
            const std::string block(64 * 1024, 'x');
            // Flushing after each block brings a full disk to light at once instead of leaving
            // data in the stream's buffer. The first failed write or flush ends the loop.
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
        }
        // The size is taken after the stream has closed, since the last block may have been
        // written in part. Cutting the file by `left` frees that room, and the comparison keeps
        // the unsigned subtraction from wrapping when the filler is smaller than `left`.
        const std::uintmax_t size = fs::file_size(data / "filler");
        fs::resize_file(data / "filler", size > left ? size - left : 0);
    }
    void free_disk() { fs::remove(data / "filler"); }
    std::int64_t bookings() {
        return db::Database(data / "zentavo.db").with_connection([](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM buchungen").fetchone()->at(0).as_int(); });
    }
};

TEST_F(FullDiskTest, WritesSayTheDiskIsFullAndAFailedImportWaitsAside) {
    upload(*anna, "alt.csv", ing_export(5, "Alt"));
    ASSERT_EQ(bookings(), 5);
    const std::string token = anna->get("/dashboard").csrf_token();
    // Built before the disk is filled, and large enough that its rows need far more room than the
    // later step leaves.
    const std::string big = ing_export(20000, "Voll");
    fill_disk();

    // The upload's body has nowhere to go.
    const WebAnswer unstored = upload(*anna, "voll.csv", big);
    EXPECT_TRUE(refused_with_page(unstored, 507, "Kein Speicherplatz mehr frei"));
    fill_disk();  // what the refused body took is free again
    const WebAnswer edit = anna->send("PATCH", "/api/buchungen/1", json{{"field", "kommentar"}, {"value", std::string(600000, 'k')}}.dump(),
                                      "application/json", {{"X-CSRF-Token", token}});
    EXPECT_TRUE(refused_with_page(edit, 507, "Kein Speicherplatz mehr frei")) << read_text(data / "logs" / "orvanta.log");

    // Room for the file, none for its rows: the import says why, and its file waits aside.
    free_disk();
    // The room left is the size of the file plus 256 KiB: enough to store the upload, too little
    // for its 20000 rows. The failure thus moves from receiving the body to the import.
    fill_disk(big.size() + 256 * 1024);
    upload(*anna, "voll.csv", big);
    const std::string flashes = joined(anna->get("/upload").flashes());
    EXPECT_NE(flashes.find("Fehler beim Import: Kein Speicherplatz mehr frei"), std::string::npos) << flashes;
    EXPECT_TRUE(fs::exists(data / "import" / ".owners" / "u616e6e61" / ".fehlgeschlagen" / "voll.csv"));
    // Still the five rows from the start, so the import that ran out of room left none of its rows
    // behind.
    EXPECT_EQ(bookings(), 5);
    free_disk();

    // With room again, a small upload imports itself only, not the file that failed before.
    const WebAnswer small = upload(*anna, "klein.csv", ing_export(3, "Klein"));
    // The whole text is compared, so a second line about the file set aside earlier would fail the
    // test.
    EXPECT_EQ(joined(anna->get(small.header("Location")).file_lines()),
              "success: klein.csv: ING CSV · 28.12.2024 – 28.12.2024 · Konto DE12345678901234567890 · 3 importiert · bereits vorhanden: 0\n");
    // Five old rows plus the three of the small file.
    EXPECT_EQ(bookings(), 8);
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

TEST_F(FullDiskTest, UploadsIntoAReadOnlyFolderSaySo) {
    // The import folder alone becomes read-only (the ledger itself stays writable).
    const fs::path import = data / "import";
    fs::create_directories(import);
    ASSERT_EQ(::mount("tmpfs", import.c_str(), "tmpfs", 0, "size=1m"), 0);
    // A remount changes only the flags of the existing mount, so source, type and options stay
    // null. The folder had to be mounted on its own first, because otherwise the change would hit
    // the whole data folder.
    ASSERT_EQ(::mount(nullptr, import.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const WebAnswer refused = upload(*anna, "neu.csv", ing_export(2, "Neu"));
    ::umount2(import.c_str(), MNT_DETACH);
    // A read-only folder answers 503 with its own text, apart from the 507 of a full disk.
    EXPECT_EQ(refused.status, 503) << refused.body.substr(0, 300);
    EXPECT_NE(refused.body.find("schreibgeschützt"), std::string::npos) << refused.body.substr(0, 300);
    EXPECT_EQ(bookings(), 0);
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

}  // namespace
}  // namespace zentavo::test
