// The zentavo-parse tool as people use it to debug an import, and the real-world samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built command line tool as a separate process and checks its exit status and the JSON
// it prints. The tests go through run_tool(), which quotes the arguments for the shell, collects
// the standard output and hands both results back in a ToolRun. Small exports are written to a
// temporary folder on the spot; the last test instead walks a folder of real samples and is
// skipped when there is none.
struct ToolRun {
    int status = -1;
    json output;
};

// Wraps the text in single quotes for the shell. A quote inside has to close the string, add an
// escaped quote and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ToolRun run_tool(const std::vector<std::string>& arguments) {
    std::string command = quoted(ZENTAVO_PARSE_EXE);
    for (const auto& argument : arguments) command += " " + quoted(argument);
    // Just the standard output is caught; what the tool writes to standard error appears in the
    // output of the test run.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    std::array<char, 65536> buffer{};
    // Reads until nothing is left, so output larger than the buffer arrives in several pieces.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), got);
    // Waits for the process to end and gives its raw wait status, from which the exit code still
    // has to be taken.
    const int raw = ::pclose(pipe);
    ToolRun run;
    // A process that did not end by itself, for example through a signal, gives -1, which none of
    // the expected codes equals.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The last argument turns exceptions off: output that is no JSON gives a discarded value, for
    // which is_object() is false.
    run.output = json::parse(text, nullptr, false);
    return run;
}

TEST(ParseTool, PrintsFormatStatsAndTransactions) {
    TempDir dir;
    write_text(dir / "tr.csv",
               "datetime,date,account_type,category,type,name,amount,transaction_id\n"
               "2024-03-01T09:00:00Z,2024-03-01,DEFAULT,CASH,CUSTOMER_INBOUND,Einzahlung,500.00,a\n"
               "2024-03-02T09:00:00Z,2024-03-02,DEFAULT,CASH,CARD_TRANSACTION,Edeka,-2.50,b\n");
    ToolRun run = run_tool({(dir / "tr.csv").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output["format"], "trade_republic");
    // Of the two rows just the card payment counts; the deposit is listed as skipped, along with
    // the reason.
    EXPECT_EQ(run.output["stats"]["total"], 1);
    EXPECT_EQ(run.output["stats"]["skipped_detail"][0], (json{{"grund", "tr-transfer"}, {"beschreibung", "Einzahlung"}}));
    const json& transaction = run.output["transactions"][0];
    EXPECT_EQ(transaction["datum"], "2024-03-02");
    // The amount of -2.50 becomes a positive soll.
    EXPECT_EQ(transaction["soll"], 2.5);
    std::vector<std::string> keys;
    for (const auto& [key, value] : transaction.items()) keys.push_back(key);
    // The JSON library keeps object keys sorted, so the list is alphabetical whatever order the
    // tool prints. A key added or dropped fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"art", "beschreibung", "datum", "gegen_iban", "haben", "import_hash", "kategorie", "kategorie2",
                                              "kommentar", "konto", "soll", "umbuchung"}));

    // The same file with the option set: the deposit is now a booking too, so the total rises from
    // 1 to 2.
    run = run_tool({"--include-tr-transfers", (dir / "tr.csv").string()});
    EXPECT_EQ(run.output["stats"]["total"], 2);

    write_text(dir / "revolut.csv", "Datum,Beschreibung,Betrag,Weitere Details\n2024-03-01,Cafe,-4.50,\n");
    // This export names no account, so the one given on the command line has to appear in the
    // booking and in the statistics.
    run = run_tool({"--revolut-konto", "DE00REV", (dir / "revolut.csv").string()});
    EXPECT_EQ(run.output["transactions"][0]["konto"], "DE00REV");
    EXPECT_EQ(run.output["stats"]["konto"], "DE00REV");
}

TEST(ParseTool, UnusableFilesGiveAnErrorObject) {
    TempDir dir;
    write_text(dir / "text.csv", "nichts;brauchbares\n");
    // Each case pairs the arguments with a part of the expected message; the empty list stands for
    // a call without a file.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{(dir / "text.csv").string()}, "Header-Zeile konnte nicht gefunden werden"},
        {{(dir / "fehlt.csv").string()}, "Datei nicht gefunden"},
        {{}, "Aufruf"},
        {{"--unbekannt", (dir / "text.csv").string()}, "Unbekannte Option"},
    };
    for (const auto& [arguments, message] : cases) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 1);
        // Has to end the test on failure, because value() throws on anything but an object.
        ASSERT_TRUE(run.output.is_object()) << message;
        EXPECT_NE(run.output.value("error", "").find(message), std::string::npos) << run.output.dump();
    }
    // Begins like a zip archive, which is what an xlsx file is, but has no valid content, so the
    // failure comes up while unpacking.
    write_text(dir / "kaputt.xlsx", "PK\x03\x04 kein Zip");
    const ToolRun broken = run_tool({(dir / "kaputt.xlsx").string()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.output.contains("error"));
}

