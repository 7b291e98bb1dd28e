/*
 * Carries edits made in desktop applications back to the server and clears away edit folders that
 * are no longer needed. A thread waits on a queue that the folder monitor feeds; a change notice,
 * or a long enough row of empty waits, starts a pass over the edit folders. The pass compares each
 * file with its record, uploads changed content and rewrites the record, and collates stale or
 * incomplete folders for removal at its end. startup and shutdown share one lock, and m_stop ends
 * the thread at its next check.
 */
#include "localweb/FSWebEditWorker.h"
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "core/Exception.h"
#include "localweb/EditRecord.h"
#include "localweb/FSMonitorWebEdit.h"
#include "localweb/LocalWebController.h"
#include "localweb/ServerLogin.h"
#include "scan/DirChangeNotification.h"
#include "scan/ScanFileSystem.h"
#include "worker/UiEvent.h"
#include "worker/WorkerClock.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

} // namespace

FSWebEditWorker::FSWebEditWorker(const std::string& firstPath, const std::string& webEditFolder,
                                 LocalWebController* controller)
    : FSWebEditWorker(firstPath, webEditFolder, controller, Options())
{
}

FSWebEditWorker::FSWebEditWorker(const std::string& firstPath, const std::string& webEditFolder,
                                 LocalWebController* controller, const Options& options)
    : m_thread("Sync"), m_ready(Poco::Event::EVENT_AUTORESET), m_firstPath(firstPath), m_webEditPath(webEditFolder),
      m_controller(controller), m_clock(options.clock ? *options.clock : WorkerClock::system()),
      m_fileSystem(options.fileSystem ? *options.fileSystem : ScanFileSystem::defaultFileSystem())
{
    // uploadEdit uses the controller without a test of its own, so a null one is turned away here.
    // A clock or file system missing from the options is replaced by the system's default.
    if (!controller)
        throw Poco::InvalidArgumentException("FSWebEditWorker needs a controller");
}

FSWebEditWorker::~FSWebEditWorker()
{
    // shutdown may throw, and an exception that left a destructor would end the program.
    try
    {
        shutdown();
    }
    catch (...)
    {
    }
}

bool FSWebEditWorker::startup()
{
    Poco::FastMutex::ScopedLock lock(m_lifecycle);
    syncLog().debug("Starting FSWebEditWorker Thread");
    // m_stop is not cleared again, so a worker that was shut down cannot be started a second time.
    if (m_stop)
        return false;
    if (!m_thread.isRunning())
    {
        m_threadJoin.start(*this);
        // Returns only once run has started the monitor, so changes made after startup are not
        // missed for want of one. The lifecycle lock is held meanwhile; run must therefore not
        // take it.
        m_ready.wait();
    }
    return true;
}

bool FSWebEditWorker::shutdown()
{
    Poco::FastMutex::ScopedLock lock(m_lifecycle);
    syncLog().debug("Shutdown FSWebEditWorker Thread");
    // The flag has to be set before the event and the queue are signalled: a thread woken earlier
    // would see it still false and go back to waiting.
    m_stop = true;
    m_stopEvent.set();
    // A notice, not only a wake-up: a thread still inside a pass finds it at
    // its next wait.
    m_queue.enqueueNotification(new Poco::Notification);
    m_queue.wakeUpAll();
    m_threadJoin.join();
    syncLog().debug("FSWebEditWorker Thread exited");
    return true;
}

bool FSWebEditWorker::isIdle()
{
    // True while a thread waits on the queue. During the settling time or a pass nobody waits
    // there, so the worker counts as busy.
    return m_queue.hasIdleThreads();
}

