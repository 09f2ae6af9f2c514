/*
 * Turns text of uncertain encoding into UTF-8, either whole or line by line. utf8_sequence_length
 * is the shared base: detection, validation and the dropping of invalid bytes walk the text with
 * it, so they agree on what counts as valid. Whole-text decoding takes one of three routes: UTF-8
 * is filtered, Latin-1 is widened by bit operations, and other names go to iconv. TextFileLines
 * does the filtering or widening in pieces, with next pulling from read_piece whenever its buffer
 * holds no complete line.
 */
#include "util/encoding.h"
#include "util/files.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace zentavo::util {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool is_utf8_name(std::string_view name) {
    const std::string key = lower(std::string(name));
    return key == "utf-8" || key == "utf8" || key == "ascii" || key == "us-ascii" || key == "utf-8-sig";
}

namespace {
// Valid UTF-8 throughout (a sequence cut off at the end of the sample is allowed): other
// encodings with letters beyond ASCII are practically never valid UTF-8 by chance.
bool looks_like_utf8(std::string_view sample) {
    std::size_t pos = 0;
    while (pos < sample.size()) {
        const std::size_t length = utf8_sequence_length(sample, pos);
        // An invalid spot still passes when it may be a character cut by the sample's end: fewer
        // than four bytes are left and the first has the form of a lead byte. A sample ending in
        // E2 82 passes, while a bad sequence further forward fails.
        if (length == 0) return sample.size() - pos < 4 && static_cast<unsigned char>(sample[pos]) >= 0xC0;
        pos += length;
    }
    return true;
}
}  // namespace

std::string detect_encoding(std::string_view sample) {
    if (looks_like_utf8(sample)) return "utf-8";
    // uchardet_t is itself a pointer type, hence remove_pointer_t. Ownership here frees the
    // detector on each of the early returns below.
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector) return "utf-8";
    if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return "utf-8";
    // Has to come before the charset is asked for: it tells the detector that no more data
    // follows, so that it settles on a result.
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    // This detector answers only when it is confident; an empty name means "not sure".
    if (name == nullptr || *name == '\0') return "utf-8";
    std::string result = lower(name);
    if (is_utf8_name(result)) return "utf-8";
    return result;
}

// Requires pos < text.size(), since the lead byte is read unchecked. The lead byte gives the
// length and the top bits, and each continuation byte adds six more: for C3 BC, 0x03 shifted by
// six and joined with 0x3C is 0xFC, "ü".
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid too, so a caller that works in
    // pieces must hold such bytes back first, as read_piece does.
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::string utf8_drop_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Fast path over runs of ASCII.
        std::size_t run = pos;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + pos, run - pos);
        pos = run;
        if (pos >= bytes.size()) break;
        const std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) {
            // Skips one byte rather than the length the lead byte announced, so valid text right
            // after a broken lead survives: C3 41 loses C3 and keeps "A".
            ++pos;
        } else {
            out.append(bytes.data() + pos, length);
            pos += length;
        }
    }
    return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
        if (pos >= text.size()) break;
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) return pos;
        pos += length;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

