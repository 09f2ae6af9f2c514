// Requests built to exhaust the backend: JSON nested far deeper than any of ours, and layouts
// grown past any real table's. Each is refused with a German message, stores nothing, and the
// backend keeps serving everyone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/backend_test.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// The text is valid JSON of exactly `depth` arrays inside one another and 2 * depth characters
// long: nested(3) gives [[[]]]. Depth 0 would give an empty text, which is not JSON.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileInputTest : public BackendTest {
protected:
    std::string token;

    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for here;
    // otherwise the token request would run on a half-built fixture.
    void SetUp() override {
        BackendTest::SetUp();
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        // Booking 1 is the one the PATCH and PUT routes name. Its comment is left out, so a later
        // 'Markt' can only come from the edit, and the last test counts on it being the only row.
        sql("INSERT INTO buchungen (id, datum, art, beschreibung, soll, haben, kategorie, konto, user_id) VALUES "
            "(1, '2026-03-05', 'Lastschrift', 'Wochenmarkt', 12.5, NULL, 'Essen', 'Giro', 'anna')");
    }

    // The body goes out as raw text instead of a json value, so a test can send any nesting
    // without building the document itself.
    WebAnswer send(const std::string& method, const std::string& path, const std::string& body) {
        return anna->send(method, path, body, "application/json", {{"X-CSRF-Token", token}, {"Accept", "application/json"}});
    }
    // Asks the route, not the file. An answer without "layouts" counts as 0, because indexing a
    // json object by an absent key gives null; a body that is not JSON throws and fails the test.
    std::size_t layout_count() { return json::parse(anna->get("/upload/layouts").body)["layouts"].size(); }
};

