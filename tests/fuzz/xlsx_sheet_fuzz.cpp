// Arbitrary sheet XML inside a well-formed package, so the mutations reach the XML readers
// instead of stopping at the zip checksum, and on through the generic reader of workbooks. The
// first byte picks which part the input replaces.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

#include "importing/format_parsers.h"
#include "util/errors.h"
#include "util/xlsx.h"

namespace {

const char* ROOT_RELS =
    R"(<Relationships><Relationship Id="r1" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const char* WORKBOOK_RELS =
    R"(<Relationships><Relationship Id="r1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="r2" Type="x/styles" Target="styles.xml"/><Relationship Id="r3" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
const char* WORKBOOK = R"(<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)";
const char* STYLES = R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="dd.mm.yyyy"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
const char* STRINGS = R"(<sst><si><t>a</t></si><si><r><t>b</t></r></si></sst>)";
const char* SHEET = R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45000</v></c></row></sheetData></worksheet>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::map<std::string, std::string> parts{{"_rels/.rels", ROOT_RELS},           {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                                             {"xl/workbook.xml", WORKBOOK},        {"xl/styles.xml", STYLES},
                                             {"xl/sharedStrings.xml", STRINGS},    {"xl/worksheets/sheet1.xml", SHEET}};
    const char* targets[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"};
    parts[targets[data[0] % 4]] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    char path[] = "/tmp/zentavo-fuzz-XXXXXX.xlsx";
    const int fd = ::mkstemps(path, 5);
    if (fd < 0) return 0;
    ::close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
    if (archive == nullptr) return 0;
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    try {
        zentavo::util::xlsx::Limits limits;
        limits.max_entry_bytes = 8 * 1024 * 1024;
        limits.max_rows = 100000;
        const auto workbook = zentavo::util::xlsx::Workbook::open(path, limits);
        for (std::size_t sheet = 0; sheet < workbook.sheet_names().size(); ++sheet) (void)workbook.read_rows(sheet, 100000);
    } catch (const zentavo::util::xlsx::XlsxError&) {
    }
    // The same workbook as a bank export: the generic reader's header search and its choice of
    // columns by their content.
    try {
        (void)zentavo::importing::parse_file(path);
    } catch (const zentavo::UserError&) {
    }
    std::remove(path);
    return 0;
}
