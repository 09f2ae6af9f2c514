#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/value.h"
#include "util/errors.h"

struct sqlite3;
struct sqlite3_stmt;

// The database access layer. Statements are written with "%s" (positional) or "%(name)s"
// (named) placeholders and "%%" for a literal percent sign; values are always bound, never
// spliced into the text. Every connection has WAL, foreign keys, a 5 s busy timeout and the SQL
// functions YEAR, MONTH, DAY, DATE_FORMAT and NOW.
namespace zentavo::db {

// An SQLite failure; what() is SQLite's own text (a violated unique key contains "UNIQUE").
class Error : public std::runtime_error, public StorageFailure {
public:
    explicit Error(const std::string& message, int code = 0, int system_errno = 0)
        : std::runtime_error(message), code_(code), system_errno_(system_errno) {}
    int code() const { return code_; }
    bool is_unique_violation() const;
    // A full disk, a read-only file or folder, or the write lock held past the wait.
    std::optional<StorageCondition> storage_condition() const override;

private:
    int code_;
    int system_errno_;
};

using Params = std::vector<Value>;
using NamedParams = std::map<std::string, Value, std::less<>>;

// "%s" -> "?", "%(name)s" -> ":name", "%%" -> "%"; every other character stays as written.
std::string translate_placeholders(std::string_view sql);

struct Columns;

// One result row, readable by position and by column name (as written in the select list).
class Row {
public:
    Row(std::shared_ptr<const Columns> columns, std::vector<Value> values);

    const Value& operator[](std::size_t index) const;
    const Value& at(std::size_t index) const { return (*this)[index]; }
    const Value& operator[](std::string_view name) const;  // throws std::out_of_range when unknown
    bool has(std::string_view name) const;
    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& keys() const;
    const std::vector<Value>& values() const { return values_; }
    std::vector<std::pair<std::string, Value>> items() const;

private:
    std::shared_ptr<const Columns> columns_;
    std::vector<Value> values_;
};

struct ConnectionState;
struct ActiveStatement;

// The row a cursor stands on, read in place (see Cursor::for_each): a value is only read when
// asked for, and a text can be looked at without a copy. Valid only during the visit.
class RowView {
public:
    std::size_t size() const;
    // The value as fetchone() gives it.
    Value value(std::size_t index) const;
    // The column's text in SQLite's own buffer when the row holds a text there; none for other
    // values and for columns read as dates (DATE, TIMESTAMP).
    std::optional<std::string_view> text(std::size_t index) const;
    // The column as value(index).as_double() reads it, none for null; a number is read without
    // making a Value (the sums over many bookings read two per booking).
    std::optional<double> number(std::size_t index) const;

private:
    friend class Cursor;
    RowView(const ActiveStatement& active, const Columns& columns) : active_(active), columns_(columns) {}

    const ActiveStatement& active_;
    const Columns& columns_;
};

class Cursor {
public:
    explicit Cursor(std::shared_ptr<ConnectionState> state);
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;
    ~Cursor();

    Cursor& execute(std::string_view sql, const Params& params = {});
    Cursor& execute_named(std::string_view sql, const NamedParams& params);
    Cursor& executemany(std::string_view sql, const std::vector<Params>& param_rows);

    std::optional<Row> fetchone();
    std::vector<Row> fetchall();
    // Hands every remaining row to `visit` in place, for reading many rows without a Row (and
    // a copy of every value) each.
    void for_each(const std::function<void(const RowView&)>& visit);

    // Row id of the last INSERT or REPLACE this cursor ran; 0 before any.
    std::int64_t lastrowid() const { return lastrowid_; }
    // Rows changed by the last INSERT, UPDATE, DELETE or REPLACE (summed over executemany);
    // -1 for other statements.
    std::int64_t rowcount() const { return rowcount_; }
    // Column names of the last query; empty for statements without result columns.
    const std::vector<std::string>& description() const;

private:
    void run(std::string_view sql, const Params* positional, const NamedParams* named);
    void step();
    void finish_statement();

