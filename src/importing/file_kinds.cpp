/*
 * Tells from a file's first bytes whether it can be ruled out as a bank file, and words the reason
 * in German for the person who chose it. The path overload of not_a_bank_file_message reads the
 * head and passes it to the text overload, which tries fixed signatures first, then markup, and
 * last the share of control bytes. No message means the file may still be a bank file, not that it
 * is one.
 */
#include "importing/file_kinds.h"

#include <algorithm>
#include <fstream>

#include "util/text.h"

namespace zentavo::importing {

namespace {

// How many bytes of a file tell what it is.
constexpr std::size_t HEAD_BYTES = 64 * 1024;

// Starts with a space because it is appended to a finished sentence.
constexpr const char* WHAT_IS_READ =
    " Eingelesen werden Umsätze als CSV- oder XLSX-Tabelle und Kontoauszüge im CAMT- (XML) oder MT940-Format; bitte die Umsätze im "
    "Online-Banking in einem dieser Formate exportieren.";

bool begins_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Takes off the UTF-8 mark only; the UTF-16 marks stay in place for holds_binary_bytes to
// recognise.
std::string_view without_byte_order_mark(std::string_view text) {
    if (begins_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// The bytes of `head` from `at` on (none where it is shorter).
std::string_view bytes_from(std::string_view head, std::size_t at) { return at <= head.size() ? head.substr(at) : std::string_view(); }

bool is_image(std::string_view head) {
    // Bytes 8 to 11 serve two containers: RIFF has its form type there, after a length, and files
    // with "ftyp" at byte 4 have their brand there. A RIFF file of another form, such as sound, is
    // therefore not called an image.
    const std::string_view brand = bytes_from(head, 8).substr(0, 4);
    return begins_with(head, "\x89PNG") || begins_with(head, "\xFF\xD8\xFF") || begins_with(head, "GIF87a") || begins_with(head, "GIF89a") ||
           begins_with(head, std::string_view("II*\0", 4)) || begins_with(head, std::string_view("MM\0*", 4)) ||
           (begins_with(head, "RIFF") && brand == "WEBP") ||
           (begins_with(bytes_from(head, 4), "ftyp") && (brand == "heic" || brand == "heix" || brand == "mif1"));
}

// Bytes no text of a bank holds: NUL and the control characters other than tab, line breaks,
// form feed and those of SWIFT's transmission envelope (SOH, ETX).
bool holds_binary_bytes(std::string_view head) {
    // UTF-16 text (with or without its byte-order mark) has a NUL beside every ASCII letter.
    if (begins_with(head, "\xFF\xFE") || begins_with(head, "\xFE\xFF")) return false;
    // ASCII letters in UTF-16 put their NULs at odd positions in little-endian text and at even
    // ones in big-endian text, so the two are counted separately.
    std::size_t even_nuls = 0;
    std::size_t odd_nuls = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\0') ++(i % 2 == 0 ? even_nuls : odd_nuls);
    }
    // Text needs NULs in over a third of the bytes on one side and under 2 percent on the other.
    // 1000 bytes with 500 odd and no even NULs pass as UTF-16; with 400 on each side they do not,
    // and the NULs then make them binary.
    if (std::max(even_nuls, odd_nuls) * 3 > head.size() && std::min(even_nuls, odd_nuls) * 50 < head.size()) return false;
    const std::size_t control = static_cast<std::size_t>(std::count_if(head.begin(), head.end(), [](char c) {
        // Without the cast, bytes from 0x80 on (umlauts, for instance) would be negative where
        // char is signed and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x01 && byte != 0x03;
    }));
    // One NUL is enough, while other control characters need more than 5 percent: 50 in 1000 bytes
    // are still text, 51 are not.
    return head.find('\0') != std::string_view::npos || control * 20 > head.size();
}

}  // namespace

bool is_markup_but_no_statement(std::string_view head) {
    head = without_byte_order_mark(head);
    const std::size_t start = head.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || head[start] != '<') return false;
    // Looks a little way into the text, since an XML declaration or a comment can stand before the
    // html tag.
    const std::string lowered = util::to_lower(head.substr(start, 1024));
    if (begins_with(lowered, "<!doctype html") || begins_with(lowered, "<html") || util::contains(lowered, "<html")) return true;
    // A CAMT statement's root element is "Document" (with or without a namespace prefix).
    return head.find("Document") == std::string_view::npos && head.find("camt.05") == std::string_view::npos;
}

std::optional<std::string> not_a_bank_file_message(std::string_view head) {
    head = without_byte_order_mark(head);
    // The byte-order mark is already off here, so a file holding nothing else counts as empty.
    if (util::strip(head).empty()) return std::string("Die Datei ist leer.");
    if (begins_with(head, "%PDF")) {
        return std::string("Die Datei ist ein PDF-Dokument (etwa ein Kontoauszug zum Ausdrucken), keine Umsatzdatei.") + WHAT_IS_READ;
    }
    if (is_image(head)) return std::string("Die Datei ist ein Bild (etwa ein Foto oder Bildschirmfoto), keine Umsatzdatei.") + WHAT_IS_READ;
    // Old Office documents of all kinds share this signature, hence the "oder" in the message. It
    // gives its own advice, so WHAT_IS_READ is not added.
    if (begins_with(head, "\xD0\xCF\x11\xE0")) {
        return std::string("Die Datei ist eine Tabelle im alten Excel-Format (XLS) oder ein anderes Office-Dokument. Bitte in der Tabellenkalkulation "
                           "als XLSX oder CSV speichern und diese Datei importieren.");
    }
    // Workbooks and ZIP archives of statements begin with the same bytes, so this message is right
    // only once those have been ruled out.
    if (begins_with(head, "PK\x03\x04")) {
        return std::string("Die Datei ist ein gepacktes Archiv oder Office-Dokument, aber weder eine XLSX-Tabelle noch ein ZIP-Archiv mit "
                           "Kontoauszügen.") + WHAT_IS_READ;
    }
    if (begins_with(head, "{\\rtf")) return std::string("Die Datei ist ein Textdokument (RTF), keine Umsatzdatei.") + WHAT_IS_READ;
    if (is_markup_but_no_statement(head)) {
        const std::string lowered = util::to_lower(head.substr(0, 1024));
        if (util::contains(lowered, "<html") || util::contains(lowered, "<!doctype html")) {
            return std::string("Die Datei ist eine Webseite (HTML), keine Umsatzdatei; vielleicht wurde die Seite des Online-Bankings gespeichert "
                               "statt des Exports.") + WHAT_IS_READ;
        }
        return std::string("Die Datei ist ein XML-Dokument, aber kein Kontoauszug im CAMT-Format (ISO 20022).") + WHAT_IS_READ;
    }
    // Comes last because images and PDF files hold such bytes too and would otherwise get this
    // vaguer message.
    if (holds_binary_bytes(head)) return std::string("Die Datei ist keine Textdatei und in keinem bekannten Format.") + WHAT_IS_READ;
    return std::nullopt;
}

bool begins_as_zip_archive(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char start[4] = {};
    // A file that cannot be opened or has fewer than four bytes fails the read, and the comparison
    // is not reached.
    return in.read(start, sizeof start) && std::string_view(start, sizeof start) == "PK\x03\x04";
}

std::optional<std::string> not_a_bank_file_message(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;  // the reader names a file it cannot open
    std::string head(HEAD_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer ends the read early. Without the cut, the NULs left in the
    // buffer would make a short text look binary.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return not_a_bank_file_message(std::string_view(head));
}

}  // namespace zentavo::importing