// The thread's loop. A failed pass is logged and the loop goes on, so one bad folder or a server
// error does not end the service.
void FSWebEditWorker::run()
{
    Poco::Logger& log = syncLog();
    log.trace("Starting FS Monitor");
    // Without a monitor the idle passes remain.
    m_monitor = std::make_shared<FSMonitorWebEdit>(m_webEditPath, &m_queue, m_fileSystem);
    m_monitor->startup();
    m_ready.set();

    while (!m_stop)
    {
        Poco::AutoPtr<Poco::Notification> notice(m_clock.waitForNotification(m_queue, WAIT_MS));
        // Tested before the notice is looked at, because shutdown wakes the wait with a plain
        // notification or with none, and neither may start a pass.
        if (m_stop)
            break;
        try
        {
            if (notice.isNull())
            {
                // Reset only after a pass that ended: one that threw is tried
                // again after the next wait.
                if (++m_idleCount > IDLE_WAITS)
                {
                    doProcessChange();
                    m_idleCount = 0;
                }
            }
            else if (dynamic_cast<DirChangeNotification*>(notice.get()))
            {
                // The several events of one save settle into one pass.
                m_clock.waitForEvent(m_stopEvent, SETTLE_MS);
                if (m_stop)
                    break;
                log.trace("********* Checking WebEDIT Folders *********");
                doProcessChange();
            }
        }
        catch (const Poco::Exception& e)
        {
            log.error("run" + std::string("Poco Exception caught : ") + e.displayText() + " " + e.message());
        }
        catch (const Varmel::Exception& e)
        {
            log.error("run" + std::string("Exception caught : ") + e.message());
        }
        catch (...)
        {
            log.error("run" + std::string("Unknown Exception caught : "));
        }
    }

    try
    {
        // The monitor posts to m_queue, so it is stopped here, before the thread ends and the join
        // in shutdown returns.
        m_monitor->shutdown();
    }
    catch (...)
    {
    }
}

void FSWebEditWorker::doProcessChange()
{
    std::vector<std::string> children;
    std::string error;
    if (!m_fileSystem.list(m_webEditPath, children, error))
    {
        syncLog().trace("Error listing children for Path : " + m_webEditPath);
        return;
    }
    // Removals are only noted during the loop and carried out after it, so a stop in the middle
    // drops the whole list.
    std::vector<DelInfo> removals;
    for (const std::string& child : children)
    {
        // A stopped pass removes nothing.
        if (m_stop)
            return;
        checkEditFolder(child, removals);
    }
    removeEditFolders(removals);
}

// Decides what happens to one edit folder: leave it, upload its file or note it for removal. Only
// a complete record leads on to the comparison with the file; the other outcomes are settled in
// the switch.
void FSWebEditWorker::checkEditFolder(const std::string& child, std::vector<DelInfo>& removals)
{
    Poco::Logger& log = syncLog();
    const std::string folder = m_webEditPath + "/" + child;
    EditRecord record;
    switch (record.read(folder + "/" + EditRecord::FILE_NAME))
    {
    case EditRecord::Reading::Unreadable:
        // Also an edit folder whose launch is still downloading.
        log.trace("Error reading edit info in path : " + child);
        return;
    case EditRecord::Reading::NoName:
        log.trace("Missing name in editinfo : " + child);
        return;
    case EditRecord::Reading::BadName:
        // Such a name would make the record itself, or the folder above,
        // the file that is uploaded or removed.
        log.warning("Edit info names no file of its folder, skipping : " + child);
        return;
    case EditRecord::Reading::BadType:
        log.warning("Edit info has a field of the wrong type, skipping : " + child);
        return;
    case EditRecord::Reading::Incomplete:
        // The name was already checked by read, so the removal stays within this folder even
        // though other fields are missing.
        removals.push_back(DelInfo{child, record.name});
        return;
    case EditRecord::Reading::Complete:
        break;
    }

    const std::string localFile = folder + "/" + record.name;
    try
    {
        // The copy keeps name and path from the record, while takeFile replaces size, time and
        // checksum. The record itself stays unchanged for the comparison below.
        EditRecord current = record;
        if (!current.takeFile(localFile, m_fileSystem))
        {
            // An editor that saves by replacing the file leaves it missing for
            // a moment; then removing the file fails and the folder stays.
            log.trace("File Doesn't Exist Exception  : " + localFile);
            removals.push_back(DelInfo{child, record.name});
            return;
        }
        // Content decides, not time: saving a file again without a change causes no upload. An
        // upload also ends the check, so a changed file is not weighed for removal in the same
        // pass.
        if (current.checksum != record.checksum)
        {
            uploadEdit(child, current, localFile);
            return;
        }
        // The age runs from the time in the record, not from the file's present time, so touching
        // a file does not keep its folder. An age of exactly STALE_MINUTES still stays, as does a
        // negative one.
        const long minutes = record.minutesSinceModified(m_clock.now());
        if (minutes > STALE_MINUTES)
        {
            log.trace("Adding to Delete List for : " + localFile + " Last Changed: " + std::to_string(minutes));
            removals.push_back(DelInfo{child, record.name});
        }
        else
        {
            log.trace("No Checksum Change Detected, Skipping : " + localFile + " Last Changed: " +
                      std::to_string(minutes));
        }
    }
    catch (...)
    {
        // The file may hold edits the server does not have yet: it stays for
        // the next pass.
        log.trace("Unexpected Exception  : " + localFile);
    }
}

