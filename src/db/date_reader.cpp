#include "db/date_reader.h"

namespace zentavo::db {

namespace {

int digits(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

bool is_plain_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

const std::optional<std::string>& DateReader::day(std::string_view text) {
    if (has_last_ && text == last_text_) return last_day_;
    has_last_ = true;
    last_text_.assign(text);
    if (is_plain_date(text)) {
        last_day_ = last_text_;
    } else {
        const auto row = c_.execute("SELECT strftime('%Y-%m-%d', %s)", {last_text_}).fetchone();
        last_day_ = row ? (*row)[0].text_or_null() : std::nullopt;
    }
    return last_day_;
}

}  // namespace zentavo::db
