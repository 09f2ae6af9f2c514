/*
 * Runs SQL on SQLite through connections, cursors and prepared statements that share one
 * ConnectionState. A cursor takes a prepared statement from the connection's cache, or translates
 * the placeholders and prepares one, then binds the values and steps to the first row; a finished
 * statement goes back to the cache. The first INSERT, UPDATE, DELETE or REPLACE opens a write
 * transaction, which stays open until it is committed or rolled back. Closing a connection that
 * nothing else uses parks its handle in a process-wide pool, where get_connection() finds it again
 * while the path still names the same file.
 */
#include "db/db.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

#include "db/sql_functions.h"

namespace zentavo::db {

namespace fs = std::filesystem;

bool Error::is_unique_violation() const { return std::string_view(what()).find("UNIQUE") != std::string_view::npos; }

std::optional<StorageCondition> Error::storage_condition() const {
    const auto from_errno = [this] { return storage_condition_of_errno(system_errno_); };
    // Extended result codes keep the primary code in their low byte: SQLITE_READONLY_DBMOVED is
    // 1032, and 1032 & 0xff gives 8, SQLITE_READONLY.
    switch (code_ & 0xff) {
        case SQLITE_FULL:
            return StorageCondition::full;
        case SQLITE_READONLY:
            return from_errno().value_or(StorageCondition::read_only);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StorageCondition::busy;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            // An I/O or open failure alone does not tell the cause, so without a telling errno the
            // result is empty.
            return from_errno();
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Placeholders

std::string translate_placeholders(std::string_view sql) {
    // Left to right, "%s" becomes "?", "%(name)s" becomes ":name", "%%" becomes "%", and a percent
    // sign before anything else stays. Quotes are not looked at: strftime('%Y-%m-%d', %s) turns
    // into strftime('%Y-%m-%d', ?), but a literal that needs %s for SQLite must write %%s.
    std::string out;
    out.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c != '%' || i + 1 >= sql.size()) {
            out += c;
            continue;
        }
        const char next = sql[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next == 's') {
            out += '?';
            ++i;
        } else if (next == '(') {
            // For "%(id)s" at i = 0, close is 4 and name is "id"; i moves to 5, the "s", and the
            // loop's own step goes past it.
            const std::size_t close = sql.find(")s", i + 2);
            const std::string_view name = close == std::string_view::npos ? std::string_view() : sql.substr(i + 2, close - i - 2);
            const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
                return std::isalnum(ch) || ch == '_';
            });
            if (valid) {
                out += ':';
                out += name;
                i = close + 1;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Rows

struct Columns {
    std::vector<std::string> names;
    // Column name to position; where a result has the same name twice, the first position is kept.
    std::unordered_map<std::string, std::size_t> index;
};

Row::Row(std::shared_ptr<const Columns> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const Value& Row::operator[](std::size_t index) const { return values_.at(index); }

const Value& Row::operator[](std::string_view name) const {
    const auto found = columns_->index.find(std::string(name));
    if (found == columns_->index.end()) throw std::out_of_range(fmt::format("Keine Spalte mit dem Namen '{}'", name));
    return values_[found->second];
}

bool Row::has(std::string_view name) const { return columns_->index.count(std::string(name)) > 0; }

const std::vector<std::string>& Row::keys() const { return columns_->names; }

std::vector<std::pair<std::string, Value>> Row::items() const {
    std::vector<std::pair<std::string, Value>> result;
    result.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) result.emplace_back(columns_->names[i], values_[i]);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Connection state and statement cache

namespace {

constexpr std::size_t STATEMENT_CACHE_LIMIT = 128;

// Call it directly after the failing SQLite call: message and errno belong to the handle's latest
// failure, and a further call can replace them.
[[noreturn]] void throw_sqlite(sqlite3* handle, int rc) {
    if (handle == nullptr) throw Error(sqlite3_errstr(rc), rc);
    throw Error(sqlite3_errmsg(handle), rc, sqlite3_system_errno(handle));
}

// First keyword of a statement, upper case, after blanks and comments.
std::string leading_keyword(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    std::string keyword;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
        keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
        ++i;
    }
    return keyword;
}

constexpr int BUSY_TIMEOUT_MS = 5000;
// A writer waits this long for another one's transaction: an import of a large file holds the
// lock for seconds, and four users at once may queue behind each other.
constexpr int WRITE_LOCK_WAIT_MS = 30000;

// A write opens a transaction when none is open (taking the write lock); reads never do.
bool begins_transaction(std::string_view keyword) {
    return keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE";
}

enum class Conversion { none, date, timestamp };

// Only the first word of the declared type counts, in any case: "timestamp(3)" gives timestamp,
// while "DATETIME" is another word and gives none. Expressions have no declared type, so MAX()
// over a DATE column comes back unconverted.
Conversion conversion_for(const char* declared) {
    if (declared == nullptr) return Conversion::none;
    std::string first;
    for (const char* p = declared; *p != '\0' && *p != ' ' && *p != '('; ++p) {
        first += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    if (first == "DATE") return Conversion::date;
    if (first == "TIMESTAMP") return Conversion::timestamp;
    return Conversion::none;
}

// An open handle with its statement cache, and the file it was opened on: a pooled handle is
// only reused while the path still names the same file.
struct OpenHandle {
    sqlite3* handle = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Device and inode together name one file, so a database replaced under the same path is told
// apart. Empty when stat() fails, for instance because the file is gone.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

void close_handle(OpenHandle& open) {
    for (auto& [sql, stmt] : open.cache) sqlite3_finalize(stmt);
    open.cache.clear();
    sqlite3_close_v2(open.handle);
    open.handle = nullptr;
}

// Idle connections, handed out again by get_connection. A request's connection then starts with
// its prepared statements and the file already mapped instead of opening the database anew.
class IdleConnections {
public:
    static IdleConnections& instance() {
        static IdleConnections pool;
        return pool;
    }
    // At exit the handles are closed, not dropped: each holds its file, cache and statements.
    ~IdleConnections() { close_all(); }

    // Hands out the first idle handle whose path and file identity match; further matches stay for
    // other callers. The handle then belongs to the caller, who must close it or give it back.
    std::optional<OpenHandle> take(const std::string& path) {
        const auto identity = file_identity(path);
        std::vector<OpenHandle> stale;
        std::optional<OpenHandle> found;
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (it->path != path) {
                    ++it;
                } else if (!found && identity && it->device == identity->first && it->inode == identity->second) {
                    found = std::move(*it);
                    it = idle_.erase(it);
                } else if (!identity || it->device != identity->first || it->inode != identity->second) {
                    stale.push_back(std::move(*it));  // the file was replaced or removed
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Closing happens after the lock is dropped: the last connection to a database may
        // checkpoint its log, and other threads need not wait for that.
        for (OpenHandle& old : stale) close_handle(old);
        return found;
    }

    // Takes over the handle. All paths share LIMIT, so the ninth arrival pushes out the handle
    // that has been idle longest, at the front of the vector.
    void give(OpenHandle open) {
        std::optional<OpenHandle> evicted;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(open));
            if (idle_.size() > LIMIT) {
                evicted = std::move(idle_.front());
                idle_.erase(idle_.begin());
            }
        }
        if (evicted) close_handle(*evicted);
    }

    void close_all() {
        std::vector<OpenHandle> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(idle_);
        }
        for (OpenHandle& open : all) close_handle(open);
    }

private:
    static constexpr std::size_t LIMIT = 8;
    std::mutex mutex_;
    std::vector<OpenHandle> idle_;
};

}  // namespace

struct ConnectionState {
    sqlite3* handle = nullptr;
    // Holds free statements only. A running one is taken out by acquire() and put back by
    // release(), and idle() relies on that when it counts.
    std::unordered_map<std::string, sqlite3_stmt*> cache;
    std::string path;  // set for connections that may return to the idle pool
    dev_t device = 0;
    ino_t inode = 0;

    ~ConnectionState() { close(); }

    bool open() const { return handle != nullptr; }

    void require_open() const {
        if (!open()) throw Error("Cannot operate on a closed database.", SQLITE_MISUSE);
    }

    // A prepared statement for `sql` (in the "%s" dialect): from the cache when one is free,
    // else translated and prepared. The cache is keyed by the caller's text, so a statement
    // that runs again costs neither translation nor preparation.
    sqlite3_stmt* acquire(const std::string& sql) {
        require_open();
        if (auto found = cache.find(sql); found != cache.end()) {
            sqlite3_stmt* stmt = found->second;
            // Out of the cache, the statement belongs to one user; a second cursor with the same
            // text meanwhile prepares its own copy.
            cache.erase(found);
            return stmt;
        }
        const std::string translated = translate_placeholders(sql);
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(handle, translated.c_str(), static_cast<int>(translated.size() + 1), &stmt, &tail);
        if (rc != SQLITE_OK) throw_sqlite(handle, rc);
        // Blanks and semicolons may follow the statement; anything else after its semicolon, even
        // a comment, is refused. The new statement is finalized here because nothing owns it yet.
        if (tail != nullptr && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            sqlite3_finalize(stmt);
            throw Error("You can only execute one statement at a time.", SQLITE_MISUSE);
        }
        if (stmt == nullptr) throw Error("Leere Anweisung", SQLITE_MISUSE);
        return stmt;
    }

    // Reset ends the read and its lock, and clearing the bindings drops the bound values, so a
    // cached statement holds neither. One copy per text is kept; a second one coming back is
    // finalized.
    void release(const std::string& sql, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (!open() || cache.count(sql) > 0) {
            sqlite3_finalize(stmt);
            return;
        }
        // At 128 entries the whole cache is emptied instead of picking one to drop. Statements in
        // use are not in it and are not touched.
        if (cache.size() >= STATEMENT_CACHE_LIMIT) clear_cache();
        cache.emplace(sql, stmt);
    }

    void clear_cache() {
        for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
        cache.clear();
    }

    void exec(const char* sql) {
        require_open();
        char* message = nullptr;
        const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string text = message != nullptr ? message : sqlite3_errmsg(handle);
            sqlite3_free(message);
            throw Error(text, rc, sqlite3_system_errno(handle));
        }
    }

    bool in_transaction() const { return open() && sqlite3_get_autocommit(handle) == 0; }

    // The write lock is taken up front: a deferred transaction that has read and then writes gets
    // "busy" at once when another writer committed in between, where this one waits its turn.
    void begin_write() {
        // The longer wait is for this lock alone; both ways out set the usual one again, or later
        // statements would also wait up to 30 seconds.
        sqlite3_busy_timeout(handle, WRITE_LOCK_WAIT_MS);
        try {
            exec("BEGIN IMMEDIATE");
        } catch (...) {
            sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);
            throw;
        }
        sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);
    }

