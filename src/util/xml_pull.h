#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <deque>
#include <utility>
#include <vector>

namespace zentavo::util {

// A small streaming XML reader for the regular documents inside office files. It reads its
// input in chunks, so a part of any size is walked with little memory. It never expands
// entities other than the five predefined ones and character references, and never loads a
// DTD: a document type declaration is skipped whole (internal subset included) and reported
// as its own event, so readers of formats that have none can refuse the document.
class XmlPull {
public:
    // Fills `buffer` with up to `size` bytes and returns how many; 0 at the end.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    enum class Event { start, end, text, doctype, eof };

    explicit XmlPull(Source source);

    Event next();

    // Of the current start or end tag: the local name (namespace prefix removed). Views stay
    // valid until the next call of next().
    std::string_view name() const { return name_; }
    bool self_closing() const { return self_closing_; }
    // Attribute by local name, decoded; empty when absent.
    std::string_view attribute(std::string_view local_name) const;
    // Of the current text event: the decoded text.
    const std::string& text() const { return text_; }

private:
    bool fill();
    bool ensure(std::size_t count);
    std::size_t find(std::string_view pattern, std::size_t from);
    void parse_tag(std::string_view tag);
    std::size_t skip_doctype();

    Source source_;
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
};

// Decodes the predefined entities and character references of XML text.
std::string xml_unescape(std::string_view text);

}  // namespace zentavo::util
