/*
 * Turns inotify events for a folder tree into a queued change notice, on a thread that startup()
 * creates and shutdown() ends. process() runs there: it sets watches from the root down, then
 * loops over doSelect(), which blocks for a batch of events and hands it to examineEvents(). An
 * answer of 10 makes the loop drop the watches and set them again. m_watchList ties each watch
 * descriptor to its folder's path and has no lock, so it belongs to that thread while it runs;
 * shutdown() reaches the thread through m_stop and the pipe.
 */
#include "scan/FSMonitor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <sys/inotify.h>
#include <sys/select.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include "core/Quietly.h"
#include "scan/DirChangeNotification.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

namespace {

// Changes of attributes alone, such as a chmod, are not in the mask and cause no notice.
const uint32_t WATCH_MASK = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF;

} // namespace

FSMonitor::FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue)
    : FSMonitor(rootPath, queue, ScanFileSystem::defaultFileSystem())
{
}

FSMonitor::FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue, ScanFileSystem& fileSystem)
    : FSMonitor(rootPath, queue, fileSystem, Flavour{"FSMonitor", "FS monitoring for changes for "})
{
}

FSMonitor::FSMonitor(const std::string& rootPath, Poco::NotificationQueue* queue, ScanFileSystem& fileSystem,
                     const Flavour& flavour)
    : m_thread("Sync"), m_readyEvent(true), m_stop(false), m_rootPath(rootPath), m_queue(queue),
      m_fileSystem(fileSystem), m_flavour(flavour)
{
    // -1 marks an end that is not open; the closing code tests for it, so a monitor that was never
    // started closes no descriptor.
    m_pipeFD[0] = -1;
    m_pipeFD[1] = -1;
}

FSMonitor::~FSMonitor()
{
    // A thread left running would go on using this object once it is gone.
    if (m_pipeFD[1] >= 0 || m_thread.isRunning())
        shutdown();
    // The thread closes this end itself when the pipe wakes it; it is still open if the thread
    // ended early. It has to wait for the join, because doSelect() may be using it until then.
    closeReadEnd();
}

bool FSMonitor::startup()
{
    Poco::Logger& log = Poco::Logger::get(m_flavour.name);
    try
    {
        log.trace(m_flavour.startText + m_rootPath);
        // Close-on-exec, like the inotify descriptor: a program the client
        // starts must not keep the monitor's descriptors open.
        if (createPipe(m_pipeFD) != 0)
        {
            m_pipeFD[0] = m_pipeFD[1] = -1;
            log.error(m_flavour.name + ":: pipe creation failed!");
            return false;
        }
        // The pipe must exist before the thread does, since doSelect() reads m_pipeFD[0] without a
        // lock.
        m_threadJoin.start(*this);
        // run() sets this event before process() has created the inotify instance or a watch, so
        // true means that the thread runs, not that changes are being seen yet.
        m_readyEvent.wait();
        return true;
    }
    catch (...)
    {
        // A pipe made before the exception stays in m_pipeFD, for the destructor to close.
        return false;
    }
}

bool FSMonitor::shutdown()
{
    // Also the destructor's way out: the thread is stopped and joined even
    // when these lines cannot be logged.
    Util::quietly([this] { Poco::Logger::get("Sync").trace("Shutdown " + m_flavour.name + " Thread"); });
    // Set before the pipe is written: a thread woken first would close the read end, find m_stop
    // still false and return to a select that the pipe can no longer end.
    m_stop = true;
    if (m_pipeFD[1] >= 0)
    {
        // The text is never read; the signal is that the read end becomes readable. Should the
        // write fail, the close below does the same, as select reports end of file as readable
        // too.
        ssize_t written = ::write(m_pipeFD[1], "shutdown", 8);
        (void)written;
        ::close(m_pipeFD[1]);
        m_pipeFD[1] = -1;
    }
    // Also a thread that ended by itself (without an inotify instance).
    m_threadJoin.join();
    Util::quietly([this] { Poco::Logger::get("Sync").trace(m_flavour.name + " Thread exited"); });
    return true;
}

