#pragma once
// Sends a group of removals at once, each on a copy of the worker's logged-in
// connector, on a thread of its own, as the transfer pool sends its
// transfers. Each copy keeps its connection for the next group, so a pass
// of many groups opens a connection per copy, not per request. A removal
// that fails, or whose thread cannot be had, costs only itself: the others
// of the group go on, and it is sent from the calling thread instead.
#include <memory>
#include <thread>
#include <vector>
#include "connector/QSConnector.h"
#include "worker/RemovalSender.h"

namespace Varmel {
namespace Sync {

class ParallelRemovals : public RemovalSender
{
public:
    // Copies of connector are made as the groups need them, at most `width`.
    ParallelRemovals(Quellstor::QSConnectorPtr connector, std::size_t width);
    // Waits for the removals on their way.
    ~ParallelRemovals() override;
    ParallelRemovals(const ParallelRemovals&) = delete;
    ParallelRemovals& operator=(const ParallelRemovals&) = delete;

    void start(const std::vector<ServerRemoval*>& group) override;
    void wait() override;

    // One removal on the given connector: the request, then for a folder
    // removed or an item refused, whether the server still holds it.
    static void carryOut(Quellstor::QSConnector& connector, ServerRemoval& removal);

private:
    Quellstor::QSConnectorPtr m_connector;
    std::size_t m_width;
    std::vector<std::unique_ptr<Quellstor::QSConnector>> m_copies;
    std::vector<std::thread> m_running;
};

} // namespace Sync
} // namespace Varmel