    // Only the cached statements are left: nothing outside refers to the handle any more.
    bool idle() const {
        // Counts each statement on the handle, cached or not. With five cached and one held by a
        // Statement the count is 6 against 5, so the handle is not pooled: its next user would
        // share it with that Statement.
        std::size_t statements = 0;
        for (sqlite3_stmt* stmt = sqlite3_next_stmt(handle, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(handle, stmt)) {
            if (sqlite3_stmt_busy(stmt) != 0) return false;
            ++statements;
        }
        return statements == cache.size();
    }

    void close() {
        if (!open()) return;
        if (!path.empty() && !in_transaction() && idle() && sqlite3_exec(handle, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr) == SQLITE_OK) {
            IdleConnections::instance().give(OpenHandle{handle, std::move(cache), std::move(path), device, inode});
            cache.clear();
            // The pool owns the handle now; left set, it would be closed again by the destructor.
            handle = nullptr;
            return;
        }
        clear_cache();
        // v2 defers the close until statements still held by cursors are finalized.
        sqlite3_close_v2(handle);
        handle = nullptr;
    }
};

// A statement borrowed from the cache for the life of one execute.
struct ActiveStatement {
    // Keeps the state alive while a cursor still stands on a row, even after its Connection object
    // is gone.
    std::shared_ptr<ConnectionState> state;
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    std::vector<Conversion> conversions;

