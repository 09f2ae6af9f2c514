// The server under clients that misbehave or attack: slow and idle connections, oversized
// bodies, copied session cookies, probing of user names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/backend_test.h"
#include "support/bank_files.h"
#include "support/raw_connection.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "Connection: close" asks the server to end the connection after its answer, so a reader can take
// the end of the stream as the end of the answer. The empty line added last closes the header;
// without it the request would stay incomplete.
std::string simple_get(int port, const std::string& path, const std::string& cookie = "") {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    if (!cookie.empty()) request += "Cookie: orvanta_session=" + cookie + "\r\n";
    return request + "\r\n";
}

// VmHWM is the highest resident memory the process has had so far, in kB. It does not fall when
// memory is released, so the difference of two readings shows whether a peak occurred between
// them. stoll skips the blanks before the number and stops at the unit. Without such a line the
// result is 0.
std::int64_t peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return 0;
}

class RobustnessTest : public BackendFixture {
protected:
    // The answer to a request whose header promises a body that never follows.
    std::string answer_to_announced_body(const std::string& path, const std::string& content_type, std::size_t length,
                                         const std::string& cookie = "") {
        RawConnection connection(backend->port());
        std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backend->port()) + "\r\nContent-Type: " + content_type +
                           "\r\nContent-Length: " + std::to_string(length) + "\r\n";
        if (!cookie.empty()) head += "Cookie: orvanta_session=" + cookie + "\r\n";
        // Nothing but the empty line that ends the header follows. The server can therefore judge
        // only by path, cookie, type and announced length, and an answer within the five seconds
        // shows that it did not wait for the body.
        connection.send(head + "\r\n");
        return connection.receive(5s);
    }
};

TEST_F(RobustnessTest, SlowAndIdleClientsNeitherStallOthersNorStayForever) {
    // These 64 connections send nothing at all, while the 16 below keep sending one byte per
    // second. A limit on silence alone would catch the first group but not the second.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<RawConnection>(backend->port()));
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) slow.push_back(std::make_unique<RawConnection>(backend->port()));
    const auto opened = Clock::now();
    // The text stops inside a header line, and the feeder goes on with "x" for good. The empty
    // line that would end the header is never sent, so the request stays unfinished however long
    // the client keeps going.
    const std::string trickle = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backend->port()) + "\r\nX-Slow: ";
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (std::size_t i = 0; !stop; ++i) {
            for (auto& connection : slow) connection->send(std::string(1, i < trickle.size() ? trickle[i] : 'x'));
            std::this_thread::sleep_for(1s);
        }
    });
    // Gives the feeder time to start, so the probes meet a server that already holds all 80
    // connections.
    std::this_thread::sleep_for(1500ms);

    // The health probe and a page still answer at once (the bound is generous for loaded machines).
    for (const std::string path : {"/healthz", "/login", "/setup"}) {
        RawConnection probe(backend->port());
        ASSERT_TRUE(probe.connected());
        probe.send(simple_get(backend->port(), path));
        const int status = status_of(probe.receive(5s));
        EXPECT_TRUE(status == 200 || status == 302) << path << ": " << status;
    }

    // A request that has not arrived whole within its time is cut off; idle connections close.
    std::this_thread::sleep_until(opened + 14s);
    // The wait above runs to a moment counted from the opening of the connections, so slow probes
    // do not lengthen it.
    const auto closed = [](auto& connections) {
        return std::count_if(connections.begin(), connections.end(), [](auto& c) { return c->closed_by_peer(); });
    };
    // Counted while the feeder is still sending: the slow connections must be closed even though
    // bytes keep arriving.
    EXPECT_EQ(closed(slow), 16);
    EXPECT_EQ(closed(idle), 64);
    // The flag is set before the join, since the feeder loops until it sees it. It may finish its
    // one-second sleep first, and the connections it refers to must outlive it.
    stop = true;
    feeder.join();
}