// Sends the file to its server folder and, only after that succeeds, writes the new state as the
// record. Each failure before this leaves the old record, whose checksum still differs, so a later
// pass tries again.
void FSWebEditWorker::uploadEdit(const std::string& child, const EditRecord& current, const std::string& localFile)
{
    Poco::Logger& log = syncLog();
    ServerLogin::Failure failure;
    Quellstor::QSConnectorPtr connector = ServerLogin::login(
        m_controller->getSettings(), "Authentication Failed or bad 2FA code or Dev Code Invalid", failure);
    if (!connector)
    {
        // Just these two kinds of failure are logged and shown to the user here; on others the
        // method returns without a message of its own.
        if (failure == ServerLogin::Failure::NoConnector || failure == ServerLogin::Failure::Other)
        {
            log.trace("Failed Login to save file back : " + current.path + " from " + localFile);
            uiPostEvent(4, "Failed Login to save edited file", 0, false);
        }
        return;
    }

    std::string error;
    if (!connector->uploadFile(current.path, localFile, error, "explorer", -1, std::string()))
    {
        // The record stays as it was, so the next pass tries again.
        log.trace("You do not have permission to write to this file on the network. Please check with your system "
                  "administrator. Error saving file upload in path : " +
                  current.path + " from " + localFile);
        uiPostEvent(4, current.name + " error saving to cloud", 0, false);
        return;
    }
    log.trace("Uploaded File OK: " + current.path + " from " + localFile);
    // The state was taken before the upload began. If the file is saved again during the upload,
    // its checksum no longer matches this record and the next pass sends it once more.
    if (current.write(m_webEditPath + "/" + child + "/" + EditRecord::FILE_NAME))
    {
        uiPostEvent(4, current.name + " saved to cloud", 0, false);
    }
    else
    {
        // The next pass uploads the file once more.
        log.trace("Error saving edit info in path : " + child);
        uiPostEvent(4, current.name + " error saving edit info", 0, false);
    }
}

// Works in two steps for each folder: first the edited file alone, then the folder with whatever
// is left in it, including the record. A failure affects just that entry, and the loop goes on
// with the next.
void FSWebEditWorker::removeEditFolders(const std::vector<DelInfo>& removals)
{
    Poco::Logger& log = syncLog();
    for (const DelInfo& item : removals)
    {
        const std::string folder = m_webEditPath + "/" + item.folder;
        const std::string file = folder + "/" + item.name;
        try
        {
            // Also the test for whether the folder may go. Removing a file that is missing throws,
            // which skips the recursive removal below and so keeps the record for an editor that
            // is about to put the file back.
            Poco::File(file).remove(false);
            log.trace("[*****] Removed Quick Edit File : " + file);
        }
        catch (...)
        {
            log.trace("Failed Deleting, Skipping : " + file);
            continue;
        }
        try
        {
            Poco::File(folder).remove(true);
            log.trace("[*****] Removed Quick Edit Folder : " + folder);
        }
        catch (...)
        {
            log.trace("Failed Deleting Quick Edit Folder, Skipping : " + folder);
        }
    }
}

} // namespace Sync
} // namespace Varmel