namespace {
// Appends the UTF-8 form of Latin-1 bytes.
void append_latin1(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // Code points 0x80 to 0xFF take exactly two bytes: 0xFC becomes 0xC0 | 3 = C3 and 0x80
            // | 0x3C = BC.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}
}  // namespace

std::string utf8_drop_invalid(std::string&& bytes) {
    // Validating first lets the common case hand its buffer on; only text with invalid bytes pays
    // for a second one.
    if (valid_utf8(bytes)) return std::move(bytes);
    return utf8_drop_invalid(std::string_view(bytes));
}

std::string read_text_file(const std::filesystem::path& file, const std::string& encoding) {
    const std::string key = lower(encoding);
    // Other encodings are read whole before they are decoded; the Latin-1 names take the chunked
    // path below, which works because each byte converts without its neighbours.
    if (key != "iso-8859-1" && key != "latin-1" && key != "latin1") {
        std::string bytes = read_file(file);
        if (is_utf8_name(key)) return utf8_drop_invalid(std::move(bytes));
        return decode_to_utf8(bytes, encoding);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Datei kann nicht gelesen werden: " + file.string());
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::string out;
    // Latin-1 letters beyond ASCII grow to two bytes, so a sixteenth is added as room: 1,600,000
    // bytes reserve 1,700,000. It is only an estimate; the string still grows when more is needed
    // or the size is unknown.
    out.reserve(ec ? 0 : static_cast<std::size_t>(size + size / 16));
    std::string chunk(1 << 20, '\0');
    // The last read usually falls short and puts the stream into a failed state, though it
    // delivered bytes; gcount keeps that remainder from being lost.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        append_latin1(out, std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    return out;
}

std::string read_utf8_or_latin1(const std::filesystem::path& file, bool* read_as_latin1) {
    return decode_utf8_or_latin1(read_file(file), read_as_latin1);
}

std::string decode_utf8_or_latin1(std::string bytes, bool* read_as_latin1) {
    // A byte-order mark settles on UTF-8 even if invalid bytes follow, which are then dropped
    // instead of turning the whole text into Latin-1. The mark itself is valid UTF-8 and stays in
    // the result.
    const bool latin1 = bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 && !valid_utf8(bytes);
    if (read_as_latin1 != nullptr) *read_as_latin1 = latin1;
    return latin1 ? latin1_to_utf8(bytes) : utf8_drop_invalid(std::move(bytes));
}

std::string latin1_to_utf8(std::string_view bytes) {
    // Counting the bytes that double gives the exact output size, which the unchecked writes
    // through target depend on: "Müller" in Latin-1 has six bytes, one of them high, and needs
    // seven.
    const auto high = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    std::string out(bytes.size() + high, '\0');
    char* target = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *target++ = c;
        } else {
            *target++ = static_cast<char>(0xC0 | (b >> 6));
            *target++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string decode_to_utf8(std::string_view bytes, const std::string& encoding) {
    const std::string key = lower(encoding);
    if (is_utf8_name(key)) return utf8_drop_invalid(bytes);
    if (key == "iso-8859-1" || key == "latin-1" || key == "latin1") return latin1_to_utf8(bytes);

    iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    // iconv_open reports failure as -1 cast to the handle type, not as a null pointer.
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::invalid_argument("Unbekannte Zeichenkodierung: " + encoding);
    std::string out;
    out.resize(bytes.size() * 4 + 16);
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    // iconv advances both pointers and lowers both counts itself, so after an error the next round
    // resumes exactly at the byte that stopped it.
    while (in_left > 0) {
        if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) break;
        // EILSEQ is an invalid sequence, EINVAL one that is incomplete at the end of the input.
        // Both give up one byte and retry, so the loop still reaches the end.
        if (errno == EILSEQ || errno == EINVAL) {
            ++in_ptr;  // a byte that does not decode is dropped
            --in_left;
        } else if (errno == E2BIG) {
            // Worked out before the resize, which may move the buffer and leave out_ptr dangling;
            // the pointer is then rebuilt from this offset.
            const std::size_t used = out.size() - out_left;
            out.resize(out.size() * 2);
            out_ptr = out.data() + used;
            out_left = out.size() - used;
        } else {
            break;
        }
    }
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

std::string utf8_or_latin1(std::string_view bytes) {
    // Unlike decode_utf8_or_latin1, a byte-order mark has no say here: one invalid byte makes the
    // whole value Latin-1.
    if (valid_utf8(bytes)) return std::string(bytes);
    return latin1_to_utf8(bytes);
}

namespace {

constexpr std::size_t LINE_PIECE_BYTES = 1 << 20;

// Bytes at the end of `bytes` that begin a multi-byte sequence running past it: they wait for
// the next piece, so a character cut between two pieces is neither dropped nor split.
std::size_t cut_sequence(std::string_view bytes) {
    // Three bytes are enough, as an unfinished sequence holds at most three of its four. At an end
    // of E2 82 the lead is found at back = 2 and announces 3, so 2 bytes wait; C3 BC is complete
    // and gives 0.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

TextFileLines::TextFileLines(const std::filesystem::path& file, bool latin1, std::size_t skip_bytes)
    : in_(file, std::ios::binary), latin1_(latin1) {
    if (!in_) throw std::system_error(errno, std::generic_category(), "Datei kann nicht gelesen werden: " + file.string());
    if (skip_bytes > 0) in_.seekg(static_cast<std::streamoff>(skip_bytes));
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    // Serves only to size the reservation in read_piece, so an unknown size is no error.
    file_bytes_ = ec ? 0 : static_cast<std::size_t>(bytes);
}

// Moves the unread text to the front of text_, which is why a line from next is valid only until
// the following call. True does not promise new text: the call that discovers the end may add
// nothing.
bool TextFileLines::read_piece() {
    if (at_end_) return false;
    // What was handed out goes; the bytes of a cut sequence move to the front of the piece.
    text_.erase(0, pos_);
    pos_ = 0;
    piece_.erase(0, piece_.size() - cut_);
    const std::size_t kept = piece_.size();
    piece_.resize(kept + LINE_PIECE_BYTES);
    in_.read(piece_.data() + kept, static_cast<std::streamsize>(LINE_PIECE_BYTES));
    piece_.resize(kept + static_cast<std::size_t>(in_.gcount()));
    // A file that ends exactly with a full piece does not show its end yet; the next call then
    // reads 0 bytes and sets this.
    at_end_ = in_.gcount() == 0 || in_.eof();
    read_bytes_ += static_cast<std::size_t>(in_.gcount());
    // A line longer than a piece: room for the rest of the file at once, so that the text never
    // moves to a larger buffer again (holding it twice meanwhile). The system provides memory
    // only where text is written.
    const std::size_t incoming = latin1_ ? 2 * piece_.size() : piece_.size();
    if (text_.size() > LINE_PIECE_BYTES && text_.size() + incoming > text_.capacity()) {
        const std::size_t rest = file_bytes_ > read_bytes_ ? file_bytes_ - read_bytes_ : 0;
        text_.reserve(text_.size() + incoming + (latin1_ ? 2 * rest : rest));
    }
    if (latin1_) {
        append_latin1(text_, piece_);
        cut_ = 0;
        return true;
    }
    // At the end of the file nothing can complete a cut sequence, so it is passed on and dropped
    // as invalid.
    cut_ = at_end_ ? 0 : cut_sequence(piece_);
    text_ += utf8_drop_invalid(std::string_view(piece_).substr(0, piece_.size() - cut_));
    return true;
}

bool TextFileLines::next(std::string_view& line) {
    for (;;) {
        // Starts again from pos_ after each read_piece, because that call has shifted the text and
        // reset pos_ to 0.
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
        // A "\r" at the end of what was read may be the first half of "\r\n".
        if (end < text_.size() && (text_[end] == '\n' || end + 1 < text_.size() || at_end_)) {
            line = std::string_view(text_).substr(pos_, end - pos_);
            pos_ = end + 1;
            // Takes "\r\n" as one line end: in "a\r\nb" the line is "a" and pos_ goes from 2 to 3,
            // so no empty line appears between.
            if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            return true;
        }
        if (!read_piece()) {
            // A last line without a line end is still handed out; text that ended with one leaves
            // nothing here, so no extra empty line follows.
            if (pos_ >= text_.size()) return false;
            line = std::string_view(text_).substr(pos_);
            pos_ = text_.size();
            return true;
        }
    }
}

}  // namespace zentavo::util