// Real exports from public sources; this tier runs only where the samples are present. Every
// export yields bookings unless it truly holds none it could give; the others are
// refused with a message that says why.
TEST(SampleExports, EveryExportYieldsBookingsOrSaysWhyNot) {
    const fs::path samples = fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / ".." / "shared" / "samples";
    if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
    // File name to the format recognised and the number of bookings. A sample that is not listed
    // still has to pass the general checks in the loop.
    const std::map<std::string, std::pair<std::string, int>> expected{
        {"rechnungspilot_ing_ohne-saldo.csv", {"ing", 19}},
        {"ofxstatement-de-ing_test_with_saldo_1.csv", {"ing", 9}},
        {"ofxstatement-de-ing_2019_valuta_test.csv", {"ing", 6}},
        {"fifo-fiscal_trade_republic.csv", {"trade_republic", 3}},
        {"c-vigo_N26_Sample.csv", {"generic", 87}},
        {"rechnungspilot_gls-bank.csv", {"generic", 18}},
        {"rechnungspilot_commerzbank.csv", {"generic", 5}},
        {"comdirect-csv-parser_comdirect_umsaetze_2013.csv", {"generic", 6}},
        {"ofxstatement-spardabank_sparda-online_umsaetze-2024.csv", {"generic", 7}},
        {"dkb2homebank_dkb-alt_giro_cash.csv", {"generic", 2}},
        {"finance-bank-postbank_de_umsatzauskunft_2018.csv", {"generic", 16}},
        {"ofxstatement-revolut_2022-january.csv", {"revolut_statement", 6}},
        {"revolut-toolkit_statement_titlecase-types.csv", {"revolut_statement", 10}},
        {"jejik-mt940_commerzbank.txt", {"mt940", 1}},
        {"jejik-mt940_sparkasse.txt", {"mt940", 2}},
        {"rechnungspilot_vr-teilhaberbank_mt940.mta", {"mt940", 5}},
        {"ofxstatement-iso20022_camt053v02_gcamp6.xml", {"camt", 5}},
        {"ofxstatement-iso20022_camt053v08.xml", {"camt", 1}},
    };
    // Files without a table a CSV reader could use, and the reason the user reads.
    const std::map<std::string, std::string> refused{
        {"ofxstatement-revolut_2019-september_legacy-format.csv", "altes Revolut-Format"},
    };
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        if (!entry.is_regular_file() || entry.path().filename() == "PROVENANCE.md") continue;
        ++files;
        const std::string name = entry.path().filename().string();
        const ToolRun run = run_tool({entry.path().string()});
        ASSERT_TRUE(run.output.is_object()) << entry.path();
        // A refused file needs exit status 1 and its reason in the message; the checks for
        // bookings do not apply to it.
        if (const auto reason = refused.find(name); reason != refused.end()) {
            EXPECT_EQ(run.status, 1) << entry.path();
            EXPECT_NE(run.output.value("error", std::string()).find(reason->second), std::string::npos) << run.output.dump();
            continue;
        }
        ASSERT_EQ(run.status, 0) << entry.path() << " " << run.output.dump();
        EXPECT_GT(run.output["transactions"].size(), 0u) << entry.path();
        // The statistics have to agree with the list actually printed.
        EXPECT_EQ(run.output["stats"]["total"], run.output["transactions"].size()) << entry.path();
        for (const auto& transaction : run.output["transactions"]) {
            // Neither column may be negative, whichever format the file came in.
            EXPECT_GE(transaction["soll"].get<double>(), 0.0) << entry.path();
            EXPECT_GE(transaction["haben"].get<double>(), 0.0) << entry.path();
            EXPECT_FALSE(transaction["import_hash"].get<std::string>().empty()) << entry.path();
        }
        if (const auto found = expected.find(name); found != expected.end()) {
            EXPECT_EQ(run.output["format"], found->second.first) << entry.path();
            EXPECT_EQ(run.output["stats"]["total"], found->second.second) << entry.path();
        }
    }
    // A folder that exists but holds no samples fails, instead of passing with nothing checked.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace zentavo::test
