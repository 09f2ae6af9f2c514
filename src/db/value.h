#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/dates.h"

namespace zentavo::db {

using util::Date;
using util::DateTime;

struct Blob {
    std::vector<unsigned char> bytes;
    bool operator==(const Blob&) const = default;
};

// One SQL value as parameters carry it and result rows deliver it. Columns declared DATE or
// TIMESTAMP come back as Date or DateTime; everything else as SQLite stored it.
class Value {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob, Date, DateTime>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(bool v) : storage_(static_cast<std::int64_t>(v ? 1 : 0)) {}
    Value(int v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(long v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(unsigned long v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(unsigned long long v) : storage_(static_cast<std::int64_t>(v)) {}
    Value(double v) : storage_(v) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(std::string_view v) : storage_(std::string(v)) {}
    Value(Blob v) : storage_(std::move(v)) {}
    Value(Date v) : storage_(v) {}
    Value(DateTime v) : storage_(v) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(storage_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool is_real() const { return std::holds_alternative<double>(storage_); }
    bool is_text() const { return std::holds_alternative<std::string>(storage_); }
    bool is_blob() const { return std::holds_alternative<Blob>(storage_); }
    bool is_date() const { return std::holds_alternative<Date>(storage_); }
    bool is_datetime() const { return std::holds_alternative<DateTime>(storage_); }

    // Numeric reads: integers and reals convert into each other, numeric texts are read,
    // null gives `if_null`. Anything else throws std::invalid_argument.
    std::int64_t as_int(std::int64_t if_null = 0) const;
    double as_double(double if_null = 0.0) const;
    // Text form of any value (dates as ISO text, reals in shortest round-trip form);
    // null gives `if_null`.
    std::string as_text(std::string_view if_null = "") const;
    std::optional<std::string> text_or_null() const;
    // Throws std::invalid_argument unless the value is a date (a DateTime gives its date).
    Date as_date() const;
    DateTime as_datetime() const;

    const Storage& storage() const { return storage_; }
    bool operator==(const Value&) const = default;

private:
    Storage storage_;
};

}  // namespace zentavo::db
