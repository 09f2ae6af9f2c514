#include "util/xml_pull.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "util/text.h"

namespace zentavo::util {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string_view local(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first character from `start` that ends a quoted attribute value (`quote`) or, outside
// quotes, that ends the tag or opens a quote; nullptr when there is none.
const char* next_tag_stop(const char* start, std::size_t available, char quote) {
    if (quote != 0) return static_cast<const char*>(std::memchr(start, quote, available));
    for (const char* p = start; p < start + available; ++p) {
        if (*p == '>' || *p == '"' || *p == '\'') return p;
    }
    return nullptr;
}

[[noreturn]] void refuse_long_tag() {
    throw XmlError(fmt::format("XML-Dokument abgelehnt: ein Element ist länger als {} KB", XmlPull::MAX_TAG_BYTES / 1024));
}

// The local name of an end tag ("/name " without the brackets).
std::string_view closing_name(std::string_view tag) {
    std::string_view closing = tag.substr(1);
    while (!closing.empty() && is_space(closing.back())) closing.remove_suffix(1);
    return local(closing);
}

}  // namespace

std::string xml_unescape(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t semicolon = text.find(';', i);
        if (semicolon == std::string_view::npos || semicolon - i > 12) {
            out += text[i];
            continue;
        }
        const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            std::uint32_t code = 0;
            bool ok = true;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            for (std::size_t k = hex ? 2 : 1; k < entity.size() && ok; ++k) {
                const char c = entity[k];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                ok = digit >= 0 && code <= 0x10FFFF;
                if (ok) code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            if (!ok) {
                out += text[i];
                continue;
            }
            append_utf8(out, code);
        } else {
            out += text[i];
            continue;
        }
        i = semicolon;
    }
    return out;
}

XmlPull::XmlPull(Source source, std::size_t max_text_bytes) : source_(std::move(source)), max_text_bytes_(max_text_bytes) {}

bool XmlPull::fill() {
    if (at_end_) return false;
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + CHUNK);
    const std::size_t got = source_(buffer_.data() + old, CHUNK);
    buffer_.resize(old + got);
    if (got == 0) at_end_ = true;
    return got > 0;
}

bool XmlPull::ensure(std::size_t count) {
    while (buffer_.size() - pos_ < count) {
        if (!fill()) return false;
    }
    return true;
}

// Appends to the current text what still fits below the limit, up to a character boundary.
void XmlPull::keep(const char* data, std::size_t size) {
    if (text_cut_) return;
    const std::size_t room = max_text_bytes_ - std::min(max_text_bytes_, text_.size());
    if (size <= room) {
        text_.append(data, size);
        return;
    }
    text_cut_ = true;
    text_.append(data, room);
    text_ += data[room];  // the first byte left out tells whether the cut parts a character
    text_.resize(utf8_prefix_bytes(text_, text_.size() - 1));
}

// The character data at pos_ up to the next "<" (left in place), read piece by piece so that
// the buffer never holds more of it than a chunk.
void XmlPull::read_text() {
    text_.clear();
    text_cut_ = false;
    for (;;) {
        const char* start = buffer_.data() + pos_;
        const std::size_t available = buffer_.size() - pos_;
        const auto* lt = static_cast<const char*>(std::memchr(start, '<', available));
        const std::size_t run = lt == nullptr ? available : static_cast<std::size_t>(lt - start);
        keep(start, run);
        pos_ += run;
        if (lt != nullptr || !fill()) break;
    }
    decode_text();
}

// Reads past the next `end` (kept in the text before it when `keep_text`); false when the
// input ends first.
bool XmlPull::read_past(std::string_view end, bool keep_text) {
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(pos_);
        const std::size_t found = rest.find(end);
        if (found != std::string_view::npos) {
            if (keep_text) keep(rest.data(), found);
            pos_ += found + end.size();
            return true;
        }
        // The last bytes may be the beginning of `end`: they wait for the next piece.
        const std::size_t passed = rest.size() >= end.size() ? rest.size() - end.size() + 1 : 0;
        if (keep_text) keep(rest.data(), passed);
        pos_ += passed;
        if (!fill()) return false;
    }
}

// Decodes the entities of the text read; one cut off by the limit is left out.
void XmlPull::decode_text() {
    if (text_cut_) {
        // A text cut short ends with no half of an entity.
        const std::size_t amp = text_.rfind('&');
        if (amp != std::string::npos && text_.size() - amp <= 12 && text_.find(';', amp) == std::string::npos) text_.resize(amp);
    }
    if (text_.find('&') != std::string::npos) text_ = xml_unescape(text_);
}

