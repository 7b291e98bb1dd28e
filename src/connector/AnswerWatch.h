#pragma once
// How long a session waits for a server's answer as a whole. The socket's
// time-out bounds one read only: a server that sends its answer a byte at a
// time, each byte within the time-out, would hold the request (and the
// thread that sent it) for ever. So an answer's status line and headers must
// all arrive within the request's time-out, and its body must bring at least
// a little (1 KiB) in every minute. When a limit passes during a read, a
// watcher thread shuts the session's socket down (never closes it: the
// session's thread owns it), the read fails at once, and the request fails
// with a time-out, as one the server never answered.
//
// The watch costs a transfer next to nothing: a session joins the watcher
// once, each answer takes one descriptor for its head, and a read of the body
// only moves a deadline the watcher reads (no lock, no system call, and the
// watcher sleeps on until the earliest deadline it knows).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <Poco/Timespan.h>

namespace Poco {
namespace Net {
class HTTPClientSession;
} // namespace Net
} // namespace Poco

namespace Quellstor {

struct AnswerLimits
{
    // The longest wait for an answer's status line and headers; zero: the
    // request's own time-out (the session's), the program's rule.
    Poco::Timespan head;
    // A body must bring at least bodyBytes within every bodyWindow.
    std::size_t bodyBytes = 1024;
    Poco::Timespan bodyWindow = Poco::Timespan(60, 0);
};

// The limits on the answers of one session. The session reports what it does
// (a request sent, the head read, each read of the body) and the watch tells
// the watcher when the session waits for the server and until when.
class AnswerWatch
{
public:
    typedef std::chrono::steady_clock Clock;

    // The limits of every session of the process; tests shorten them.
    static AnswerLimits limits();
    static void setLimits(const AnswerLimits& limits);

    // Time the calling thread spent waiting on the client's own account (the
    // bandwidth limit) counts for no body: a throttled transfer is not the
    // server's slowness.
    static void ownWait(Clock::duration waited);

    explicit AnswerWatch(Poco::Net::HTTPClientSession& session);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // A new request goes out: the last answer's measures are dropped.
    void requestSent();

    // Around the reading of the status line and the headers. headEnds throws
    // Poco::TimeoutException when the watcher cut the session meanwhile.
    void headBegins();
    void headEnds(bool received);

    // Around each read of the body. readBegins throws Poco::TimeoutException
    // when the body's time is up before the read; readEnds when the watcher
    // cut the session during it.
    void readBegins();
    void readEnds(int got);

    // Throws Poco::TimeoutException, naming the limit, once the watcher cut
    // the session.
    void throwIfCut() const;

private:
    enum class Phase
    {
        Idle,
        Head,
        Body
    };

    // Whether the session's thread waits for the server now, as the watcher
    // sees it; only a waiting session is cut, and a cut under way is finished
    // before the thread goes on.
    enum Wait : int
    {
        NotWaiting,
        Waiting,
        Cutting,
        CutDone
    };

    // The watcher knows this watch from its first answer until the session ends.
    bool join();
    void setDeadline(Clock::time_point deadline);
    // Begins a wait during which the watcher may shut fd down; false (and no
    // wait) when the deadline has passed already.
    bool beginWait(int fd);
    void endWait();
    void closeHeadDescriptor();
    void startWindow();
    std::string peer() const;
    std::string reason() const;

    friend class AnswerWatcher;

    Poco::Net::HTTPClientSession& m_session;
    Phase m_phase = Phase::Idle;
    bool m_joined = false;
    // The head's wait takes a duplicate of the socket's descriptor: the
    // library may close the session's own while it reads the head (on a
    // failure), and the number may go to another socket meanwhile. A read of
    // the body never closes it, and the body's waits use it as it is.
    int m_headFd = -1;
    // Shared with the watcher thread: when the current limit (the head's, or
    // the body's window) is over, in the clock's ticks; whether the thread
    // waits, and on which descriptor.
    std::atomic<Clock::rep> m_deadline;
    std::atomic<int> m_wait{NotWaiting};
    std::atomic<int> m_waitFd{-1};
    // Set by the watcher thread when it cut the session (or by a read that
    // found the body's time up).
    std::atomic<bool> m_cut{false};
    mutable bool m_cutLogged = false;
    // The head's limit, for the message of a cut.
    Poco::Timespan m_head;
    // The current window of the body: when it began, the bytes it brought,
    // and the thread's own waits when it began.
    Clock::time_point m_windowStart;
    std::size_t m_windowBytes = 0;
    Clock::duration m_ownWaitMark{};
    AnswerLimits m_limits;
};

} // namespace Quellstor