    // Runs on success and on exceptions alike. With the connection closed there is no cache to
    // return to, and finalizing the last statement lets the deferred close finish.
    ~ActiveStatement() {
        if (stmt == nullptr) return;
        if (state->open()) {
            state->release(sql, stmt);
        } else {
            sqlite3_finalize(stmt);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Binding and reading values

namespace {

// SQLITE_TRANSIENT makes SQLite copy text and bytes, because a cursor goes on stepping after
// execute() has returned, when the caller's values may be gone. Value kinds without a branch of
// their own are bound in their as_text() form.
void bind_value(sqlite3* handle, sqlite3_stmt* stmt, int index, const Value& value) {
    int rc = SQLITE_OK;
    const auto& storage = value.storage();
    if (value.is_null()) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&storage)) {
        rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&storage)) {
        rc = sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&storage)) {
        rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&storage)) {
        rc = sqlite3_bind_blob64(stmt, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    } else {
        const std::string text = value.as_text();
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throw_sqlite(handle, rc);
}

// Too few and too many values are both refused. SQLite numbers parameters from 1, so params[0]
// goes to index 1.
void bind_positional(sqlite3* handle, sqlite3_stmt* stmt, const Params& params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size())) {
        throw Error(fmt::format("Incorrect number of bindings supplied. The current statement uses {}, and there are {} supplied.",
                                expected, params.size()),
                    SQLITE_RANGE);
    }
    for (int i = 0; i < expected; ++i) bind_value(handle, stmt, i + 1, params[static_cast<std::size_t>(i)]);
}

