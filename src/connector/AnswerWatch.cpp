#include "connector/AnswerWatch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include "core/Quietly.h"

namespace Quellstor {

namespace {

std::mutex& limitsMutex()
{
    static std::mutex mutex;
    return mutex;
}

AnswerLimits& processLimits()
{
    static AnswerLimits limits;
    return limits;
}

// The client's own waits on this thread so far.
thread_local AnswerWatch::Clock::duration t_ownWaits{};

AnswerWatch::Clock::duration toDuration(const Poco::Timespan& span)
{
    return std::chrono::microseconds(span.totalMicroseconds());
}

// "60 s", or "500 ms" below a second.
std::string spanText(const Poco::Timespan& span)
{
    if (span.totalMicroseconds() % Poco::Timespan::SECONDS == 0)
        return std::to_string(span.totalSeconds()) + " s";
    return std::to_string(span.totalMilliseconds()) + " ms";
}

} // namespace

// The one thread that cuts sessions whose wait passed its deadline. It knows
// every session that has waited for the server (until the session ends),
// sleeps until the earliest deadline among them and cuts those that still
// wait then. A deadline moves with every window of a body, always later, so
// the watcher wakes about once a window, not once a read; only a deadline
// earlier than the one it sleeps for has to wake it.
class AnswerWatcher
{
public:
    // Never destroyed: a thread still reading while the process ends (its
    // static objects going) must find the watcher it leaves.
    static AnswerWatcher& instance()
    {
        static AnswerWatcher* watcher = new AnswerWatcher;
        return *watcher;
    }

    // False when the watcher thread cannot run (the waits are then bounded
    // by the socket's time-out alone).
    bool join(AnswerWatch* watch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable() && !startThread())
            return false;
        m_watches.insert(watch);
        return true;
    }

    void leave(AnswerWatch* watch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watches.erase(watch);
    }

    // After a watch stored a new deadline: wakes the watcher only when it
    // sleeps for a later one. Either the watcher's second look finds the
    // deadline, or this finds the time it sleeps until (both sequentially
    // consistent), so none is missed.
    void deadlineMoved(AnswerWatch::Clock::rep deadline)
    {
        if (deadline >= m_wakeAt.load())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }

private:
    AnswerWatcher() = default;

