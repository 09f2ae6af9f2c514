#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <deque>
#include <utility>
#include <vector>

#include "util/errors.h"

namespace zentavo::util {

// A document the reader refuses to hold in memory (a tag of megabytes); the text says why.
class XmlError : public UserError {
public:
    using UserError::UserError;
};

// A small streaming XML reader for the regular documents inside office files. It reads its
// input in chunks, so a part of any size is walked with little memory. It never expands
// entities other than the five predefined ones and character references, and never loads a
// DTD: a document type declaration is skipped whole (internal subset included) and reported
// as its own event, so readers of formats that have none can refuse the document.
// Memory stays bounded whatever the input: a text (or CDATA section) keeps only its first
// `max_text_bytes`, the rest is read past; comments, processing instructions and the document
// type declaration are read past without being held; a tag longer than MAX_TAG_BYTES is refused
// with XmlError.
class XmlPull {
public:
    // Fills `buffer` with up to `size` bytes and returns how many; 0 at the end.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    enum class Event { start, end, text, doctype, eof };

    static constexpr std::size_t MAX_TEXT_BYTES = 1024 * 1024;
    static constexpr std::size_t MAX_TAG_BYTES = 1024 * 1024;

    explicit XmlPull(Source source, std::size_t max_text_bytes = MAX_TEXT_BYTES);

    Event next();

    // Of the current start or end tag: the local name (namespace prefix removed). Views stay
    // valid until the next call of next().
    std::string_view name() const { return name_; }
    bool self_closing() const { return self_closing_; }
    // Attribute by local name, decoded; empty when absent.
    std::string_view attribute(std::string_view local_name) const;
    // Of the current text event: the decoded text, cut at a character boundary when the
    // document's text was longer than the reader keeps (then `text_cut()`).
    const std::string& text() const { return text_; }
    bool text_cut() const { return text_cut_; }

private:
    bool fill();
    bool ensure(std::size_t count);
    void keep(const char* data, std::size_t size);
    void read_text();
    bool read_past(std::string_view end, bool keep_text);
    void decode_text();
    void parse_tag(std::string_view tag);
    bool skip_doctype();
    Event end_of_self_closing();
    bool read_declaration(std::string_view head, Event& event);

    Source source_;
    std::size_t max_text_bytes_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool at_end_ = false;
    std::string_view name_;
    std::string pending_name_;  // the name of a self-closing tag, for its end event
    bool self_closing_ = false;
    bool pending_end_ = false;
    std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // raw values
    mutable std::vector<std::string> decoded_;
    std::string text_;
    bool text_cut_ = false;
};

// Decodes the predefined entities and character references of XML text.
std::string xml_unescape(std::string_view text);

}  // namespace zentavo::util
