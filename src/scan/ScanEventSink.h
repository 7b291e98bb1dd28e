#pragma once
// Where the scan reports its progress for a user interface. The console
// program has none and takes the no-op sink; tests record the events.
#include <string>

namespace Varmel {
namespace Sync {

class ScanEventSink
{
public:
    virtual ~ScanEventSink();
    virtual void uiPostEvent(int code, const std::string& text, int value, bool flag) = 0;

    // A sink that drops every event.
    static ScanEventSink& none();
};

} // namespace Sync
} // namespace Varmel
