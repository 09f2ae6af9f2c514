// The grid's answers are written row by row as the rows are read; they must stay the bytes the
// JSON library wrote when each booking was built as a document and dumped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/booking_grid.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

using nlohmann::json;

// The booking object as a document, the way the answers were made before they were streamed.
json library_booking(const db::Row& row, bool with_beleg, bool missing_date_as_null) {
    // NULL becomes JSON null and not an empty string; a number standing in a text column goes out
    // as a JSON string.
    const auto text_or_null = [](const db::Value& value) { return value.is_null() ? json(nullptr) : json(value.as_text()); };
    // A NULL amount counts as 0, so betrag is a number even then: soll 12.5 with haben NULL gives
    // -12.5.
    const double soll = row[4].as_double(0.0);
    const double haben = row[5].as_double(0.0);
    // Ten characters keep the day and cut a time behind it: 2026-03-05 10:00:00 becomes
    // 2026-03-05. NULL becomes the empty text, which missing_date_as_null then turns into null or
    // leaves as it is.
    const std::string datum = row[1].is_null() ? std::string() : row[1].as_text().substr(0, 10);
    // The library keeps an object's keys sorted, so the dump starts with art and not with id; the
    // streamed text has to follow that order, not the one written here.
    json object{{"id", row[0].as_int()},
                {"datum", datum.empty() && missing_date_as_null ? json(nullptr) : json(datum)},
                {"art", text_or_null(row[2])},
                {"beschreibung", text_or_null(row[3])},
                {"soll", soll},
                {"haben", haben},
                {"betrag", haben - soll},
                {"kategorie", text_or_null(row[6])},
                {"kategorie2", text_or_null(row[7])},
                {"konto", text_or_null(row[8])},
                {"gegen_iban", text_or_null(row[9])},
                {"manually_edit", row[10].is_null() ? json(nullptr) : json(row[10].as_int())},
                {"geschaeftlich", row[11].as_int(0) != 0},
                {"kommentar", row[12].is_null() ? std::string() : row[12].as_text()},
                // No booking of the fixture moves money between own accounts, and no account
                // has a name of its own.
                {"konto_name", text_or_null(row[8])},
                {"umbuchung", false},
                {"gegenbuchung", nullptr}};
    if (with_beleg) object["beleg_pfad"] = row[13].is_null() ? std::string() : row[13].as_text();
    return object;
}

// Compact output on one line, with non-ASCII characters left as UTF-8. The replace handler puts
// U+FFFD for invalid bytes; with the default handler dump would throw on the fixture's broken
// texts.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The order fixes the indexes library_booking reads, from id at row[0] to beleg_pfad at row[13]; a
// column added in the middle shifts those behind it.
constexpr const char* GRID_COLUMNS =
    "id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, manually_edit, geschaeftlich, kommentar, beleg_pfad";

// GoogleTest builds a new fixture for each test, so SetUp runs again and a change one test makes
// to booking 1 or 2 does not depend on the order of the tests.
class BookingGridTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // Bound to a member of ledger, so it must stay declared after it: members are initialised in
    // the order of declaration.
    db::Connection& c = ledger.c;

    void SetUp() override {
        // Texts with quotes, backslashes, control characters, non-ASCII and invalid UTF-8;
        // numbers and nulls where texts usually stand; amounts whose difference has long digits.
        const std::vector<db::Params> rows{
            {"2026-03-05", "Lastschrift", "Zitat \"Bio\" C:\\Belege\\x", 12.5, nullptr, "Essen", nullptr, "Giro", nullptr, nullptr, 0, 0, "/2026/03/a.pdf"},
            {"2026-03-05", "Gutschrift", "Gehalt März € 𝄞", 0.1, 0.3, "Einnahmen", "Lohn", "Giro", "DE02", "Bonus\tmit\nZeilen", 1, 1, nullptr},
            {"2025-12-24", 42, 3.5, "19.99", 1e21, "Frei\x01zeit", "\x7f", nullptr, "", "", nullptr, nullptr, ""},
            {"2025-12-24", std::string("Caf\xe9", 4), std::string("ab\xc3", 3), 0.0, 0.0, std::string("\xed\xa0\x80", 3), "\xff", "K", "x", "\xc3\x28",
             7, 2, std::string("\xe2\x82", 2)},
            {"2024-01-01", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "1", nullptr},
        };
        // The rows are const and lack an owner; each is copied and anna appended as the value of
        // the last placeholder, user_id.
        for (const db::Params& row : rows) {
            db::Params params = row;
            params.emplace_back("anna");
            // The columns follow the rows above, with kommentar ahead of manually_edit, and so
            // differ from the order in GRID_COLUMNS.
            c.execute("INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, kommentar, manually_edit, "
                      "geschaeftlich, beleg_pfad, user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                      params);
        }
        // A booking of another owner, which must not turn up in anna's list.
        c.execute("INSERT INTO buchungen (datum, beschreibung, user_id) VALUES ('2026-01-01', 'Bens', 'ben')");
        c.commit();
    }

    std::string library_list() {
        json list = json::array();
        // Two pairs of bookings share a date, so the id has to break the tie for the order to be
        // certain: 2, 1, 4, 3, 5 by id.
        db::Cursor cursor = c.execute(std::string("SELECT ") + GRID_COLUMNS + " FROM buchungen WHERE user_id = 'anna' ORDER BY datum DESC, id DESC");
        std::string text = "[";
        bool first = true;
        while (auto row = cursor.fetchone()) {
            text += first ? "" : ",";
            first = false;
            text += dumped(library_booking(*row, true, true));
        }
        return text + "]";
    }
};