// Walks the statement's parameters, not the supplied names: a missing name throws, a surplus one
// is ignored. A name used twice in the SQL is one parameter and is bound once.
void bind_named(sqlite3* handle, sqlite3_stmt* stmt, const NamedParams& params) {
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        if (raw == nullptr) throw Error("Binding " + std::to_string(i) + " has no name, but you supplied a dictionary.", SQLITE_RANGE);
        const std::string_view name(raw + 1);  // skip the ':' prefix
        const auto found = params.find(name);
        if (found == params.end()) {
            throw Error(fmt::format("You did not supply a value for binding parameter :{}.", name), SQLITE_RANGE);
        }
        bind_value(handle, stmt, i, found->second);
    }
}

Value read_column(sqlite3_stmt* stmt, int index, Conversion conversion, const char* column_name) {
    // The type is read before any sqlite3_column_text call, which can convert the value in place.
    const int type = sqlite3_column_type(stmt, index);
    if (type == SQLITE_NULL) return {};
    if (conversion != Conversion::none) {
        // Whatever the storage type, the value is read as text here, so an integer in a DATE
        // column is parsed from its digits. Text that does not parse throws, naming column and
        // value, instead of passing through unconverted.
        const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        const std::string_view text(raw, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        if (conversion == Conversion::date) {
            if (auto date = util::parse_iso_date(text)) return *date;
            throw Error(fmt::format("Ungültiges Datum in Spalte {}: '{}'", column_name, text), SQLITE_MISMATCH);
        }
        if (auto stamp = util::parse_timestamp(text)) return *stamp;
        throw Error(fmt::format("Ungültiger Zeitstempel in Spalte {}: '{}'", column_name, text), SQLITE_MISMATCH);
    }
    switch (type) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, index);
        case SQLITE_TEXT: {
            const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            return std::string(raw, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        }
        default: {
            const auto* raw = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, index));
            Blob blob;
            blob.bytes.assign(raw, raw + sqlite3_column_bytes(stmt, index));
            return blob;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursor

Cursor::Cursor(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

Cursor& Cursor::execute(std::string_view sql, const Params& params) {
    run(sql, &params, nullptr);
    return *this;
}

Cursor& Cursor::execute_named(std::string_view sql, const NamedParams& params) {
    run(sql, nullptr, &params);
    return *this;
}

Cursor& Cursor::executemany(std::string_view sql, const std::vector<Params>& param_rows) {
    std::int64_t total = 0;
    // Writes share one transaction, opened by the first if none was. When a later one fails, the
    // earlier ones remain part of that transaction, and the caller decides between commit and
    // rollback.
    for (const Params& params : param_rows) {
        run(sql, &params, nullptr);
        if (has_row_) {
            finish_statement();
            throw Error("executemany() can only execute DML statements.", SQLITE_MISUSE);
        }
        // Updates touching 2, 0 and 1 rows give 3; the -1 of a statement that is no write counts
        // as 0.
        total += std::max<std::int64_t>(rowcount_, 0);
    }
    rowcount_ = param_rows.empty() ? -1 : total;
    return *this;
}

void Cursor::run(std::string_view sql, const Params* positional, const NamedParams* named) {
    finish_statement();
    state_->require_open();
    // Placeholders never lead a statement: its first keyword reads the same before translation.
    const std::string keyword = leading_keyword(sql);
    const bool is_write = begins_transaction(keyword);
    // The transaction opens before the statement is prepared. If preparing or binding then throws,
    // it stays open for the caller to end.
    if (is_write && !state_->in_transaction()) state_->begin_write();

    // Wrapped before it is acquired and bound, so that a binding error returns the statement to
    // the cache through the destructor.
    auto active = std::make_unique<ActiveStatement>();
    active->state = state_;
    active->sql = std::string(sql);
    active->stmt = state_->acquire(active->sql);
    sqlite3_stmt* stmt = active->stmt;
    if (positional != nullptr) bind_positional(state_->handle, stmt, *positional);
    if (named != nullptr) bind_named(state_->handle, stmt, *named);

    const int column_count = sqlite3_column_count(stmt);
    if (column_count == 0) {  // a write returns no rows: nothing to describe
        static const std::shared_ptr<const Columns> NO_COLUMNS = std::make_shared<Columns>();
        columns_ = NO_COLUMNS;
    } else {
        auto columns = std::make_shared<Columns>();
        active->conversions.reserve(static_cast<std::size_t>(column_count));
        for (int i = 0; i < column_count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            columns->names.emplace_back(name != nullptr ? name : "");
            columns->index.emplace(columns->names.back(), static_cast<std::size_t>(i));
            active->conversions.push_back(conversion_for(sqlite3_column_decltype(stmt, i)));
        }
        columns_ = std::move(columns);
    }
    active_ = std::move(active);

    // The first step runs at once: a write does its work here and a read reaches its first row, so
    // their errors come out of execute() and not out of the first fetch.
    step();
    if (is_write) {
        rowcount_ = sqlite3_changes(state_->handle);
        if (keyword == "INSERT" || keyword == "REPLACE") lastrowid_ = sqlite3_last_insert_rowid(state_->handle);
    } else {
        rowcount_ = -1;
    }
}

// Keeps the cursor one row ahead: has_row_ means active_ stands on a row not yet read. At the end
// or on an error active_ is dropped, so a finished cursor holds no lock even if it lives on.
void Cursor::step() {
    const int rc = sqlite3_step(active_->stmt);
    if (rc == SQLITE_ROW) {
        has_row_ = true;
        return;
    }
    has_row_ = false;
    if (rc == SQLITE_DONE) {
        active_.reset();  // back to the cache, releasing the statement's read lock
        return;
    }
    // Copied first, as giving the statement back makes further calls on the handle that can
    // replace the message.
    const std::string message = sqlite3_errmsg(state_->handle);
    active_.reset();
    throw Error(message, rc);
}

void Cursor::finish_statement() {
    has_row_ = false;
    active_.reset();
}

// Returns the row the cursor already stands on, then steps ahead. Values are copied out before
// that step, because SQLite's column memory ends with it. A value that cannot be converted ends
// the statement and throws, so the remaining rows are out of reach.
std::optional<Row> Cursor::fetchone() {
    if (!has_row_ || !active_) return std::nullopt;
    sqlite3_stmt* stmt = active_->stmt;
    const int count = static_cast<int>(columns_->names.size());
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i) {
            values.push_back(read_column(stmt, i, active_->conversions[static_cast<std::size_t>(i)], columns_->names[static_cast<std::size_t>(i)].c_str()));
        }
    } catch (...) {
        finish_statement();
        throw;
    }
    Row row(columns_, std::move(values));
    step();
    return row;
}