TEST_F(RobustnessTest, BodiesAreRefusedBeforeTheyAreReadAndUploadsGoToDisk) {
    // Without a login nothing is read: the login page answers before any byte of the body.
    const std::string anonymous = answer_to_announced_body("/upload_csv", "multipart/form-data; boundary=x", 100u << 20);
    EXPECT_EQ(status_of(anonymous), 302) << anonymous;

    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    // The same announced 100 MiB as above, now with a session: the login guard lets it through,
    // and the limit of 64 MB refuses it by its length alone.
    const std::string too_big = answer_to_announced_body("/upload_csv", "multipart/form-data; boundary=x", 100u << 20, anna.cookie());
    EXPECT_EQ(status_of(too_big), 413) << too_big;
    EXPECT_NE(too_big.find("Die Anfrage ist zu groß (höchstens 64 MB)."), std::string::npos);
    // Plain forms have a much lower limit than uploads, so 2 MiB is already too much here.
    const std::string big_form =
        answer_to_announced_body("/reload-categories", "application/x-www-form-urlencoded", 2u << 20, anna.cookie());
    EXPECT_EQ(status_of(big_form), 413);
    EXPECT_NE(big_form.find("höchstens 1 MB"), std::string::npos);

    // An accepted upload streams to disk: the backend's memory does not grow by its size.
    const std::int64_t before = peak_memory_kb(backend->pid());
    // One valid export followed by 40 MiB of filler stays under the upload limit, so the file is
    // taken in whole.
    const std::string content = ing_export(1, "Markt") + std::string(40u << 20, '#');
    const WebAnswer stored =
        anna.post_multipart("/upload_csv", {{"csrf_token", anna.get("/upload").csrf_token()}}, {{"csv_file", "gross.csv", content}});
    EXPECT_EQ(stored.status, 302);
    // The peak was read before the upload, so this is how far the upload raised it. The bound of
    // 20 MB is half the file, which a copy held whole in memory would exceed.
    const std::int64_t growth_kb = peak_memory_kb(backend->pid()) - before;
    EXPECT_LT(growth_kb, 20 * 1024) << "peak memory grew by " << growth_kb << " kB for a 40 MB upload";
    EXPECT_TRUE(fs::is_empty(backend->data_dir() / "import" / ".incoming")) << "staged uploads are removed";
}

TEST_F(RobustnessTest, LogoutAndNewPasswordsEndEveryCopyOfASession) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw-anna");
    create_user(anna, "ben", "pw-ben");
    // A fresh client that carries nothing but the copied cookie. Only status 200 counts as logged
    // in; a redirect to the login does not.
    const auto still_logged_in = [&](const std::string& cookie) {
        WebClient copy(backend->port());
        copy.set_cookie(cookie);
        return copy.get("/help").status == 200;
    };

    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // The cookie is copied before the logout, as someone with a second copy would hold it. The
    // first check shows that the copy works, so the later refusal must come from the logout.
    const std::string before_logout = ben.cookie();
    ASSERT_TRUE(still_logged_in(before_logout));
    ben.get("/logout");
    EXPECT_FALSE(still_logged_in(before_logout));

    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    const std::string before_reset = ben.cookie();
    anna.post_form("/admin/users/password", {{"username", "ben"}, {"password", "neu"}, {"csrf_token", anna.get("/admin/").csrf_token()}});
    // Ben did not log out this time: the new password set by the administrator alone has to end
    // the session.
    EXPECT_FALSE(still_logged_in(before_reset));
    EXPECT_TRUE(ben.login("ben", "neu"));

    // An administrator who sets their own password stays logged in.
    anna.post_form("/admin/users/password", {{"username", "anna"}, {"password", "neu-anna"}, {"csrf_token", anna.get("/admin/").csrf_token()}});
    EXPECT_EQ(anna.get("/admin/").status, 200);
}

