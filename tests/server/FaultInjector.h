#pragma once
#include "server/Fault.h"
#include <functional>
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
    // Answers whether the request carries a query or form field of that name
    // and gives its value; asked only for faults that name fields.
    using FieldLookup = std::function<bool(const std::string& name, std::string& value)>;

    // The fault that hits this request to path, counting it; false when none.
    // Without a lookup, faults that name fields never hit.
    bool take(const std::string& path, Fault& out);
    bool take(const std::string& path, const FieldLookup& lookup, Fault& out);
    // Faults added and not yet used up.
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

} // namespace FerryTest
