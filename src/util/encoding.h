#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

// Character encodings of bank files: detection on a sample and conversion to UTF-8.
namespace zentavo::util {

// The detector's name for the sample's encoding, or "utf-8" when it is unsure or finds plain
// ASCII (which UTF-8 reads the same).
std::string detect_encoding(std::string_view sample);

// Bytes in `encoding` as UTF-8; bytes that do not decode are dropped. Throws
// std::invalid_argument for an encoding name the system does not know.
std::string decode_to_utf8(std::string_view bytes, const std::string& encoding);

// Every byte one character (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);

// Valid UTF-8 with the invalid sequences dropped.
std::string utf8_drop_invalid(std::string_view bytes);
std::string utf8_drop_invalid(std::string&& bytes);  // no copy when the text is valid already

// A whole text file as UTF-8, decoded from `encoding` (bytes that do not decode are dropped).
// Latin-1 is converted while reading, so the file's bytes are never held twice.
std::string read_text_file(const std::filesystem::path& file, const std::string& encoding);

// A file written as UTF-8 or as Latin-1: UTF-8 when it is valid UTF-8 throughout or starts
// with a byte-order mark, otherwise Latin-1. The whole file decides, because an export whose
// first kilobytes hold no umlaut can still be Latin-1 further down.
std::string read_utf8_or_latin1(const std::filesystem::path& file, bool* read_as_latin1 = nullptr);
// The same decision on bytes already read.
std::string decode_utf8_or_latin1(std::string bytes, bool* read_as_latin1 = nullptr);

// Whether `encoding` names UTF-8 or its subset ASCII ("utf-8", "UTF8", "utf-8-sig", "ascii", …).
bool is_utf8_name(std::string_view encoding);

// Whether the bytes are valid UTF-8 throughout.
bool valid_utf8(std::string_view text);
// Offset of the first byte that is no part of valid UTF-8; none when all are.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// A short text of a file that mixes nothing but may be either: the bytes when they are valid
// UTF-8, else read as Latin-1. For readers that decide line by line or value by value.
std::string utf8_or_latin1(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at `text[pos]`, or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// A text file line by line in UTF-8, read a piece at a time so that a file of any size is never
// held whole: the lines `split_lines` gives of `read_text_file`'s text ("\n", "\r\n" and "\r"
// end a line), from Latin-1 or from UTF-8 with invalid sequences dropped. `skip_bytes` leaves
// out the file's first bytes (a byte-order mark).
class TextFileLines {
public:
    TextFileLines(const std::filesystem::path& file, bool latin1, std::size_t skip_bytes = 0);

    // The next line, valid until the next call; false after the last.
    bool next(std::string_view& line);

private:
    // Decodes the next piece of the file onto the text not yet handed out; false at the end.
    bool read_piece();

    std::ifstream in_;
    bool latin1_;
    std::string text_;  // decoded; from pos_ on not yet handed out
    std::size_t pos_ = 0;
    std::string piece_;
    std::size_t cut_ = 0;  // bytes at the piece's end that start a UTF-8 sequence the next piece ends
    bool at_end_ = false;
    std::size_t file_bytes_ = 0;
    std::size_t read_bytes_ = 0;
};

}  // namespace zentavo::util
