#pragma once
// A few requests on their way at once, each on a copy of one logged-in
// connector that keeps its connection from one request to the next. For a
// pass that sends a handful of requests side by side (removals right after a
// look, say), which one after the other would cost a round trip each, and on
// new connections one more. Each copy has a thread of its own, made for the
// first request it serves and ended with the set, and serves one request at
// a time; the kept connections stay open between requests and between the
// passes of an owner that keeps the set (the server closes them when they
// have been idle too long, and the copy then opens a new one).
//
// The set is used from one thread, its owner's: start hands a request to a
// free copy, waitForAll waits for every request started so far. A request
// runs on the copy's thread with the copy as its connector: whatever it
// shares with the owner's thread or with the other requests must be guarded
// (or written to a slot of its own, read after waitForAll). A request that
// throws is logged ("root") and counts as ended.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "connector/QSConnector.h"

namespace Quellstor {

class ParallelRequests
{
public:
    typedef std::function<void(QSConnector&)> Request;

    // width: how many requests may be on their way at once (0 counts as 1).
    ParallelRequests(const QSConnector& source, std::size_t width);
    // Waits for the requests started, then ends the threads.
    ~ParallelRequests();
    ParallelRequests(const ParallelRequests&) = delete;
    ParallelRequests& operator=(const ParallelRequests&) = delete;

    std::size_t width() const { return m_slots.size(); }
    // Takes the source's login when its cookies changed since the copies
    // were made (the owner logged in again): the copies then drop their
    // connections. Waits for the requests on their way first.
    void follow(const QSConnector& source);
    // Hands the request to a free copy (the first free one, so that few
    // connections carry a small load), waiting while all are busy; returns
    // once it is handed over.
    void start(Request request);
    // Waits until every request started so far has ended.
    void waitForAll();

private:
    struct Slot
    {
        std::unique_ptr<QSConnector> connector;
        Request pending;
        bool busy = false;
        std::thread thread;
    };

    void serve(std::size_t index);
    // Runs the request, catching and logging whatever it throws.
    static void run(const Request& request, QSConnector& connector);
    void copyFrom(const QSConnector& source);

    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_ended;
    bool m_stopping = false;
};

} // namespace Quellstor
