#pragma once

#include <stdexcept>
#include <string>

namespace zentavo {

// A failure whose message is meant for the user (German, shown as a flash or JSON error).
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A missing right: the request ends with 403 and this description on the error page.
class AccessDenied : public std::runtime_error {
public:
    explicit AccessDenied(const std::string& description = "") : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

// What a user may read of a failure: a UserError's own text; of anything else (database,
// file system, a fault of ours) only that it happened, the details belong in the log.
inline std::string public_message(const std::exception& failure) {
    if (dynamic_cast<const UserError*>(&failure) != nullptr) return failure.what();
    return "interner Fehler, Einzelheiten stehen im Protokoll";
}

}  // namespace zentavo
