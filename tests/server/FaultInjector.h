#pragma once
#include "server/Fault.h"
#include <mutex>
#include <string>
#include <vector>

namespace FerryTest {

// Holds the injected faults and hands out the one that hits a request.
class FaultInjector
{
public:
    void add(const Fault& fault);
    void clear();
    // The fault that hits this request to path, counting it; false when none.
    bool take(const std::string& path, Fault& out);
    // Faults added and not yet used up.
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

} // namespace FerryTest