    std::shared_ptr<ConnectionState> state_;
    std::unique_ptr<ActiveStatement> active_;
    std::shared_ptr<const Columns> columns_;
    bool has_row_ = false;
    std::int64_t lastrowid_ = 0;
    std::int64_t rowcount_ = -1;
};

// A value bound for one run of a Statement. Text is viewed, not copied: it must live through
// the run.
using BoundValue = std::variant<std::nullptr_t, std::string_view, double, std::int64_t>;

// One statement prepared once and run many times, for loops over many rows: none of a cursor's
// work per execution (looking up the cached statement by its text, describing the result,
// building rows). A write opens a transaction when none is open, as a cursor's does.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds `values` in order and runs the statement; true when it gave a row. The statement is
    // reset afterwards, so its read ends with the run.
    bool run(std::span<const BoundValue> values);
    // Rows changed by the last run of a write.
    std::int64_t changes() const { return changes_; }
    // The rowid of the last row the connection inserted, as of the end of the last run.
    std::int64_t last_insert_rowid() const { return last_insert_rowid_; }

private:
    friend class Connection;
    Statement(std::shared_ptr<ConnectionState> state, std::string_view sql);

    std::shared_ptr<ConnectionState> state_;
    sqlite3_stmt* stmt_ = nullptr;
    bool writes_ = false;
    std::int64_t changes_ = 0;
    std::int64_t last_insert_rowid_ = 0;
};

class Connection {
public:
    explicit Connection(std::shared_ptr<ConnectionState> state);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    // Closing without commit discards what is not committed.
    ~Connection();

    Cursor cursor();
    Cursor execute(std::string_view sql, const Params& params = {});
    Cursor execute_named(std::string_view sql, const NamedParams& params);
    Cursor executemany(std::string_view sql, const std::vector<Params>& param_rows);
    // A statement of its own (not from the cache), in the "%s" dialect; finalised with the object.
    Statement prepare(std::string_view sql);

    // Runs fixed SQL text of any number of statements; commits an open transaction first.
    void executescript(std::string_view script);

    // Opens a transaction now (deferred): reads of a long unit of work then share one
    // snapshot instead of each taking its own.
    void begin();
    // Opens a transaction holding the write lock now, waiting for another writer's transaction
    // to end: for a unit of work that reads and then writes.
    void begin_write();
    void commit();
    void rollback();
    void close();
    bool closed() const;
    bool in_transaction() const;
    sqlite3* handle() const;

private:
    std::shared_ptr<ConnectionState> state_;
};

// Log pages after which a commit copies the write-ahead log into the database (SQLite's
// default); every connection handed out has it, whatever its last user set.
inline constexpr int AUTOMATIC_CHECKPOINT_PAGES = 1000;

// Opens a connection to `file` (pooled: see close_idle_connections).
Connection get_connection(const std::filesystem::path& file);

// Closed connections are kept open for reuse while their file stays in place. Whoever moves
// another database file into place first closes them with this.
void close_idle_connections();

// Uses an open connection as one unit of work: commits when `block` returns, rolls back when it
// throws (the failure continues to the caller). The connection stays open.
template <class Block>
decltype(auto) transaction(Connection& connection, Block&& block) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Block, Connection&>>) {
            std::forward<Block>(block)(connection);
            connection.commit();
        } else {
            auto result = std::forward<Block>(block)(connection);
            connection.commit();
            return result;
        }
    } catch (...) {
        try {
            connection.rollback();
        } catch (...) {
        }
        throw;
    }
}

// The ledger's database file, where every connection comes from. Made once at start-up (or by
// a test) and handed to whoever needs the database.
class Database {
public:
    explicit Database(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const { return file_; }
    Connection connect() const { return get_connection(file_); }

    // A connection as a block: one unit of work (see transaction), closed in both cases.
    template <class Block>
    decltype(auto) with_connection(Block&& block) const {
        Connection connection = connect();
        struct Closer {
            Connection& connection;
            ~Closer() { connection.close(); }
        } closer{connection};
        return transaction(connection, std::forward<Block>(block));
    }

private:
    std::filesystem::path file_;
};

// Column probing (optional columns of older databases); the table defaults to buchungen.
bool has_column(Connection& connection, std::string_view column, std::string_view table = "buchungen");
bool has_beleg_pfad_column(Connection& connection);

}  // namespace zentavo::db