// Visits rows without building a Row for each. The RowView refers to the running statement, so
// neither it nor the views from its text() may be kept after visit returns. An exception from
// visit ends the statement and is passed on.
void Cursor::for_each(const std::function<void(const RowView&)>& visit) {
    while (has_row_ && active_) {
        try {
            visit(RowView(*active_, *columns_));
        } catch (...) {
            finish_statement();
            throw;
        }
        step();
    }
}

std::size_t RowView::size() const { return columns_.names.size(); }

Value RowView::value(std::size_t index) const {
    if (index >= size()) throw std::out_of_range(fmt::format("Keine Spalte {}", index));
    return read_column(active_.stmt, static_cast<int>(index), active_.conversions[index], columns_.names[index].c_str());
}

std::optional<std::string_view> RowView::text(std::size_t index) const {
    const int column = static_cast<int>(index);
    // NULL, other storage types, converted columns and an index past the end all give an empty
    // result, so empty does not mean NULL. The type test also keeps sqlite3_column_text from
    // converting a number in place.
    if (index >= size() || active_.conversions[index] != Conversion::none || sqlite3_column_type(active_.stmt, column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(active_.stmt, column));
    return std::string_view(raw, static_cast<std::size_t>(sqlite3_column_bytes(active_.stmt, column)));
}

std::optional<double> RowView::number(std::size_t index) const {
    const int column = static_cast<int>(index);
    // Floats and integers are read without building a Value. Text, blobs and converted columns go
    // through as_double() below, and an index past the end reaches value(), which throws.
    if (index < size() && active_.conversions[index] == Conversion::none) {
        switch (sqlite3_column_type(active_.stmt, column)) {
            case SQLITE_NULL:
                return std::nullopt;
            case SQLITE_FLOAT:
                return sqlite3_column_double(active_.stmt, column);
            case SQLITE_INTEGER:
                return static_cast<double>(sqlite3_column_int64(active_.stmt, column));
            default:
                break;
        }
    }
    const Value read = value(index);
    if (read.is_null()) return std::nullopt;
    return read.as_double();
}

std::vector<Row> Cursor::fetchall() {
    std::vector<Row> rows;
    while (auto row = fetchone()) rows.push_back(std::move(*row));
    return rows;
}

const std::vector<std::string>& Cursor::description() const {
    static const std::vector<std::string> none;
    return columns_ ? columns_->names : none;
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(std::shared_ptr<ConnectionState> state, std::string_view sql) : state_(std::move(state)) {
    state_->require_open();
    const std::string translated = translate_placeholders(sql);
    // This statement lives outside the cache for as long as its owner keeps it. While it exists,
    // idle() is false and closing the connection does not pool the handle.
    const int rc = sqlite3_prepare_v3(state_->handle, translated.c_str(), static_cast<int>(translated.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                      &stmt_, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(state_->handle, rc);
    if (stmt_ == nullptr) throw Error("Leere Anweisung", SQLITE_MISUSE);
    writes_ = begins_transaction(leading_keyword(sql));
}

// The source is left with a null statement, and finalizing null does nothing, so only the new
// object finalizes it.
Statement::Statement(Statement&& other) noexcept
    : state_(std::move(other.state_)), stmt_(std::exchange(other.stmt_, nullptr)), writes_(other.writes_), changes_(other.changes_),
      last_insert_rowid_(other.last_insert_rowid_) {}

// May run after the connection was closed: sqlite3_close_v2 keeps the handle in existence until
// its last statement is finalized.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// Binds, steps once and resets. The result says whether there was a row; its values are not handed
// out. A write without returned rows does all its work in that one step.
bool Statement::run(std::span<const BoundValue> values) {
    state_->require_open();
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt_)) {
        throw Error(fmt::format("Incorrect number of bindings supplied. The current statement uses {}, and there are {} supplied.",
                                sqlite3_bind_parameter_count(stmt_), values.size()),
                    SQLITE_RANGE);
    }
    if (writes_ && !state_->in_transaction()) state_->begin_write();
    int index = 0;
    for (const BoundValue& value : values) {
        ++index;
        int rc = SQLITE_OK;
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            // SQLITE_STATIC binds the caller's bytes without a copy, so the text must stay in
            // place until the bindings are cleared below, before the result is returned.
            rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (const auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt_, index, *real);
        } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, index, *whole);
        } else {
            rc = sqlite3_bind_null(stmt_, index);
        }
        if (rc != SQLITE_OK) throw_sqlite(state_->handle, rc);
    }
    const int rc = sqlite3_step(stmt_);
    const bool row = rc == SQLITE_ROW;
    if (!row && rc != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(state_->handle);
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        throw Error(message, rc);
    }
    sqlite3_reset(stmt_);  // ends the statement's read
    sqlite3_clear_bindings(stmt_);
    changes_ = writes_ ? sqlite3_changes(state_->handle) : 0;
    // The connection's latest inserted rowid, whichever statement set it: it says something about
    // this run only after an INSERT.
    last_insert_rowid_ = sqlite3_last_insert_rowid(state_->handle);
    return row;
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}

