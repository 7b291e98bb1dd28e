#pragma once
// Watches the whole sync folder with inotify on its own thread and posts one
// DirChangeNotification into the sync worker's queue when something changes.
// The thread sleeps in select on the inotify descriptor and a wake-up pipe.
#include <atomic>
#include <map>
#include <string>
#include <sys/types.h>
#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "core/ThreadJoin.h"

namespace Varmel {
namespace Sync {

class ScanFileSystem;

class FSMonitor : public Poco::Runnable
{
public:
    FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue);
    FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue, ScanFileSystem& fileSystem);
    // Stops and joins a thread still running.
    ~FSMonitor() override;
    FSMonitor(const FSMonitor&) = delete;
    FSMonitor& operator=(const FSMonitor&) = delete;

    // Creates the wake-up pipe and starts the thread; returns once it runs.
    bool startup();
    // Stops the thread through the pipe and joins it. Always true.
    bool shutdown();

    void run() override;
    void process();
    // Watches a folder and every folder below it not watched yet.
    void addWatches(int fd, const std::string& folder);
    void removeWatches(int fd);
    // Examines every event of one batch read from the inotify descriptor and
    // posts a notice for a change; 10 when all watches must be rebuilt, else 0.
    int examineEvents(int fd, const char* events, ssize_t length);

protected:
    // What sets one monitor apart from another watching a tree of its own:
    // the logger and the name its lines carry. Neither descends into links to
    // folders.
    struct Flavour
    {
        std::string name;
        // Traced with the root path when the monitor starts.
        std::string startText;
    };
    FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue, ScanFileSystem& fileSystem,
              const Flavour& flavour);

    // The two descriptors the monitor cannot do without, both close-on-exec;
    // as the system calls answer (-1 with errno on failure), so that a test
    // can make them fail. A subclass that overrides them stops the thread in
    // its own destructor.
    virtual int createPipe(int fds[2]);
    virtual int createInotify();

private:
    // Waits for one batch of events and examines it; the answer of
    // examineEvents, or 0.
    int doSelect(int fd);
    void closeReadEnd();

    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
    Poco::Event m_readyEvent;
    std::atomic<bool> m_stop;
    std::string m_rootPath;
    Poco::NotificationQueue* m_queue;
    ScanFileSystem& m_fileSystem;
    Flavour m_flavour;
    int m_pipeFD[2];
    std::map<int, std::string> m_watchList; // watch descriptor to folder
};

} // namespace Sync
} // namespace Varmel
