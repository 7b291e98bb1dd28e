#pragma once
// Finishes what a web-edit launch starts. Woken by its folder monitor after
// every change below the web-edit folder (and otherwise about every five
// minutes), the worker runs one pass over the edit folders: a file whose
// content differs from its record is uploaded back into its server folder and
// the record brought up to date; an edit folder whose file has stayed
// unchanged for more than 25 whole minutes, or whose record is incomplete, is
// removed. A changed file stays, however old, until it has reached the server.
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include "core/ThreadJoin.h"

namespace Varmel {
namespace Sync {

class EditRecord;
class FSMonitorWebEdit;
class LocalWebController;
class ScanFileSystem;
class WorkerClock;

// An edit folder listed for removal during a pass.
struct DelInfo
{
    std::string folder; // its name below the web-edit folder
    std::string name;   // the edited file's name in it
};

class FSWebEditWorker : public Poco::Runnable
{
public:
    // The seams of a worker; each empty member keeps the real one.
    struct Options
    {
        // Now (the age of an edit) and every wait of the thread.
        WorkerClock* clock = nullptr;
        // The listing of the web-edit folder, the status of the edited files
        // and the monitor's walk.
        ScanFileSystem* fileSystem = nullptr;
    };

    // A wait of the thread for a notice; a pass follows every IDLE_WAITS + 1
    // waits that found none, and SETTLE_MS after a notice.
    static const long WAIT_MS = 5000;
    static const int IDLE_WAITS = 60;
    static const long SETTLE_MS = 1000;
    // An unchanged edit is removed once its file is more whole minutes old.
    static const long STALE_MINUTES = 25;

    // controller must not be null and must outlive the worker; firstPath is kept unused.
    FSWebEditWorker(const std::string& firstPath, const std::string& webEditFolder, LocalWebController* controller);
    FSWebEditWorker(const std::string& firstPath, const std::string& webEditFolder, LocalWebController* controller,
                    const Options& options);
    // Stops and joins first (shutdown may already have run).
    ~FSWebEditWorker() override;
    FSWebEditWorker(const FSWebEditWorker&) = delete;
    FSWebEditWorker& operator=(const FSWebEditWorker&) = delete;

    // Starts the thread, which starts the monitor; returns once it runs.
    bool startup();
    // Stops the thread (and with it the monitor) and joins it; a worker
    // stopped once stays stopped.
    bool shutdown();
    // True while the thread waits for a notice, that is outside a pass.
    bool isIdle();
    void run() override;

    // One pass over the edit folders.
    void doProcessChange();

private:
    void checkEditFolder(const std::string& child, std::vector<DelInfo>& removals);
    void uploadEdit(const std::string& child, const EditRecord& current, const std::string& localFile);
    void removeEditFolders(const std::vector<DelInfo>& removals);

    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
    Poco::Event m_ready;
    Poco::NotificationQueue m_queue;
    std::atomic<bool> m_stop{false};
    // Cuts the settling wait short when the worker stops.
    Poco::Event m_stopEvent{Poco::Event::EVENT_MANUALRESET};
    Poco::FastMutex m_lifecycle;
    std::string m_firstPath;
    std::string m_webEditPath;
    LocalWebController* m_controller;
    WorkerClock& m_clock;
    ScanFileSystem& m_fileSystem;
    std::shared_ptr<FSMonitorWebEdit> m_monitor;
    int m_idleCount = 0;
};

} // namespace Sync
} // namespace Varmel
