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
// (a request sent, the head read, each read of the body) and the watch arms
// the watcher around each wait for the server.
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

    void arm(Clock::time_point deadline);
    void disarm();
    void startWindow();
    std::string peer() const;
    std::string reason() const;

    friend class AnswerWatcher;

    Poco::Net::HTTPClientSession& m_session;
    Phase m_phase = Phase::Idle;
    // Whether the watcher holds this watch now.
    bool m_armed = false;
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
