#include "connector/AnswerWatch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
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

// The one thread that cuts sessions whose wait passed its deadline. A session
// is armed only while its thread waits for the server, with a duplicate of
// its socket's descriptor: a shutdown through the duplicate reaches that
// socket even when the session has closed its own descriptor meanwhile (and
// the number went to another socket).
class AnswerWatcher
{
public:
    // Never destroyed: a thread still reading while the process ends (its
    // static objects going) must find the watcher it disarms.
    static AnswerWatcher& instance()
    {
        static AnswerWatcher* watcher = new AnswerWatcher;
        return *watcher;
    }

    // False when the descriptor could not be taken (the wait is then bounded
    // by the socket's time-out alone).
    bool arm(AnswerWatch* watch, int fd, AnswerWatch::Clock::time_point deadline)
    {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return false;
        bool earliest = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_armed)
                earliest = earliest && deadline < entry.second.deadline;
            const auto old = m_armed.find(watch);
            if (old != m_armed.end())
            {
                ::close(old->second.fd);
                m_armed.erase(old);
            }
            if (!m_thread.joinable() && !startThread())
            {
                ::close(own);
                return false;
            }
            m_armed.emplace(watch, Armed{own, deadline});
        }
        // The watcher sleeps until the earliest deadline it knows; only an
        // earlier one needs it awake.
        if (earliest)
            m_wake.notify_all();
        return true;
    }

    void disarm(AnswerWatch* watch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto armed = m_armed.find(watch);
        if (armed == m_armed.end())
            return;
        ::close(armed->second.fd);
        m_armed.erase(armed);
    }

private:
    struct Armed
    {
        int fd;
        AnswerWatch::Clock::time_point deadline;
    };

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

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (m_armed.empty())
            {
                m_wake.wait(lock);
                continue;
            }
            const auto now = AnswerWatch::Clock::now();
            auto next = AnswerWatch::Clock::time_point::max();
            for (auto it = m_armed.begin(); it != m_armed.end();)
            {
                if (it->second.deadline <= now)
                {
                    it->first->m_cut = true;
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    ::close(it->second.fd);
                    it = m_armed.erase(it);
                    continue;
                }
                next = std::min(next, it->second.deadline);
                ++it;
            }
            if (next != AnswerWatch::Clock::time_point::max())
                m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<AnswerWatch*, Armed> m_armed;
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

AnswerWatch::AnswerWatch(Poco::Net::HTTPClientSession& session) : m_session(session)
{
}

AnswerWatch::~AnswerWatch()
{
    disarm();
}

void AnswerWatch::requestSent()
{
    disarm();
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
    arm(Clock::now() + toDuration(m_head));
}

void AnswerWatch::headEnds(bool received)
{
    disarm();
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
    if (Clock::now() >= end)
    {
        m_cut = true;
        throwIfCut();
    }
    arm(end);
}

void AnswerWatch::readEnds(int got)
{
    disarm();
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

void AnswerWatch::arm(Clock::time_point deadline)
{
    const poco_socket_t fd = m_session.socket().impl()->sockfd();
    if (fd != POCO_INVALID_SOCKET)
        m_armed = AnswerWatcher::instance().arm(this, fd, deadline);
}

void AnswerWatch::disarm()
{
    // Only an armed watch reaches the watcher: a session that outlives it
    // (one kept in a static at the end of the process) never does.
    if (!m_armed)
        return;
    m_armed = false;
    AnswerWatcher::instance().disarm(this);
}

void AnswerWatch::startWindow()
{
    m_phase = Phase::Body;
    m_windowStart = Clock::now();
    m_windowBytes = 0;
    m_ownWaitMark = t_ownWaits;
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
