#include "worker/UiEvent.h"
#include <mutex>
#include <shared_mutex>

namespace Varmel {
namespace Sync {

namespace {

// Events arrive from every thread; the lock lets setUiEventSink wait for the
// calls still running in a sink that is about to go away.
std::shared_mutex& sinkLock()
{
    static std::shared_mutex lock;
    return lock;
}

ScanEventSink*& installedSink()
{
    static ScanEventSink* sink = nullptr;
    return sink;
}

class Forwarder : public ScanEventSink
{
public:
    void uiPostEvent(int code, const std::string& text, int value, bool flag) override
    {
        Sync::uiPostEvent(code, text, value, flag);
    }
};

} // namespace

void uiPostEvent(uiEventType code, const std::string& message, int level, bool flag)
{
    std::shared_lock<std::shared_mutex> lock(sinkLock());
    if (ScanEventSink* sink = installedSink()) sink->uiPostEvent(code, message, level, flag);
}

void setUiEventSink(ScanEventSink* sink)
{
    std::unique_lock<std::shared_mutex> lock(sinkLock());
    installedSink() = sink;
}

ScanEventSink& uiEventHook()
{
    static Forwarder forwarder;
    return forwarder;
}

} // namespace Sync
} // namespace Varmel
