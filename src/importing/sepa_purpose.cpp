/*
 * Takes a booking's purpose text apart at the identifiers banks write into it. The text is first
 * scanned for markers, each holding where an identifier starts, where its value begins and which
 * field it fills; a value then runs to the start of the next marker. Short forms ending in "+" are
 * looked for first, and the long forms count just when no short one is found. The values are
 * sorted into a SepaPurpose, and the free text around them is joined to the purpose. This relies
 * on markers being in text order and not overlapping.
 */
#include "importing/sepa_purpose.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "util/text.h"

namespace zentavo::importing {

namespace {

// Values of kref, debt and other are recognised and then dropped. They need a marker all the same,
// because it ends the value before them.
enum class Field { eref, kref, mref, cred, debt, svwz, abwa, abwe, iban, other };

struct Identifier {
    std::string_view letters;
    Field field;
};

// The entries marked other keep foreign text out of their neighbours: without "BIC", the text
// "IBAN+DE12 BIC+XYZ" would give the IBAN "DE12BIC+XYZ".
constexpr std::array<Identifier, 15> SHORT_FORMS{{{"EREF", Field::eref}, {"KREF", Field::kref}, {"MREF", Field::mref},
                                                 {"CRED", Field::cred}, {"DEBT", Field::debt}, {"SVWZ", Field::svwz},
                                                 {"ABWA", Field::abwa}, {"ABWE", Field::abwe}, {"COAM", Field::other},
                                                 {"OAMT", Field::other}, {"PURP", Field::other}, {"IBAN", Field::iban},
                                                 {"BIC", Field::other}, {"RTRN", Field::other}, {"SQTP", Field::other}}};

// The long forms of exports that spell the identifiers out. Their values are single words; what
// follows the word is free text again.
constexpr std::array<Identifier, 13> LONG_FORMS{{{"End-to-End-Ref.:", Field::eref},
                                                {"End-To-End-Ref.:", Field::eref},
                                                {"Ende-zu-Ende-Ref.:", Field::eref},
                                                {"Kundenreferenz:", Field::kref},
                                                {"Mandatsreferenz:", Field::mref},
                                                {"Mandatsref:", Field::mref},
                                                {"Gläubiger-ID:", Field::cred},
                                                {"Glaeubiger-ID:", Field::cred},
                                                {"Gläubiger ID:", Field::cred},
                                                {"Abweichender Auftraggeber:", Field::abwa},
                                                {"Abw. Auftraggeber:", Field::abwa},
                                                {"Abweichender Empfänger:", Field::abwe},
                                                {"Abw. Empfänger:", Field::abwe}}};

// For "SVWZ+Miete" start is 0 and end is 5, just past the plus sign.
struct Marker {
    std::size_t start = 0;  // first character of the identifier
    std::size_t end = 0;    // first character of its value
    Field field = Field::other;
};

// Identifier letters ending right before `plus`; exports that wrap lines at a fixed width put a
// space into them now and then ("AB WA+"), which is allowed once.
std::optional<Marker> short_form_before(std::string_view text, std::size_t plus) {
    for (const Identifier& id : SHORT_FORMS) {
        const std::size_t length = id.letters.size();
        // The match looks backwards from the plus sign and asks for no word boundary, so an
        // identifier glued to the text before it is found too. The length test keeps the
        // subtraction from wrapping below zero.
        if (plus >= length && text.substr(plus - length, length) == id.letters) return Marker{plus - length, plus + 1, id.field};
        if (plus < length + 1) continue;
        // One character more than the identifier is taken to make room for the space. In "AB WA+"
        // the plus is at 5, the piece is "AB WA", and joined without its space it gives "ABWA"
        // with start 0 and end 6.
        const std::string_view wrapped = text.substr(plus - length - 1, length + 1);
        const std::size_t space = wrapped.find(' ');
        // A space in front is no wrap, and a second space is one too many. A space right before
        // the plus sign, as in "ABWA +", does pass.
        if (space == std::string_view::npos || space == 0 || wrapped.find(' ', space + 1) != std::string_view::npos) continue;
        std::string joined(wrapped.substr(0, space));
        joined.append(wrapped.substr(space + 1));
        if (joined == id.letters) return Marker{plus - length - 1, plus + 1, id.field};
    }
    return std::nullopt;
}

std::vector<Marker> short_form_markers(std::string_view text) {
    std::vector<Marker> markers;
    // Walking from plus to plus yields the markers in text order without sorting. A plus sign with
    // no identifier before it, as in "A+B", stays ordinary text.
    for (std::size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', plus + 1)) {
        if (auto marker = short_form_before(text, plus); marker && (markers.empty() || marker->start >= markers.back().end)) {
            markers.push_back(*marker);
        }
    }
    return markers;
}

std::vector<Marker> long_form_markers(std::string_view text) {
    std::vector<Marker> markers;
    for (const Identifier& id : LONG_FORMS) {
        for (std::size_t at = text.find(id.letters); at != std::string_view::npos; at = text.find(id.letters, at + 1)) {
            markers.push_back({at, at + id.letters.size(), id.field});
        }
    }
    // The finds come grouped by identifier, not by place. Each value ends where the next marker
    // starts, so they must be put in text order first.
    std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.start < b.start; });
    // "Mandatsref:" lies inside no other form, but keep the first of overlapping finds all the same.
    std::vector<Marker> kept;
    for (const Marker& marker : markers) {
        // An overlapping marker would start before the previous value begins, and the unsigned
        // length of that value would wrap to a huge number.
        if (kept.empty() || marker.start >= kept.back().end) kept.push_back(marker);
    }
    return kept;
}

