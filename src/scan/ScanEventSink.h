#pragma once
// Where the scan reports its progress for a user interface. The console
// program has none and takes the no-op sink; tests record the events.
#include <string>

namespace Varmel {
namespace Sync {

// Posted once when a folder of the sync folder that held synced items, or a
// sync folder itself, is found to be a link since it was last synced as a
// folder: the message is its path below the sync root ("My Files/Docs").
// Nothing behind a link is synced; the server's changes below it wait until
// a real folder is back in its place.
const int LINKED_FOLDER_EVENT = 36;
// Posted once when a folder posted as a link is a real folder again that
// lacks nothing its records name, so that it syncs as before: the message is
// its path below the sync root.
const int FOLDER_BACK_EVENT = 39;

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
