#pragma once

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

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

// What the machine's storage did to a write, when that is why it failed: the user can act on it.
enum class StorageCondition { full, read_only, busy };

// Implemented by failures that may come from the storage (the database's errors): which
// condition it was, if any. Not an exception itself, so that it adds no second std::exception.
class StorageFailure {
public:
    virtual ~StorageFailure() = default;
    virtual std::optional<StorageCondition> storage_condition() const = 0;
};

// The storage condition an operating system error number stands for, if any.
inline std::optional<StorageCondition> storage_condition_of_errno(int code) {
    if (code == ENOSPC || code == EDQUOT) return StorageCondition::full;
    if (code == EROFS || code == EACCES || code == EPERM) return StorageCondition::read_only;
    return std::nullopt;
}

// The storage condition behind a failure: a StorageFailure's own, or an operating system error
// of a full disk or a read-only folder; nullopt for anything else.
inline std::optional<StorageCondition> storage_condition(const std::exception& failure) {
    if (const auto* storage = dynamic_cast<const StorageFailure*>(&failure)) return storage->storage_condition();
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure); system != nullptr && system->code().category() == std::generic_category()) {
        return storage_condition_of_errno(system->code().value());
    }
    return std::nullopt;
}

inline std::string storage_text(StorageCondition condition) {
    switch (condition) {
        case StorageCondition::full:
            return "Kein Speicherplatz mehr frei: Bitte auf dem Datenträger Platz schaffen und es erneut versuchen. Es wurde nichts "
                   "gespeichert.";
        case StorageCondition::read_only:
            return "Der Datenordner ist schreibgeschützt: Zentavo darf dort nichts ändern. Es wurde nichts gespeichert.";
        case StorageCondition::busy:
            return "Die Datenbank ist gerade beschäftigt: Bitte in einem Moment erneut versuchen. Es wurde nichts gespeichert.";
    }
    return "";
}

// What a user may read of a failure: a UserError's own text, what the storage refused; of
// anything else (database, file system, a fault of ours) only that it happened, the details
// belong in the log.
inline std::string public_message(const std::exception& failure) {
    if (dynamic_cast<const UserError*>(&failure) != nullptr) return failure.what();
    if (const auto condition = storage_condition(failure)) return storage_text(*condition);
    return "interner Fehler, Einzelheiten stehen im Protokoll";
}

}  // namespace zentavo
