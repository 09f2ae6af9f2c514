#include "util/csv.h"

namespace zentavo::util {

CsvReader::CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

bool CsvReader::next(std::vector<std::string>& fields) {
    fields.clear();
    if (pos_ >= text_.size()) return false;

    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // the field began with a quote
    const std::size_t size = text_.size();
    while (pos_ < size) {
        const char c = text_[pos_];
        if (in_quotes) {
            if (c == '"') {
                if (pos_ + 1 < size && text_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                in_quotes = false;
                ++pos_;
                continue;
            }
            // Copy a run of ordinary characters at once.
            const std::size_t quote = text_.find('"', pos_);
            const std::size_t end = quote == std::string_view::npos ? size : quote;
            field.append(text_.data() + pos_, end - pos_);
            pos_ = end;
            continue;
        }
        if (c == delimiter_) {
            fields.push_back(std::move(field));
            field.clear();
            field_started = false;
            ++pos_;
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++pos_;
            if (c == '\r' && pos_ < size && text_[pos_] == '\n') ++pos_;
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
        while (end < size) {
            const char d = text_[end];
            if (d == delimiter_ || d == '\n' || d == '\r' || d == '"') break;
            ++end;
        }
        if (end < size && text_[end] == '"') ++end;  // a quote inside an unquoted field is an ordinary character
        field.append(text_.data() + pos_, end - pos_);
        pos_ = end;
    }
    if (!fields.empty() || !field.empty() || field_started) fields.push_back(std::move(field));
    return true;
}

std::vector<std::string> split_plain(std::string_view line, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(delimiter, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(line.substr(start));
            return pieces;
        }
        pieces.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
}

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
