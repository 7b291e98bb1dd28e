#include "worker/ParallelRemovals.h"

#include <algorithm>
#include <system_error>
#include "worker/CaughtException.h"

namespace Varmel {
namespace Sync {

ParallelRemovals::ParallelRemovals(Quellstor::QSConnectorPtr connector, std::size_t width)
    : m_connector(std::move(connector)), m_width(std::max<std::size_t>(width, 1))
{
}

ParallelRemovals::~ParallelRemovals()
{
    wait();
}

void ParallelRemovals::carryOut(Quellstor::QSConnector& connector, ServerRemoval& removal)
{
    try
    {
        removal.removed = connector.deleteRemoteFile(removal.parent, removal.name);
        if (removal.removed)
        {
            if (removal.folder)
                removal.gone = !connector.remoteFileExists(removal.fullPath);
            return;
        }
        // Read before the question below, which may leave a text of its own.
        removal.error = connector.getLastError();
        removal.stillThere = connector.remoteFileExists(removal.fullPath);
    }
    catch (...)
    {
        // Nothing is known of the item: it counts as still there.
        removal.removed = false;
        removal.stillThere = true;
        removal.error = caughtExceptionText();
    }
}

void ParallelRemovals::start(const std::vector<ServerRemoval*>& group)
{
    wait();
    if (group.empty())
        return;
    const std::size_t slots = std::min(group.size(), m_width);
    while (m_copies.size() < slots)
    {
        std::unique_ptr<Quellstor::QSConnector> copy(new Quellstor::QSConnector(*m_connector));
        // One thread at a time uses a copy: its connection serves its next removal.
        copy->keepTransferConnection(true);
        m_copies.push_back(std::move(copy));
    }
    for (std::size_t slot = 0; slot < slots; ++slot)
    {
        // A group wider than the copies goes in turns on each.
        std::vector<ServerRemoval*> mine;
        for (std::size_t i = slot; i < group.size(); i += slots)
            mine.push_back(group[i]);
        Quellstor::QSConnector& connector = *m_copies[slot];
        auto run = [&connector, mine] {
            for (ServerRemoval* removal : mine)
                carryOut(connector, *removal);
        };
        try
        {
            m_running.emplace_back(run);
        }
        catch (const std::system_error&)
        {
            run();
        }
    }
}

void ParallelRemovals::wait()
{
    for (std::thread& thread : m_running)
        if (thread.joinable())
            thread.join();
    m_running.clear();
}

} // namespace Sync
} // namespace Varmel