Connection::~Connection() {
    // Cursors and Statements that outlive this object share the closed state and get an error on
    // their next execute or run.
    if (state_) state_->close();
}

Cursor Connection::cursor() {
    state_->require_open();
    return Cursor(state_);
}

Cursor Connection::execute(std::string_view sql, const Params& params) {
    Cursor result = cursor();
    result.execute(sql, params);
    return result;
}

Cursor Connection::execute_named(std::string_view sql, const NamedParams& params) {
    Cursor result = cursor();
    result.execute_named(sql, params);
    return result;
}

Cursor Connection::executemany(std::string_view sql, const std::vector<Params>& param_rows) {
    Cursor result = cursor();
    result.executemany(sql, param_rows);
    return result;
}

Statement Connection::prepare(std::string_view sql) {
    state_->require_open();
    return Statement(state_, sql);
}

void Connection::executescript(std::string_view script) {
    // An open transaction is committed first, so the script starts outside one and may contain its
    // own BEGIN. The text goes to SQLite untranslated, with percent signs as they stand, and may
    // hold several statements; if one fails, those before it have already run.
    commit();
    state_->exec(std::string(script).c_str());
}

void Connection::begin() {
    state_->require_open();
    // Plain BEGIN takes no lock yet. A write later in this transaction skips begin_write(),
    // because one is already open, and so does not get the longer wait for the write lock.
    if (!state_->in_transaction()) state_->exec("BEGIN");
}

