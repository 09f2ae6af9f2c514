/*
 * Reads and writes delimited text held in memory and guesses its delimiter. CsvReader keeps a
 * position in the text and moves it one record further with each call, while csv_field and
 * append_csv_record produce the quoted form it understands. sniff_delimiter looks at the
 * neighbours of quoted fields first and falls back to counts per line, for which it uses
 * split_lines. The length limit bounds how far a record is read, so a stray opening quote cannot
 * swallow a whole large file.
 */
#include "util/csv.h"

#include <fmt/format.h>

#include <algorithm>

namespace zentavo::util {

std::string record_too_long_message(std::size_t limit) {
    // The largest unit that divides the limit evenly is shown: 1048576 gives "1 MB", 2048 gives "2
    // KB", 1536 gives "1536 Bytes".
    const std::string size = limit % (1024 * 1024) == 0 ? fmt::format("{} MB", limit / (1024 * 1024))
                             : limit % 1024 == 0        ? fmt::format("{} KB", limit / 1024)
                                                        : fmt::format("{} Bytes", limit);
    return "Die Datei enthält eine Zeile mit mehr als " + size + " – keine Bankdatei?";
}

// Only a view of the text is kept, so the text must outlive the reader.
CsvReader::CsvReader(std::string_view text, char delimiter, std::size_t max_record_bytes)
    : text_(text), delimiter_(delimiter), max_record_bytes_(max_record_bytes) {}

bool CsvReader::next(std::vector<std::string>& fields) {
    fields.clear();
    if (pos_ >= text_.size()) return false;
    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // the field began with a quote
    // The record is read no further than one byte past the limit: reaching that byte means it
    // is too long.
    const std::size_t start = pos_;
    // Comparing the remaining length avoids an overflow of pos_ + limit for a very large limit.
    // With a limit of 10 and 100 bytes left, size lies 11 bytes on: a record of 10 bytes still has
    // its line end in view, and one of 11 runs into the end and is refused.
    const std::size_t size = text_.size() - pos_ > max_record_bytes_ ? pos_ + max_record_bytes_ + 1 : text_.size();
    while (pos_ < size) {
        const char c = text_[pos_];
        if (in_quotes) {
            if (c == '"') {
                if (pos_ + 1 < size && text_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                // The closing quote ends only the quoting, not the field: text up to the next
                // separator is still appended, so "ab"c reads as abc.
                in_quotes = false;
                ++pos_;
                continue;
            }
            // Copy a run of ordinary characters at once.
            const std::size_t quote = text_.substr(0, size).find('"', pos_);
            const std::size_t end = quote == std::string_view::npos ? size : quote;
            field.append(text_.data() + pos_, end - pos_);
            pos_ = end;
            continue;
        }
        if (c == delimiter_) {
            fields.push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field uses it.
            field.clear();
            field_started = false;
            ++pos_;
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++pos_;
            if (c == '\r' && pos_ < size && text_[pos_] == '\n') ++pos_;
            // A blank line adds nothing and so gives an empty record. After "a;" the fields are
            // not empty, so the empty last field is kept, and a line of just "" counts as one
            // empty field through field_started.
            if (!fields.empty() || !field.empty() || field_started) fields.push_back(std::move(field));
            return true;
        }
        if (c == '"' && field.empty() && !field_started) {
            in_quotes = true;
            field_started = true;
            ++pos_;
            continue;
        }
        // Copy the run of ordinary characters up to the next separator, quote or line end.
        std::size_t end = pos_ + 1;
        // The run starts behind c, which has been checked already, so each pass moves on by at
        // least one byte. In ab"c;d the first run takes ab" and the next one takes c, stopping at
        // the separator.
        while (end < size) {
            const char d = text_[end];
            if (d == delimiter_ || d == '\n' || d == '\r' || d == '"') break;
            ++end;
        }
        if (end < size && text_[end] == '"') ++end;  // a quote inside an unquoted field is an ordinary character
        field.append(text_.data() + pos_, end - pos_);
        pos_ = end;
    }
    // Reached only without a line end: either the text is over or the limit was hit. A last record
    // without a line break is still returned, and an unclosed quote takes the rest of the text as
    // its field.
    if (pos_ - start > max_record_bytes_) throw CsvRecordTooLong(max_record_bytes_);
    if (!fields.empty() || !field.empty() || field_started) fields.push_back(std::move(field));
    return true;
}

bool has_line_longer_than(std::string_view text, std::size_t limit) {
    std::size_t start = 0;
    // start never passes the end of the text, so the subtraction cannot wrap. With a limit of 3,
    // "abc\nd" passes: the window "abc\n" holds a line end, and the one byte left is within the
    // limit.
    while (text.size() - start > limit) {
        // The next line end within limit + 1 bytes; none there means a longer line.
        const std::string_view window = text.substr(start, limit + 1);
        const std::size_t end = window.find_first_of("\r\n");
        if (end == std::string_view::npos) return true;
        start += end + 1;
    }
    return false;
}

std::string csv_field(std::string_view text, char delimiter) {
    const char specials[] = {delimiter, '"', '\r', '\n'};
    // The delimiter is part of the set, so the same text may need quotes in one format and none in
    // another. With quotes, a"b becomes "a""b".
    if (text.find_first_of(std::string_view(specials, sizeof specials)) == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

void append_csv_record(std::string& out, const std::vector<std::string>& fields, char delimiter) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += delimiter;
        out += csv_field(fields[i], delimiter);
    }
    out += "\r\n";
}

std::vector<std::string> split_plain(std::string_view line, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(delimiter, start);
        // There is one more piece than there are delimiters: "a;;b" gives "a", "" and "b", and an
        // empty line gives one empty piece.
        if (end == std::string_view::npos) {
            pieces.emplace_back(line.substr(start));
            return pieces;
        }
        pieces.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// The lines are views into the text and are valid only as long as it is. Blank lines are kept, but
// a line end at the very end adds no further line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace zentavo::util

namespace zentavo::util {

namespace {

// How often each candidate stands right before an opening or right after a closing quote.
std::optional<char> delimiter_by_quotes(std::string_view sample, std::string_view candidates) {
    std::vector<std::size_t> counts(candidates.size(), 0);
    const auto tally = [&](char c) {
        const std::size_t at = candidates.find(c);
        if (at != std::string_view::npos) ++counts[at];
    };
    std::size_t pos = 0;
    while (pos < sample.size()) {
        const std::size_t open = sample.find('"', pos);
        if (open == std::string_view::npos) break;
        std::size_t close = open + 1;
        while (close < sample.size()) {
            // A doubled quote is content, so the search for the closing quote steps over both
            // characters.
            if (sample[close] == '"' && close + 1 < sample.size() && sample[close + 1] == '"') {
                close += 2;
                continue;
            }
            if (sample[close] == '"') break;
            ++close;
        }
        // A quote still open when the sample ends is not counted; the sample may stop in the
        // middle of a field.
        if (close >= sample.size()) break;
        // A separator between two quoted fields counts twice, once after the first and once before
        // the second.
        if (open > 0) tally(sample[open - 1]);
        if (close + 1 < sample.size()) tally(sample[close + 1]);
        pos = close + 1;
    }
    std::optional<char> best;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Strictly greater keeps the earlier candidate on a tie and gives no answer when no
        // candidate touches a quote.
        if (counts[i] > best_count) best = candidates[i], best_count = counts[i];
    }
    return best;
}

// The candidate whose count per line is the same (and not zero) on at least 90 % of the lines.
std::optional<char> delimiter_by_frequency(std::string_view sample, std::string_view candidates) {
    std::vector<std::string_view> lines;
    for (const std::string_view line : split_lines(sample)) {
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.empty()) return std::nullopt;
    for (const char candidate : candidates) {
        std::vector<std::size_t> per_line;
        for (const std::string_view line : lines) per_line.push_back(static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate)));
        std::size_t mode = 0;
        std::size_t mode_lines = 0;
        // Finds the count shared by the most lines; on a tie the count met first stays.
        for (const std::size_t count : per_line) {
            const auto lines_with = static_cast<std::size_t>(std::count(per_line.begin(), per_line.end(), count));
            if (lines_with > mode_lines) mode = count, mode_lines = lines_with;
        }
        if (mode > 0 && mode_lines * 10 >= lines.size() * 9) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<char> sniff_delimiter(std::string_view sample, std::string_view candidates) {
    // The count per line also includes separators inside quoted fields, so it is asked only when
    // no candidate stands next to a quoted field.
    if (const auto quoted = delimiter_by_quotes(sample, candidates)) return quoted;
    return delimiter_by_frequency(sample, candidates);
}

}  // namespace zentavo::util