    bool startThread()
    {
        try
        {
            m_thread = std::thread([this] { run(); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    // Cuts the watch when its thread still waits; the thread that ends its
    // wait meanwhile waits for the cut to finish, so the descriptor is still
    // the session's when it is shut down.
    static void cut(AnswerWatch& watch)
    {
        int waiting = AnswerWatch::Waiting;
        if (!watch.m_wait.compare_exchange_strong(waiting, AnswerWatch::Cutting))
            return;
        watch.m_cut = true;
        ::shutdown(watch.m_waitFd.load(), SHUT_RDWR);
        watch.m_wait = AnswerWatch::CutDone;
    }

    // The earliest deadline after now among the watches; cuts those past theirs.
    AnswerWatch::Clock::rep sweep(AnswerWatch::Clock::rep now)
    {
        AnswerWatch::Clock::rep next = NO_DEADLINE;
        for (AnswerWatch* watch : m_watches)
        {
            const AnswerWatch::Clock::rep deadline = watch->m_deadline.load();
            if (deadline > now)
            {
                next = std::min(next, deadline);
                continue;
            }
            // Past its deadline: cut when it waits; otherwise its thread
            // judges the time itself before it waits again.
            cut(*watch);
        }
        return next;
    }

    bool movedBefore(AnswerWatch::Clock::rep now, AnswerWatch::Clock::rep next) const
    {
        for (const AnswerWatch* watch : m_watches)
        {
            const AnswerWatch::Clock::rep deadline = watch->m_deadline.load();
            if (deadline > now && deadline < next)
                return true;
        }
        return false;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            const AnswerWatch::Clock::rep now = AnswerWatch::Clock::now().time_since_epoch().count();
            const AnswerWatch::Clock::rep next = sweep(now);
            m_wakeAt = next;
            if (movedBefore(now, next))
                continue;
            if (next == NO_DEADLINE)
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, AnswerWatch::Clock::time_point(AnswerWatch::Clock::duration(next)));
        }
    }

    static constexpr AnswerWatch::Clock::rep NO_DEADLINE = AnswerWatch::Clock::duration::max().count();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<AnswerWatch*> m_watches;
    // The deadline the watcher sleeps until.
    std::atomic<AnswerWatch::Clock::rep> m_wakeAt{NO_DEADLINE};
    std::thread m_thread;
};

AnswerLimits AnswerWatch::limits()
{
    std::lock_guard<std::mutex> lock(limitsMutex());
    return processLimits();
}

void AnswerWatch::setLimits(const AnswerLimits& limits)
{
    std::lock_guard<std::mutex> lock(limitsMutex());
    processLimits() = limits;
}

void AnswerWatch::ownWait(Clock::duration waited)
{
    t_ownWaits += waited;
}

AnswerWatch::AnswerWatch(Poco::Net::HTTPClientSession& session)
    : m_session(session), m_deadline(Clock::duration::max().count())
{
}

AnswerWatch::~AnswerWatch()
{
    // Waits end with their reads, also by an exception; this is the last guard.
    endWait();
    closeHeadDescriptor();
    // Only a watch that waited knows the watcher, which is never destroyed:
    // a session that ends with the process's static objects still finds it.
    if (m_joined)
        AnswerWatcher::instance().leave(this);
}

void AnswerWatch::requestSent()
{
    m_cut = false;
    m_cutLogged = false;
    m_phase = Phase::Idle;
}

void AnswerWatch::headBegins()
{
    m_limits = limits();
    m_head = m_session.getTimeout();
    if (m_limits.head.totalMicroseconds() > 0 && m_limits.head < m_head)
        m_head = m_limits.head;
    m_phase = Phase::Head;
    const bool watched = join();
    setDeadline(Clock::now() + toDuration(m_head));
    const poco_socket_t fd = m_session.socket().impl()->sockfd();
    if (!watched || fd == POCO_INVALID_SOCKET)
        return;
    // Without a descriptor of its own the head is bounded by the socket's time-out alone.
    m_headFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_headFd >= 0 && !beginWait(m_headFd))
    {
        closeHeadDescriptor();
        m_cut = true;
        throwIfCut();
    }
}

void AnswerWatch::headEnds(bool received)
{
    endWait();
    closeHeadDescriptor();
    throwIfCut();
    if (received)
        startWindow();
}

void AnswerWatch::readBegins()
{
    throwIfCut();
    if (m_phase != Phase::Body)
        return;
    // The client's own waits since the window began move its end.
    const Clock::time_point end =
        m_windowStart + toDuration(m_limits.bodyWindow) + std::max(Clock::duration::zero(), t_ownWaits - m_ownWaitMark);
    if (end.time_since_epoch().count() != m_deadline.load())
        setDeadline(end);
    const poco_socket_t fd = m_session.socket().impl()->sockfd();
    const bool watched = m_joined && fd != POCO_INVALID_SOCKET;
    if (watched ? !beginWait(fd) : Clock::now() >= end)
    {
        m_cut = true;
        throwIfCut();
    }
}

void AnswerWatch::readEnds(int got)
{
    endWait();
    throwIfCut();
    if (m_phase != Phase::Body || got <= 0)
        return;
    m_windowBytes += static_cast<std::size_t>(got);
    if (m_windowBytes >= m_limits.bodyBytes)
        startWindow();
}

void AnswerWatch::throwIfCut() const
{
    if (!m_cut)
        return;
    const std::string text = reason();
    if (m_phase == Phase::Body && !m_cutLogged)
    {
        m_cutLogged = true;
        // A body is often read through a stream that keeps the exception to
        // itself and only ends early: the cause goes to the log here.
        Varmel::Util::quietly([&] { Poco::Logger::get("root").error("Answer cut: " + text); });
    }
    throw Poco::TimeoutException(text);
}

bool AnswerWatch::join()
{
    if (!m_joined)
        m_joined = AnswerWatcher::instance().join(this);
    return m_joined;
}

void AnswerWatch::setDeadline(Clock::time_point deadline)
{
    const Clock::rep at = deadline.time_since_epoch().count();
    m_deadline = at;
    if (m_joined)
        AnswerWatcher::instance().deadlineMoved(at);
}

bool AnswerWatch::beginWait(int fd)
{
    m_waitFd = fd;
    m_wait = Waiting;
    // The watcher may have passed this watch by just before, while it did
    // not wait yet: a deadline that is over now is this thread's to enforce.
    if (Clock::now().time_since_epoch().count() < m_deadline.load())
        return true;
    endWait();
    return false;
}

void AnswerWatch::endWait()
{
    int waiting = Waiting;
    if (m_wait.compare_exchange_strong(waiting, NotWaiting) || waiting == NotWaiting)
        return;
    // The watcher is cutting: it shuts the descriptor down within moments,
    // and the descriptor must stay this session's until it has.
    while (m_wait.load() != CutDone)
        std::this_thread::yield();
    m_wait = NotWaiting;
}

void AnswerWatch::closeHeadDescriptor()
{
    if (m_headFd < 0)
        return;
    ::close(m_headFd);
    m_headFd = -1;
}

void AnswerWatch::startWindow()
{
    m_phase = Phase::Body;
    m_windowStart = Clock::now();
    m_windowBytes = 0;
    m_ownWaitMark = t_ownWaits;
    setDeadline(m_windowStart + toDuration(m_limits.bodyWindow));
}

std::string AnswerWatch::peer() const
{
    return m_session.getHost() + ":" + std::to_string(m_session.getPort());
}

std::string AnswerWatch::reason() const
{
    if (m_phase == Phase::Body)
        return "the server at " + peer() + " sent fewer than " + std::to_string(m_limits.bodyBytes) +
               " bytes of its answer in " + spanText(m_limits.bodyWindow);
    return "no complete answer head from the server at " + peer() + " within " + spanText(m_head);
}

} // namespace Quellstor
