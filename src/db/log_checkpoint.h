#pragma once

#include <filesystem>

namespace zentavo::db {

// Copies a database's write-ahead log back into the database file on a thread of its own.
// A large unit of work (an import of many bookings) turns the automatic copy off on its
// connection and asks for it here once it has committed: what it wrote is durable in the log
// at the commit, and the request that wrote it need not wait while the log is copied. Readers
// and later writers go on meanwhile; a copy that meets them copies what it can (like the
// automatic one) and the next one copies the rest.
void checkpoint_in_background(const std::filesystem::path& file);

// Waits until every copy asked for so far has run (tests, and whoever replaces the file).
void wait_for_checkpoints();

}  // namespace zentavo::db
