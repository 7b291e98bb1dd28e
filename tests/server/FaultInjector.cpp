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

namespace {
bool fieldsMatch(const Fault& fault, const FaultInjector::FieldLookup& lookup)
{
    for (const auto& field : fault.fields)
    {
        std::string value;
        if (!lookup || !lookup(field.first, value) || value != field.second) return false;
    }
    return true;
}
} // namespace

bool FaultInjector::take(const std::string& path, Fault& out)
{
    return take(path, FieldLookup(), out);
}

bool FaultInjector::take(const std::string& path, const FieldLookup& lookup, Fault& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it)
    {
        if (it->path != path || !fieldsMatch(*it, lookup)) continue;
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