TEST_F(RobustnessTest, LoginTakesAsLongForUnknownNamesAsForWrongPasswords) {
    setup_first_user(backend->port(), "anna", "pw-anna");
    WebClient browser(backend->port());
    // One token serves all attempts, so the time measured covers the login request alone and no
    // page fetch.
    const std::string token = browser.fresh_token("/login");
    const auto slowest_of_three = [&](const std::string& username) {
        Clock::duration longest{};
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            browser.post_form("/login", {{"username", username}, {"password", "falsch"}, {"csrf_token", token}});
            longest = std::max(longest, Clock::now() - start);
        }
        return longest;
    };
    // The factor 4 below leaves room for noise: if a known name takes 100 ms, an unknown one
    // passes with 30 ms, as 120 > 100, but not with 2 ms.
    const auto known = slowest_of_three("anna");
    const auto unknown = slowest_of_three("niemand");
    // Both run the slow password check; without it an unknown name answers some fifty times faster.
    EXPECT_GT(unknown * 4, known) << "unknown " << unknown.count() << ", known " << known.count();
}

TEST_F(RobustnessTest, LongNamesAreShortenedAndFailuresShowNoPathOfTheMachine) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    // Gathers the flashes and the lines about single files from the page the upload leads to, so
    // the tests below can compare the whole list.
    const auto upload = [&](const std::string& name) {
        const WebAnswer sent =
            anna.post_multipart("/upload_csv", {{"csrf_token", anna.get("/upload").csrf_token()}}, {{"csv_file", name, ing_export(2, "Markt")}});
        const WebAnswer page = anna.get(sent.header("Location"));
        std::vector<std::string> said = page.flashes();
        for (const std::string& line : page.file_lines()) said.push_back(line);
        return said;
    };
    const std::string period = "ING CSV · 28.12.2024 – 28.12.2024 · Konto DE12345678901234567890";
    // The shortened name has 116 letters plus ".csv", 120 bytes in all. In the next upload 115
    // letters are followed by a two-byte character that would end at byte 117, so it is dropped
    // whole and the name keeps 115 letters. That upload repeats the same bookings, hence "info"
    // with 0 imported and 2 already present.
    EXPECT_EQ(upload(std::string(240, 'a') + ".csv"),
              std::vector<std::string>{"success: " + std::string(116, 'a') + ".csv: " + period + " · 2 importiert · bereits vorhanden: 0"});
    // Cut inside the "ü": the name ends before it.
    EXPECT_EQ(upload(std::string(115, 'a') + "\xC3\xBC" + std::string(100, 'b') + ".csv"),
              std::vector<std::string>{"info: " + std::string(115, 'a') + ".csv: " + period + " · 0 importiert · bereits vorhanden: 2"});

    // A folder the upload needs is blocked by a file: the user learns that it failed, not where.
    const fs::path owners = backend->data_dir() / "import" / ".owners";
    // A plain file takes the place of the folder, so creating anything beneath that path must
    // fail.
    fs::remove_all(owners);
    write_text(owners, "kein Ordner");
    const auto flashes = upload("konto.csv");
    ASSERT_EQ(flashes.size(), 1u);
    // The page gives a general text without the path, while the log, checked next, must hold an
    // entry about the failure.
    EXPECT_EQ(flashes[0], "error: Datei konnte nicht gespeichert werden: interner Fehler, Einzelheiten stehen im Protokoll");
    EXPECT_NE(read_text(backend->data_dir() / "logs" / "orvanta.log").find("Upload-Fehler"), std::string::npos);
}

TEST_F(RobustnessTest, ReceiptCollectionNeedsTheWriteRight) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    create_user(anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // Ben now acts within anna's data, which is shared with him for reading only.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/help").csrf_token()}});
    const WebAnswer refused =
        ben.post_multipart("/paperless", {{"csrf_token", ben.get("/paperless").csrf_token()}}, {{"image_file", "beleg.jpg", "\xFF\xD8\xFF"}});
    EXPECT_EQ(refused.status, 403);
    // The folder may not exist yet or may be empty. Both show that the refused receipt was not
    // stored.
    const fs::path folder = backend->data_dir() / "paperless";
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

}  // namespace
}  // namespace zentavo::test
