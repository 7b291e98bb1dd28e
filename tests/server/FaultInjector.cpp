#include "server/FaultInjector.h"

namespace FerryTest {

void FaultInjector::add(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void FaultInjector::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

bool FaultInjector::take(const std::string& path, Fault& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it)
    {
        if (it->path != path) continue;
        if (it->skip > 0)
        {
            --it->skip;
            return false;
        }
        out = *it;
        if (it->times > 0 && --it->times == 0) m_faults.erase(it);
        return true;
    }
    return false;
}

std::size_t FaultInjector::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults.size();
}

} // namespace FerryTest