void Connection::begin_write() {
    state_->require_open();
    if (!state_->in_transaction()) state_->begin_write();
}

void Connection::commit() {
    state_->require_open();
    if (state_->in_transaction()) state_->exec("COMMIT");
}

void Connection::rollback() {
    state_->require_open();
    // SQLite rolls back by itself after some failures, a full disk among them, and a ROLLBACK
    // outside a transaction would be an error.
    if (state_->in_transaction()) state_->exec("ROLLBACK");
}

void Connection::close() {
    if (state_) state_->close();
}

bool Connection::closed() const { return !state_ || !state_->open(); }

bool Connection::in_transaction() const { return state_ && state_->in_transaction(); }

sqlite3* Connection::handle() const { return state_ ? state_->handle : nullptr; }

static const std::string AUTOMATIC_CHECKPOINT_PRAGMA = "PRAGMA wal_autocheckpoint=" + std::to_string(AUTOMATIC_CHECKPOINT_PAGES);

Connection get_connection(const fs::path& file) {
    auto state = std::make_shared<ConnectionState>();
    const std::string key = file.string();
    // A pooled handle keeps its WAL mode, memory map, SQL functions and busy timeout. The two
    // settings below are made again, in case the last holder changed them.
    if (auto idle = IdleConnections::instance().take(key)) {
        state->handle = idle->handle;
        state->cache = std::move(idle->cache);
        state->exec("PRAGMA foreign_keys=ON");
        state->exec(AUTOMATIC_CHECKPOINT_PRAGMA.c_str());
    } else {
        // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock on the handle, so a connection and its
        // cursors may be used by just one thread at a time.
        const int rc = sqlite3_open_v2(file.c_str(), &state->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite can return a handle even when opening fails; it carries the message and must
            // still be closed.
            const std::string message = state->handle != nullptr ? sqlite3_errmsg(state->handle) : sqlite3_errstr(rc);
            state->close();
            throw Error(message, rc);
        }
        // Wait for other writers from the first statement on: even the journal-mode pragma can
        // meet a lock while another connection commits or checkpoints.
        sqlite3_busy_timeout(state->handle, BUSY_TIMEOUT_MS);
        // WAL lets readers go on while one connection writes. The mode is stored in the file,
        // whereas foreign_keys belongs to the handle and must be set on each new one.
        state->exec("PRAGMA journal_mode=WAL");
        state->exec("PRAGMA foreign_keys=ON");
        state->exec(AUTOMATIC_CHECKPOINT_PRAGMA.c_str());
        sqlite3_busy_timeout(state->handle, BUSY_TIMEOUT_MS);
        // Reading the file through a memory map serves pages from the system's cache without
        // copying them into each connection's own page cache.
        state->exec("PRAGMA mmap_size=1073741824");
        register_sql_functions(state->handle);
    }
    // Asked after opening, when a new file exists. Until path is set, close() does not pool, so a
    // connection that failed during setup is really closed; one without a file, such as
    // ":memory:", stays out of the pool too.
    if (const auto identity = file_identity(key)) {
        state->path = key;
        state->device = identity->first;
        state->inode = identity->second;
    }
    return Connection(std::move(state));
}

void close_idle_connections() { IdleConnections::instance().close_all(); }

bool has_column(Connection& connection, std::string_view column, std::string_view table) {
    Cursor cursor = connection.execute("SELECT name FROM pragma_table_info(%s)", {table});
    while (auto row = cursor.fetchone()) {
        if ((*row)[0].as_text() == column) return true;
    }
    return false;
}

bool has_beleg_pfad_column(Connection& connection) { return has_column(connection, "beleg_pfad"); }

}  // namespace zentavo::db