// Joins with a single space and ignores blank pieces, so no stray spaces build up at either end.
void append_text(std::string& to, std::string_view piece) {
    const std::string_view trimmed = util::strip_view(piece);
    if (trimmed.empty()) return;
    if (!to.empty()) to += ' ';
    to.append(trimmed);
}

// References and the IBAN keep the first value that is not blank, and later ones are ignored. The
// purpose and the two party names collect repeated values, joined by a space.
void assign(SepaPurpose& out, Field field, std::string_view value) {
    std::string text = util::collapse_whitespace(util::strip_view(value));
    switch (field) {
        case Field::eref:
            // "NOTPROVIDED" is the SEPA filler for a missing end-to-end reference. It is not
            // stored, so a later EREF can still fill the field.
            if (text != "NOTPROVIDED" && out.referenzen.end_to_end_id.empty()) out.referenzen.end_to_end_id = std::move(text);
            break;
        case Field::mref:
            if (out.referenzen.mandatsreferenz.empty()) out.referenzen.mandatsreferenz = std::move(text);
            break;
        case Field::cred:
            if (out.referenzen.glaeubiger_id.empty()) out.referenzen.glaeubiger_id = std::move(text);
            break;
        case Field::svwz: append_text(out.verwendungszweck, text); break;
        case Field::abwa: append_text(out.abweichender_auftraggeber, text); break;
        case Field::abwe: append_text(out.abweichender_empfaenger, text); break;
        case Field::iban:
            // IBANs are often printed in groups or wrapped, so "DE12 3456" is stored as
            // "DE123456".
            if (out.iban.empty()) out.iban = util::remove_all(text, " ");
            break;
        case Field::kref:
        case Field::debt:
        case Field::other: break;
    }
}

}  // namespace

bool has_sepa_identifiers(std::string_view text) {
    // Searching for the single character first spares most of the work for ordinary texts: short
    // forms end in "+", and each long form ends in ":".
    if (text.find('+') != std::string_view::npos && !short_form_markers(text).empty()) return true;
    return text.find(':') != std::string_view::npos && !long_form_markers(text).empty();
}

SepaPurpose split_sepa_purpose(std::string_view text) {
    SepaPurpose out;
    // The short forms rule where both occur: such purposes quote the long forms in their text.
    std::vector<Marker> markers = short_form_markers(text);
    const bool long_forms = markers.empty();
    if (long_forms) markers = long_form_markers(text);
    if (markers.empty()) {
        out.verwendungszweck = util::collapse_whitespace(util::strip_view(text));
        return out;
    }
    std::string before = std::string(text.substr(0, markers.front().start));
    std::string after;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const std::size_t value_end = i + 1 < markers.size() ? markers[i + 1].start : text.size();
        std::string_view value = util::strip_view(text.substr(markers[i].end, value_end - markers[i].end));
        // The two party names are exempt because a name may have several words. For "Mandatsref:
        // M1 Miete Mai" the reference becomes "M1" and "Miete Mai" moves to the text after.
        if (long_forms && markers[i].field != Field::abwa && markers[i].field != Field::abwe) {
            // A reference is one word; the words after it are the export's own text.
            const std::size_t space = value.find(' ');
            if (space != std::string_view::npos) {
                append_text(after, value.substr(space + 1));
                value = value.substr(0, space);
            }
        }
        assign(out, markers[i].field, value);
    }
    std::string purpose;
    // The purpose is rebuilt in a fixed order: text ahead of the first marker, the SVWZ values,
    // then the words left over from long forms. "Haus EREF+1 SVWZ+Miete" gives "Haus Miete".
    append_text(purpose, before);
    append_text(purpose, out.verwendungszweck);
    append_text(purpose, after);
    out.verwendungszweck = util::collapse_whitespace(purpose);
    return out;
}

void split_sepa_description(ParsedTransaction& t) {
    // Without identifiers the description stays exactly as it is; the split would collapse its
    // whitespace.
    if (!has_sepa_identifiers(t.beschreibung)) return;
    SepaPurpose sepa = split_sepa_purpose(t.beschreibung);
    // A text made of references alone leaves no purpose. The old description then stays, so the
    // booking is not left without one.
    if (!sepa.verwendungszweck.empty()) t.beschreibung = std::move(sepa.verwendungszweck);
    // The references are replaced whatever they held before, while the comment and gegen_iban
    // below are filled just when empty.
    t.referenzen = std::move(sepa.referenzen);
    if (t.kommentar.empty()) t.kommentar = ultimate_parties_text(sepa);
    if (t.gegen_iban.empty()) t.gegen_iban = std::move(sepa.iban);
}

std::string ultimate_parties_text(const SepaPurpose& purpose) {
    std::string text;
    if (!purpose.abweichender_auftraggeber.empty()) text = "Abweichender Auftraggeber: " + purpose.abweichender_auftraggeber;
    if (!purpose.abweichender_empfaenger.empty()) {
        if (!text.empty()) text += "; ";
        text += "Abweichender Empfänger: " + purpose.abweichender_empfaenger;
    }
    return text;
}

}  // namespace zentavo::importing
