#pragma once
// Names a fixed host in "Device-Info" and the remote-client fields while it
// lives, so that tests can spell out the expected values.
#include <string>
#include "connector/QSConnector.h"

namespace FerryTest {

class FixedHostName
{
public:
    explicit FixedHostName(const std::string& name)
    {
        Quellstor::QSConnector::setHostNameSource([name] { return name; });
    }
    ~FixedHostName() { Quellstor::QSConnector::setHostNameSource(nullptr); }
    FixedHostName(const FixedHostName&) = delete;
    FixedHostName& operator=(const FixedHostName&) = delete;
};

} // namespace FerryTest
