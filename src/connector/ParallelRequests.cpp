/*
 * Runs requests side by side on a fixed set of slots, each with its own connector copy and a
 * thread started on demand. start stores the request and marks the slot busy under m_mutex, and
 * m_work wakes the slot's serve loop. When the request has ended, serve clears busy and signals
 * m_ended, on which start and waitForAll wait. Connectors are used outside the mutex, so copyFrom
 * may replace them only while no slot is busy.
 */
#include "connector/ParallelRequests.h"
#include <system_error>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include "connector/RequestAbort.h"

namespace Quellstor {

namespace {

// Order counts: the same cookies in another order are taken for a new login.
bool sameLogin(const std::vector<Poco::Net::HTTPCookie>& a, const std::vector<Poco::Net::HTTPCookie>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].getName() != b[i].getName() || a[i].getValue() != b[i].getValue())
            return false;
    return true;
}

} // namespace

// The slots are never resized, because running threads hold references into the vector.
ParallelRequests::ParallelRequests(const QSConnector& source, std::size_t width) : m_slots(width ? width : 1)
{
    copyFrom(source);
}

ParallelRequests::~ParallelRequests()
{
    waitForAll();
    {
        // Set under the mutex so that a thread about to sleep on m_work cannot miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (Slot& slot : m_slots)
        if (slot.thread.joinable())
            slot.thread.join();
}

void ParallelRequests::copyFrom(const QSConnector& source)
{
    for (Slot& slot : m_slots)
    {
        slot.connector.reset(new QSConnector(source));
        slot.connector->keepTransferConnection(true);
    }
}

void ParallelRequests::follow(const QSConnector& source)
{
    waitForAll();
    // The first copy can speak for all, since copyFrom gives each slot the same login.
    if (!sameLogin(m_slots.front().connector->getCookies(), source.getCookies()) ||
        m_slots.front().connector->isAuthenticated() != source.isAuthenticated())
        copyFrom(source);
}

void ParallelRequests::start(Request request)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot* free = nullptr;
    m_ended.wait(lock, [&] {
        for (Slot& slot : m_slots)
            if (!slot.busy)
            {
                free = &slot;
                return true;
            }
        return false;
    });
    if (!free->thread.joinable())
    {
        // The new thread blocks on m_mutex until start lets go of it, by which time its request is
        // in place.
        try
        {
            free->thread = std::thread(&ParallelRequests::serve, this, static_cast<std::size_t>(free - m_slots.data()));
        }
        catch (const std::system_error& e)
        {
            // No thread to be had: the request goes here and now, one after
            // the other, as it would without the set.
            lock.unlock();
            Poco::Logger::get("root").error(std::string("ParallelRequests : no thread for a request: ") + e.what());
            run(request, *free->connector);
            return;
        }
    }
    free->busy = true;
    free->pending = std::move(request);
    lock.unlock();
    // All slots share this condition, so waking just one thread could wake the wrong one.
    m_work.notify_all();
}

void ParallelRequests::run(const Request& request, QSConnector& connector)
{
    // An exception leaving a thread function would end the process, and serve would never clear
    // busy.
    try
    {
        request(connector);
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(Poco::Logger::get("root"), "ParallelRequests : Poco Exception caught : " + e.displayText());
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("root").error(std::string("ParallelRequests : Exception caught : ") + e.what());
    }
    catch (...)
    {
        Poco::Logger::get("root").error("ParallelRequests : Unknown Exception caught : ");
    }
}

void ParallelRequests::waitForAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait(lock, [this] {
        for (const Slot& slot : m_slots)
            if (slot.busy)
                return false;
        return true;
    });
}

void ParallelRequests::serve(std::size_t index)
{
    Slot& slot = m_slots[index];
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_work.wait(lock, [&] { return m_stopping || slot.pending; });
        // A pending request is served even when stopping.
        if (!slot.pending)
            return;
        Request request;
        // The swap empties pending, or the next wait would run the same request again.
        request.swap(slot.pending);
        lock.unlock();
        run(request, *slot.connector);
        lock.lock();
        slot.busy = false;
        m_ended.notify_all();
    }
}

} // namespace Quellstor
