#pragma once

#include <stdexcept>
#include <string>

namespace zentavo {

// A failure whose message is meant for the user (German, shown as a flash or JSON error).
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input of a request that cannot be used (a number that is none, a missing field): 400, or a
// flash message for a form.
class ValidationError : public UserError {
public:
    using UserError::UserError;
};

// A bank file that cannot be read, with a German reason the user can act on.
class ImportError : public UserError {
public:
    using UserError::UserError;
};

// What the request asks for does not exist (or is not the active owner's): 404.
class NotFound : public std::runtime_error {
public:
    explicit NotFound(const std::string& description = "Nicht gefunden.") : std::runtime_error(description) {}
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
