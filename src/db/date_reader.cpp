/*
 * Turns stored date texts into days, parsing plain ISO dates itself and asking SQLite for the
 * rest.
 */
#include "db/date_reader.h"

#include "util/dates.h"

namespace zentavo::db {

const std::optional<std::string>& DateReader::day(std::string_view text) {
    // Without has_last_, a first empty text would match the initial last_text_.
    if (has_last_ && text == last_text_) return last_day_;
    has_last_ = true;
    last_text_.assign(text);
    if (util::parse_iso_date(text)) {
        last_day_ = last_text_;
    } else {
        const auto row = c_.execute("SELECT strftime('%Y-%m-%d', %s)", {last_text_}).fetchone();
        last_day_ = row ? (*row)[0].text_or_null() : std::nullopt;
    }
    return last_day_;
}

}  // namespace zentavo::db