void FSMonitor::run()
{
    m_readyEvent.set();
    process();
}

int FSMonitor::createPipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC);
}

int FSMonitor::createInotify()
{
    return inotify_init1(IN_CLOEXEC);
}

void FSMonitor::closeReadEnd()
{
    if (m_pipeFD[0] >= 0)
    {
        ::close(m_pipeFD[0]);
        m_pipeFD[0] = -1;
    }
}

void FSMonitor::process()
{
    Poco::Logger& log = Poco::Logger::get(m_flavour.name);
    try
    {
        log.trace("FS Linux Monitor process starting");
        int fd = createInotify();
        if (fd < 0)
        {
            // The thread ends here although startup() may already have returned true; the log is
            // where this failure shows.
            log.error("inotify init failed with errno " + std::to_string(errno));
            return;
        }
        addWatches(fd, m_rootPath);
        log.trace("Watching: " + std::to_string(m_watchList.size()) + " folders for changes");
        while (!m_stop)
        {
            if (doSelect(fd) == 10)
            {
                // addWatches() does not descend into a folder whose descriptor is already listed,
                // so the list must be emptied first for the walk to reach new folders and record
                // the new paths of moved ones.
                removeWatches(fd);
                addWatches(fd, m_rootPath);
                log.trace("Watching: " + std::to_string(m_watchList.size()) + " folders for changes");
            }
        }
        removeWatches(fd);
        ::close(fd);
    }
    catch (std::exception& e)
    {
        Util::quietly([&] { log.error(std::string("process") + " Exception [" + e.what() + "] caught "); });
    }
    catch (...)
    {
        Util::quietly([&log] { log.error(std::string("process") + " unknown exception caught "); });
    }
}

void FSMonitor::addWatches(int fd, const std::string& folder)
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    if (m_stop)
        return;
    // Below the root only what was found to be a folder itself is watched,
    // even if the entry is swapped for a link meanwhile: a linked folder is
    // not synced, and its changes are no reason to scan.
    const uint32_t noLinks = folder != m_rootPath ? IN_DONT_FOLLOW | IN_ONLYDIR : 0;
    int wd = inotify_add_watch(fd, folder.c_str(), WATCH_MASK | noLinks);
    if (wd < 0)
    {
        // Other failures end here too, for example ENOENT for a folder deleted since it was
        // listed. This folder and what lies below it stay unwatched, while the caller goes on with
        // its siblings.
        log.error("addWatches: Possible watch limit reached. failed with errno " + std::to_string(errno));
        return;
    }
    // The kernel answers a folder already watched (mounted a second time
    // below itself) with its descriptor: never descend twice.
    if (!m_watchList.emplace(wd, folder).second)
        return;

    // Listed after the watch is set: a subfolder created before the listing is found by it, and
    // one created later raises IN_CREATE. In the opposite order one made in between would be
    // missed.
    std::vector<std::string> names;
    std::string error;
    if (!m_fileSystem.list(folder, names, error))
    {
        // The folder's own watch stays, so changes directly in it are still noticed.
        log.trace("addWatches: error listing children for : " + folder);
        return;
    }
    ScanFileInfo info;
    for (const std::string& name : names)
    {
        if (m_stop)
            return;
        const std::string path = folder + "/" + name;
        if (!m_fileSystem.inspect(path, info, error))
        {
            log.trace("addWatches: exception processing : " + path);
            continue;
        }
        if (info.isDirectory && !info.isLink)
            addWatches(fd, path);
    }
}

void FSMonitor::removeWatches(int fd)
{
    for (const auto& watch : m_watchList)
        inotify_rm_watch(fd, watch.first);
    m_watchList.clear();
}

