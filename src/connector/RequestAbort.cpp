/*
 * Keeps a process-wide set of live client sessions and a stop flag, so that one call can break off
 * the network work of other threads. Sessions enter and leave the set under one mutex; the flag is
 * atomic and read without it. abortAll() raises the flag and then cuts the sockets, and later
 * connects and failure messages consult the flag.
 */
#include "connector/RequestAbort.h"

#include <sys/socket.h>
#include <atomic>
#include <set>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

namespace Quellstor {

namespace {

std::atomic<bool> g_aborted{false};

Poco::FastMutex& registryMutex()
{
    static Poco::FastMutex mutex;
    return mutex;
}

std::set<Poco::Net::HTTPSession*>& registry()
{
    static std::set<Poco::Net::HTTPSession*> sessions;
    return sessions;
}

} // namespace

void RequestAbort::abortAll()
{
    // The flag must go up before the walk: a session that connects too late to be cut then finds
    // it set in the check after its connect.
    g_aborted = true;
    // Held for the whole walk, so a session being destroyed waits in remove() and its socket stays
    // valid here.
    Poco::FastMutex::ScopedLock lock(registryMutex());
    for (Poco::Net::HTTPSession* session : registry())
    {
        // Only the descriptor is shut down, never closed: the session's own
        // thread still owns it (and a TLS session its state), and its next
        // read or write fails at once.
        const poco_socket_t fd = session->socket().impl()->sockfd();
        if (fd != POCO_INVALID_SOCKET)
            ::shutdown(fd, SHUT_RDWR);
    }
}

void RequestAbort::clear()
{
    g_aborted = false;
}

bool RequestAbort::aborted()
{
    return g_aborted.load();
}

void RequestAbort::throwIfAborted()
{
    if (g_aborted)
        throw Poco::Net::NetException("The program is stopping: request cancelled");
}

bool RequestAbort::stopping(Poco::Event* cancel)
{
    // A wait of 0 only polls and does not block; without an event the flag alone decides.
    return g_aborted || (cancel && cancel->tryWait(0));
}

void RequestAbort::logFailure(Poco::Logger& logger, const std::string& line, Poco::Event* cancel)
{
    if (stopping(cancel))
        logger.information(line + " (cut short by the stop)");
    else
        logger.error(line);
}

void RequestAbort::add(Poco::Net::HTTPSession* session)
{
    Poco::FastMutex::ScopedLock lock(registryMutex());
    registry().insert(session);
}

void RequestAbort::remove(Poco::Net::HTTPSession* session)
{
    Poco::FastMutex::ScopedLock lock(registryMutex());
    registry().erase(session);
}

} // namespace Quellstor
