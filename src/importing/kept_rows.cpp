/*
 * Packs rows as raw bytes into large string pieces and later unpacks them in the same order. Each
 * row is a kind byte followed by what that kind needs, with nothing between rows, so writing and
 * reading must agree field by field. Once the budget is exceeded all pieces go and later rows are
 * ignored, so complete() has to be asked before replay, which would otherwise hand on nothing.
 */
#include "importing/kept_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zentavo::importing {

namespace {

constexpr std::size_t PIECE_BYTES = 1 << 20;

enum class Kind : char { fresh, known, known_with_text };

static_assert(std::is_trivially_copyable_v<util::Date>);

template <class T>
void put(std::string& out, const T& value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void put_text(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Copied rather than cast, since a value may start at any byte; moves `at` past it.
template <class T>
T get(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
}

void get_text(const char*& at, std::string& text) {
    const auto size = get<std::uint32_t>(at);
    text.assign(at, size);
    at += size;
}

// The texts of a row, in the order they are packed.
template <class Row>
auto texts_of(Row& t) {
    // Packing and unpacking both take this list, so their order cannot drift apart; a text missing
    // here comes back empty.
    return std::array{&t.art,        &t.beschreibung, &t.konto,
                      &t.gegen_iban, &t.kategorie,    &t.kategorie2,
                      &t.kommentar,  &t.import_hash,  &t.referenzen.end_to_end_id,
                      &t.referenzen.mandatsreferenz,  &t.referenzen.glaeubiger_id};
}

}  // namespace

// A row never spans two pieces, and appending within the reserved capacity never moves the bytes.
// The budget is charged with whole pieces, not the bytes filled: the first small row already costs
// 1048576.
std::string& KeptRows::piece_for(std::size_t bytes) {
    if (pieces_.empty() || pieces_.back().size() + bytes > pieces_.back().capacity()) {
        const std::size_t size = std::max(PIECE_BYTES, bytes);
        used_ += size;
        pieces_.emplace_back().reserve(size);
    }
    return pieces_.back();
}

void KeptRows::give_up() {
    complete_ = false;
    pieces_ = {};
    used_ = 0;
}

void KeptRows::keep_new(const ParsedTransaction& t) {
    if (!complete_) return;
    std::size_t bytes = 1 + sizeof(util::Date) + 2 * sizeof(double) + 1;
    for (const std::string* text : texts_of(t)) bytes += sizeof(std::uint32_t) + text->size();
    std::string& out = piece_for(bytes);
    // give_up destroys the piece `out` refers to, so nothing may be written after it.
    if (used_ > budget_) return give_up();
    out += static_cast<char>(Kind::fresh);
    put(out, t.datum);
    put(out, t.soll);
    put(out, t.haben);
    out += static_cast<char>(t.umbuchung ? 1 : 0);
    for (const std::string* text : texts_of(t)) put_text(out, *text);
}

void KeptRows::keep_known(const std::string* detail_text) {
    if (!complete_) return;
    // A 20-byte text takes 1 + 4 + 20 = 25 bytes, a row without text just 1.
    std::string& out = piece_for(1 + (detail_text != nullptr ? sizeof(std::uint32_t) + detail_text->size() : 0));
    if (used_ > budget_) return give_up();
    out += static_cast<char>(detail_text != nullptr ? Kind::known_with_text : Kind::known);
    if (detail_text != nullptr) put_text(out, *detail_text);
}

void KeptRows::replay(const std::function<void(ParsedTransaction&&)>& new_row, const std::function<void(const std::string*)>& known_row) {
    std::string text;
    for (std::string& piece : pieces_) {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at < end) {
            const auto kind = static_cast<Kind>(*at++);
            if (kind == Kind::known) {
                known_row(nullptr);
            } else if (kind == Kind::known_with_text) {
                get_text(at, text);
                // The buffer is reused for the next row, so the pointer holds only during the
                // call.
                known_row(&text);
            } else {
                ParsedTransaction t;
                t.datum = get<util::Date>(at);
                t.soll = get<double>(at);
                t.haben = get<double>(at);
                t.umbuchung = *at++ != 0;
                for (std::string* field : texts_of(t)) get_text(at, *field);
                new_row(std::move(t));
            }
        }
        std::string().swap(piece);  // handed on: its memory goes back at once
    }
    pieces_.clear();
    used_ = 0;
}

}  // namespace zentavo::importing