int FSMonitor::doSelect(int fd)
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    int pipeRead = m_pipeFD[0];
    if (pipeRead >= 0)
        FD_SET(pipeRead, &readable);
    // select wants the highest descriptor plus one: with fd 7 and pipe end 5 it is 8. Without a
    // timeout the thread sleeps until an event or the pipe wakes it.
    int count = ::select((pipeRead > fd ? pipeRead : fd) + 1, &readable, nullptr, nullptr, nullptr);
    if (count < 0)
    {
        // A signal can interrupt select as well; 0 sends process() back to its m_stop test and,
        // unless stopping, into another select.
        log.trace("iNotify: doSelect failed with errno " + std::to_string(errno));
        return 0;
    }
    if (count == 0)
    {
        log.trace("iNotify: doSelect timed out");
        return 0;
    }
    // Looked at before the events, so a shutdown does not wait for a pending batch to be examined.
    if (pipeRead >= 0 && FD_ISSET(pipeRead, &readable))
    {
        closeReadEnd();
        log.trace("iNotify: doselect time to die");
        return 0;
    }
    if (!FD_ISSET(fd, &readable))
        return 0;

    // Aligned because examineEvents() casts positions in it to inotify_event. An event takes at
    // most 16 + 256 = 272 bytes with a 255-byte name, so at least 120 fit into one read.
    alignas(struct inotify_event) char buffer[32768];
    ssize_t length = ::read(fd, buffer, sizeof(buffer));
    if (length < 0)
    {
        if (errno == EINTR)
            log.trace("iNotify: EINTR. Ignoring");
        else
            log.error("iNotify: read call failed with errno " + std::to_string(errno));
        return 0;
    }
    if (length == 0)
    {
        log.error("read call failed because buffer supplied is too small");
        return 0;
    }
    return examineEvents(fd, buffer, length);
}

int FSMonitor::examineEvents(int fd, const char* buffer, ssize_t length)
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    bool changed = false;
    bool rebuild = false;
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;)
    {
        const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        // Moved on before any continue below can skip it. A header of 16 bytes with len 16 takes
        // the offset from 0 to 32; an offset beyond length means the name is cut off, and the
        // event is not used.
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (offset > length)
            break;
        // len counts the NUL padding too: "a.txt" may come with len 16, and strnlen cuts it back
        // to 5.
        const std::string name = event->len > 0 ? std::string(event->name, strnlen(event->name, event->len))
                                                : std::string();
        log.trace("iNotify: changed: " + name + " WD: " + std::to_string(event->wd) + " Mask: 0x" +
                  Poco::NumberFormatter::formatHex(event->mask));
        if (event->mask & IN_Q_OVERFLOW)
        {
            // Events were lost: what changed is unknown, and so is whether
            // new folders appeared that need watches.
            log.trace("iNotify: Event queue overflowed, recreate Watches");
            changed = true;
            rebuild = true;
            continue;
        }
        // The kernel sends this once a watch is gone, also for each one removeWatches() takes
        // away. Counted as a change, it would make every rebuild announce itself.
        if (event->mask & IN_IGNORED)
        {
            m_watchList.erase(event->wd);
            continue;
        }
        changed = true;
        if (!(event->mask & IN_ISDIR))
            continue;
        // The parent is missing when the event was queued under a watch that has since been
        // removed; without its path the new folder cannot be located, so everything is rebuilt.
        std::map<int, std::string>::const_iterator parent = m_watchList.find(event->wd);
        if ((event->mask & IN_CREATE) && parent != m_watchList.end() && !rebuild)
        {
            // Watched at once, so that files made in it right away are seen.
            addWatches(fd, parent->second + "/" + name);
        }
        else
        {
            // A moved folder keeps its watch while m_watchList still holds the old path, and one
            // moved in has no watch yet; walking again from the root settles both.
            log.trace("iNotify: Directory changed, recreate Watches");
            rebuild = true;
        }
    }
    // A notification still waiting in the queue, of whatever kind, holds back another, so a burst
    // of events does not pile up notices. The queue takes ownership of the new object.
    if (changed && m_queue && m_queue->size() == 0)
    {
        log.trace("iNotify: Enqueue Dir Change Notification");
        m_queue->enqueueNotification(new DirChangeNotification);
    }
    return rebuild ? 10 : 0;
}

} // namespace Sync
} // namespace Varmel