// Besides the bytes, the parsed size of five shows that the text is valid JSON and that ben's
// booking stays out.
TEST_F(BookingGridTest, ListIsTheLibrarysTextByteForByte) {
    GridFilter filter;
    filter.where.owner = "anna";
    const std::string streamed = grid_bookings_json(c, filter);
    EXPECT_EQ(streamed, library_list());
    EXPECT_EQ(json::parse(streamed).size(), 5u);

    // An owner without bookings gets an empty array, not an empty text.
    GridFilter none;
    none.where.owner = "niemand";
    EXPECT_EQ(grid_bookings_json(c, none), "[]");
}

TEST_F(BookingGridTest, ReplacedBookingIsTheLibrarysTextByteForByte) {
    GridBooking booking;
    booking.datum = "2026-04-01";
    booking.art = "Karte";
    booking.beschreibung = "Laden \"Ecke\"\x1f";
    booking.kategorie = "Essen";
    booking.kommentar = "geprüft";
    // The sum is 0.30000000000000004 as a double, a value whose text needs all seventeen digits to
    // read back the same.
    booking.soll = 0.1 + 0.2;
    const std::optional<std::string> answer = replace_booking(c, "anna", 1, booking);
    ASSERT_TRUE(answer);
    const auto row = c.execute(std::string("SELECT ") + GRID_COLUMNS + " FROM buchungen WHERE id = 1").fetchone();
    // The reference is built from the row as stored after the write, without the beleg_pfad key
    // and with a missing date as empty text.
    EXPECT_EQ(*answer, dumped(library_booking(*row, false, false)));
    // Booking 1 is anna's, so the same call for ben yields no answer.
    EXPECT_FALSE(replace_booking(c, "ben", 1, booking));
}

TEST_F(BookingGridTest, UnreadableAmountFailsTheListAsBefore) {
    // SQLite keeps a word as text even in a column of numeric affinity, so the value reaches the
    // reader. Booking 2 is anna's, and one such row fails the whole list.
    c.execute("UPDATE buchungen SET soll = 'zwölf' WHERE id = 2");
    c.commit();
    GridFilter filter;
    filter.where.owner = "anna";
    EXPECT_THROW(grid_bookings_json(c, filter), std::invalid_argument);
}

}  // namespace
}  // namespace zentavo::services

namespace zentavo::services {
namespace {

TEST(TypedAmountTest, ReadsAmountsAsPeopleWriteThem) {
    struct Case {
        std::string text;
        // Empty where the text must be refused.
        std::optional<std::int64_t> cents;
        // Set by a typed plus as well as a minus, so +54,37 differs from 54,37 although the cents
        // are equal.
        bool with_sign;
    };
    const std::vector<Case> cases{
        {"54,37", 5437, false},     {"54.37", 5437, false},       {"-54,37", -5437, true},  {"+54,37", 5437, true},
        {"\xE2\x88\x92" "54,37", -5437, true},  // the minus sign
        {" 1.234,56 \xE2\x82\xAC", 123456, false}, {"1,234.56", 123456, false}, {"1.234", 123400, false}, {"12.345.678", 1234567800, false},
        {"7,5", 750, false},        {"80", 8000, false},          {"0", 0, false},
        {"12,", std::nullopt, false}, {",5", std::nullopt, false}, {"1.23.4", std::nullopt, false}, {"12.3456", std::nullopt, false},
        {"12,34,56", std::nullopt, false}, {"abc", std::nullopt, false}, {"-", std::nullopt, false}, {"", std::nullopt, false},
        {"1234567890123456", std::nullopt, false}, {"2026-03-05", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto read = typed_amount(c.text);
        // Fatal, because the lines below dereference both optionals and need them to agree.
        ASSERT_EQ(read.has_value(), c.cents.has_value()) << c.text;
        if (!read) continue;
        EXPECT_EQ(read->cents, *c.cents) << c.text;
        EXPECT_EQ(read->with_sign, c.with_sign) << c.text;
    }
}

}  // namespace
}  // namespace zentavo::services