// Reads past the document type declaration at pos_ up to its closing ">"; false when the
// input ends first. Quoted literals and the bracketed internal subset are passed over.
bool XmlPull::skip_doctype() {
    pos_ += 9;
    char quote = 0;
    int brackets = 0;
    for (;;) {
        if (!ensure(1)) return false;
        const char c = buffer_[pos_++];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == '>' && brackets == 0) {
            return true;
        }
    }
}

void XmlPull::parse_tag(std::string_view tag) {
    // tag is the inside of "<...>" without the brackets.
    attributes_.clear();
    self_closing_ = !tag.empty() && tag.back() == '/';
    if (self_closing_) tag.remove_suffix(1);
    std::size_t i = 0;
    while (i < tag.size() && !is_space(tag[i])) ++i;
    name_ = local(tag.substr(0, i));
    while (i < tag.size()) {
        while (i < tag.size() && is_space(tag[i])) ++i;
        const std::size_t name_start = i;
        while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) ++i;
        const std::string_view attr_name = tag.substr(name_start, i - name_start);
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '=')) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) break;
        const char quote = tag[i++];
        const std::size_t value_start = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        attributes_.emplace_back(local(attr_name), tag.substr(value_start, i - value_start));
        ++i;
    }
}

std::string_view XmlPull::attribute(std::string_view local_name) const {
    for (const auto& [key, value] : attributes_) {
        if (key != local_name) continue;
        if (value.find('&') == std::string_view::npos) return value;
        decoded_.push_back(xml_unescape(value));
        return decoded_.back();
    }
    return {};
}

// The end event that follows a self-closing tag's start.
XmlPull::Event XmlPull::end_of_self_closing() {
    pending_end_ = false;
    self_closing_ = false;
    attributes_.clear();
    name_ = pending_name_;
    return Event::end;
}

// Markup at pos_ that starts with "<?" or "<!". Processing instructions, comments and other
// declarations are read past (false: look further); CDATA gives a text event and the document
// type declaration its own (true). An input that ends inside gives eof (true).
bool XmlPull::read_declaration(std::string_view head, Event& event) {
    event = Event::eof;
    if (head.substr(0, 2) == "<?") {
        pos_ += 2;
        return !read_past("?>", false);
    }
    if (head.substr(0, 4) == "<!--") {
        pos_ += 4;
        return !read_past("-->", false);
    }
    if (head == "<![CDATA[") {
        pos_ += 9;
        text_.clear();
        text_cut_ = false;
        if (read_past("]]>", true)) event = Event::text;
        return true;
    }
    if (head == "<!DOCTYPE") {
        // The internal subset in brackets may hold ">" of its own declarations.
        if (skip_doctype()) event = Event::doctype;
        return true;
    }
    pos_ += 2;
    return !read_past(">", false);
}

XmlPull::Event XmlPull::next() {
    decoded_.clear();
    if (pending_end_) return end_of_self_closing();
    for (;;) {
        if (!ensure(1)) return Event::eof;
        if (buffer_[pos_] != '<') {
            read_text();
            return Event::text;
        }
        ensure(9);
        const std::string_view head = std::string_view(buffer_).substr(pos_, 9);
        if (head.substr(0, 2) == "<?" || head.substr(0, 2) == "<!") {
            Event event;
            if (read_declaration(head, event)) return event;
            continue;
        }
        // A tag: find its ">" outside attribute quotes. This is the reader's hot path, so it
        // stays in one piece here.
        std::size_t i = 1;
        char quote = 0;
        for (;;) {
            // A tag is held whole while it is read: one beyond any real document's is refused.
            if (i > MAX_TAG_BYTES) refuse_long_tag();
            if (!ensure(i + 1)) return Event::eof;
            const char* start = buffer_.data() + pos_ + i;
            const std::size_t available = buffer_.size() - pos_ - i;
            const char* hit = next_tag_stop(start, available, quote);
            if (hit == nullptr) {
                i += available;
                continue;
            }
            i += static_cast<std::size_t>(hit - start);
            const char c = *hit;
            if (quote != 0) {
                quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else {
                break;
            }
            ++i;
        }
        const std::string_view tag = std::string_view(buffer_).substr(pos_ + 1, i - 1);
        pos_ += i + 1;
        if (!tag.empty() && tag[0] == '/') {
            name_ = closing_name(tag);
            attributes_.clear();
            self_closing_ = false;
            return Event::end;
        }
        parse_tag(tag);
        if (self_closing_) {
            pending_end_ = true;
            pending_name_ = std::string(name_);
        }
        return Event::start;
    }
}

}  // namespace zentavo::util