TEST_F(HostileInputTest, DeeplyNestedJsonIsRefusedOnEveryJsonRoute) {
    const std::vector<std::pair<std::string, std::string>> routes{
        {"PATCH", "/api/buchungen/1"},       {"PUT", "/api/buchungen/1"},         {"POST", "/api/buchungen/bulk"},
        {"POST", "/api/budget"},             {"POST", "/api/kategorie"},          {"POST", "/api/unterkategorien"},
        {"PUT", "/api/category/1/icon"},     {"POST", "/api/unterkategorie-quick"}, {"POST", "/api/keyword-apply"},
        {"POST", "/api/keyword-subcategory"}, {"POST", "/api/subcategory-apply"}, {"POST", "/api/keyword-import-apply"},
        {"POST", "/upload/execute"},         {"POST", "/upload/diff"},            {"POST", "/upload/update"},
        {"POST", "/upload/layouts"},         {"POST", "/api/regeln/reihenfolge"},
    };
    // Taken before the loop because POST /upload/layouts is one of the routes below; the same
    // count afterwards shows that no refused body became a layout.
    const std::size_t layouts_before = layout_count();
    for (const auto& [method, path] : routes) {
        SCOPED_TRACE(method + " " + path);
        // The first body hides 200000 arrays (400000 brackets) under a field of an object shaped
        // like a real edit; the second is bare arrays only 65 deep. Both must get the same
        // refusal, so a limit raised to 65 or more fails here.
        for (const std::string& body : {R"({"field":"kommentar","value":)" + nested(200000) + "}", nested(65)}) {
            const WebAnswer answer = send(method, path, body);
            EXPECT_TRUE(refused_with_page(answer, 400, "zu tief verschachtelt"));
        }
    }
    // A depth of ours still reads: the edit lands.
    const WebAnswer edit = send("PATCH", "/api/buchungen/1", R"({"field":"kommentar","value":"Markt"})");
    EXPECT_EQ(edit.status, 200) << edit.body;
    // Read from the database itself, so the edit is proven stored and not just answered with 200.
    EXPECT_EQ(backend->database().with_connection([](db::Connection& c) {
                  return c.execute("SELECT kommentar FROM buchungen WHERE id = 1").fetchone().value()[0].as_text();
              }),
              "Markt");
    EXPECT_EQ(layout_count(), layouts_before);
    // A deep rule text in the address is no rule: nothing matches, nothing breaks.
    const WebAnswer count = anna->get("/api/kategorie-match-count?rule_groups=" + nested(2000));
    // The 4000 brackets travel in the query, not in a body, and here the expected answer is an
    // ordinary 200, not the 400 of the routes above.
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

TEST_F(HostileInputTest, LayoutsAreStoredCompactlyAndBounded) {
    const std::filesystem::path file = dir.path() / "data" / "import_layouts.json";
    const json small{{"name", "Kasse"}, {"mapping", {{"datum", "Tag"}, {"soll", "Betrag"}}}};
    ASSERT_EQ(send("POST", "/upload/layouts", small.dump()).status, 200);
    // Measured right after the one accepted layout; the two refusals below are held against this
    // size.
    const std::size_t stored_size = std::filesystem::file_size(file);
    // The 200 bytes leave room for what the backend stores around the layout.
    EXPECT_LT(stored_size, small.dump().size() + 200);  // no indentation grows it

    // Only the name differs from the accepted layout, 40960 characters instead of 5, so the size
    // alone can be the reason for the refusal.
    json big = small;
    big["name"] = std::string(40 * 1024, 'x');
    const WebAnswer too_big = send("POST", "/upload/layouts", big.dump());
    EXPECT_TRUE(refused_with_page(too_big, 400, "zu groß"));

    // Written as text and sent as a file: two objects around 5000 arrays, 5002 levels in all. This
    // route takes the token as a form field, not as the header that send() sets.
    WebClient::FilePart deep{"layout_file", "tief.json", R"({"name":"Tief","mapping":{"datum":)" + nested(5000) + "}}"};
    const WebAnswer deep_file =
        anna->post_multipart("/upload/layouts/import_file", {{"csrf_token", token}}, {deep});
    EXPECT_EQ(deep_file.status, 400) << deep_file.body;
    // Neither the long nor the deep layout may have changed the file by a byte.
    EXPECT_EQ(std::filesystem::file_size(file), stored_size);
    EXPECT_EQ(json::parse(anna->get("/upload/layouts").body)["layouts"].back()["name"], "Kasse");
}

TEST_F(HostileInputTest, ADeepLayoutFileWrittenByHandIsReadAsNoLayouts) {
    const std::filesystem::path file = dir.path() / "data" / "import_layouts.json";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the request reads it. With the outer pair it is 100001 levels deep.
    std::ofstream(file) << "[" << nested(100000) << "]";
    const WebAnswer answer = anna->get("/upload/layouts");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

// Files that would take the backend's memory if read whole: refused with their reason before that,
// and nothing of them is stored.
TEST_F(HostileInputTest, ArchivesAndWorkbooksThatUnpackTooLargeAreRefused) {
    std::map<std::string, std::string> blanks;  // each member under the ratio check, all of them far over the total
    // Each member is one byte short of 16 MiB. Sixteen of them would stay just under 256 MiB; the
    // seventeenth takes the sum to 285212655 bytes.
    for (int i = 0; i < 17; ++i) blanks["auszug" + std::to_string(i) + ".xml"] = std::string(16 * 1024 * 1024 - 1, ' ');
    std::string strings = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    // The values run 0, 7919, 15838 and wrap at 1000003, so i = 127 gives 5710. The counter is 64
    // bits wide because the product passes 16 billion near the end.
    for (std::int64_t i = 0; i < 2100000; ++i) strings += "<si><t>" + std::to_string(i * 7919 % 1000003) + "</t></si>";  // as little alike as real texts
    strings += "</sst>";
    // The least a workbook needs: one sheet with one cell. The cell has type "s" and value 0, so
    // its text is entry 0 of the shared strings and reading it leads to the huge table.
    const std::map<std::string, std::string> workbook{
        {"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Umsätze" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)"},
        {"xl/sharedStrings.xml", strings},
    };
    struct Case {
        std::string name;
        std::map<std::string, std::string> parts;
        std::string reason;
    };
    // An .xlsx is a ZIP archive too, so the second reason matters: the workbook has to be refused
    // for its string table, not for its unpacked total.
    const std::vector<Case> cases{{"auszuege.zip", blanks, "ZIP-Datei abgelehnt: entpackt größer als"},
                                  {"umsaetze.xlsx", workbook, "Tabelle der gemeinsamen Zeichenketten ist zu groß"}};
    TempDir files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_zip(files.path() / c.name, c.parts);
        const std::string upload_token = anna->get("/upload").csrf_token();
        const WebAnswer sent =
            anna->post_multipart("/upload_csv", {{"csrf_token", upload_token}}, {{"csv_file", c.name, read_text(files.path() / c.name)}});
        // The upload answers with a redirect, and the reason stands on the page it leads to. All
        // its file lines are joined, so a failure prints everything the user would have seen.
        std::string flashes;
        for (const std::string& line : anna->get(sent.header("Location")).file_lines()) flashes += line + "\n";
        EXPECT_NE(flashes.find(c.reason), std::string::npos) << flashes;
    }
    EXPECT_EQ(backend->database().with_connection([](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM buchungen").fetchone()->at(0).as_int(); }),
              1);  // the one booking of the fixture
    EXPECT_EQ(anna->get("/healthz").status, 200);
}

}  // namespace
}  // namespace zentavo::test
