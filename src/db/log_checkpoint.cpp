/*
 * Copies write-ahead logs one at a time on a single background thread. A request queues the
 * database path and starts the thread if none runs yet; the thread takes paths from the front,
 * copies with the mutex released and then wakes whoever waits for the queue to drain. The mutex
 * guards the queue and both flags.
 */
#include "db/log_checkpoint.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "base/logging.h"
#include "db/db.h"

namespace zentavo::db {

namespace {

class Checkpointer {
public:
    static Checkpointer& instance() {
        static Checkpointer checkpointer;
        return checkpointer;
    }

    void request(const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        const std::string path = file.string();
        // Only waiting paths are compared. A path being copied has already left the queue, so a
        // request made meanwhile queues it again for what was committed since.
        for (const std::string& waiting : waiting_) {
            if (waiting == path) return;  // one copy later copies all that is in the log by then
        }
        waiting_.push_back(path);
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
        changed_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: the worker removes a path before copying it, and copying_
        // covers that time.
        changed_.wait(lock, [this] { return waiting_.empty() && !copying_; });
    }

    // Paths still queued are copied before the join returns, since work() leaves only on an empty
    // queue.
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // stopping with nothing left to copy
            const std::string path = std::move(waiting_.front());
            waiting_.pop_front();
            copying_ = true;
            lock.unlock();
            copy_log(path);
            lock.lock();
            copying_ = false;
            changed_.notify_all();
        }
    }

    // Failures end here as a warning; an exception leaving the thread's function would terminate
    // the process.
    static void copy_log(const std::string& path) {
        try {
            Connection connection = get_connection(path);
            connection.execute("PRAGMA wal_checkpoint(PASSIVE)");
            connection.close();
        } catch (const std::exception& e) {
            // The log stays; the next copy (or the next commit's automatic one) takes it.
            base::app_logger()->warn("Übertragen des Datenbank-Logs fehlgeschlagen: {}", e.what());
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    bool copying_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

void checkpoint_in_background(const std::filesystem::path& file) { Checkpointer::instance().request(file); }

void wait_for_checkpoints() { Checkpointer::instance().wait_idle(); }

}  // namespace zentavo::db
