// The frame of an offline job: construction, the handles the manager uses,
// the transfer-pool callback and the small helpers of the run.
#include "offline/OfflineJobActivity.h"

#include <cstdlib>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/String.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/FSActivity.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// Looks only at the first record of the settings. An empty list or a null first record counts as
// not set, while a key stored with an empty value counts as set.
bool hasSetting(const RecordList& settings, const std::string& key)
{
    return !settings.empty() && settings.front() && settings.front()->count(key) > 0;
}

std::string displayPrefix(int syncType)
{
    if (syncType == FOOfflineJobData::SyncBackup)
        return "Backup: ";
    if (syncType == FOOfflineJobData::SyncNetworkFolder)
        return "Network Folder: ";
    return "";
}

} // namespace

OfflineJobActivity::OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job,
                                       const boost::shared_ptr<FOOfflineDB>& db, bool notify)
    : OfflineJobActivity(settings, job, db, notify, OfflineFileSystem::defaultFileSystem())
{
}

// The active method and the activity are bound to this object before the other members exist,
// which works because neither starts here. The file system is kept as a reference and not owned.
OfflineJobActivity::OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job,
                                       const boost::shared_ptr<FOOfflineDB>& db, bool notify,
                                       OfflineFileSystem& fileSystem)
    : m_simulMethod(this, &OfflineJobActivity::simulImpl),
      m_activity(this, &OfflineJobActivity::run),
      m_settings(settings),
      m_job(job),
      m_db(db),
      m_notify(notify),
      m_displayPrefix(displayPrefix(job.syncType)),
      m_fileSystem(fileSystem)
{
}

OfflineJobActivity::~OfflineJobActivity()
{
    // The run's passes wait for their transfers before they return, so once
    // the run has ended no transfer reaches into this object any more.
    m_abortEvent.set();
    m_activity.stop();
    // The wait has to happen here: members declared after m_activity are destroyed before it, so a
    // run still going would otherwise use a database pointer, lists and mutexes that are already
    // gone.
    m_activity.wait();
}

void OfflineJobActivity::killJob()
{
    m_killed = true;
    m_abortEvent.set();
    m_activity.stop();
}

Poco::ActiveResult<ActiveThreadContext> OfflineJobActivity::startJob(const ActiveThreadContext& job)
{
    return m_simulMethod(job);
}

// Divisions cut the remainder off: 121 s gives "2 mins", 3659 s still "60 mins", 3660 s is 61
// minutes and so "1 hours", and 7199 s is "1 hours" too.
std::string OfflineJobActivity::getTimeTakenStr(Poco::UInt64 elapsedMicroseconds)
{
    const Poco::UInt64 seconds = elapsedMicroseconds / 1000000;
    if (seconds <= 120)
        return std::to_string(seconds) + " secs";
    const Poco::UInt64 minutes = seconds / 60;
    if (minutes > 60)
        return std::to_string(seconds / 3600) + " hours";
    return std::to_string(minutes) + " mins";
}

// Without a connector the answer is false and nothing is reported. A refused login is reported
// first, and the answer is false whatever that report returns.
bool OfflineJobActivity::reconnect()
{
    if (!m_connector)
        return false;
    if (m_connector->isAuthenticated())
        return true;
    if (m_connector->Authenticate(true, true))
        return true;
    reportLoginFailure();
    return false;
}

void OfflineJobActivity::setupHTTPProps(std::shared_ptr<Poco::Net::HTTPClientSession>& session)
{
    // Set before the proxy check, because a session without a proxy returns early and needs the
    // time-out as well.
    session->setTimeout(Poco::Timespan(300, 0));
    if (!hasSetting(m_settings, Quellstor::HTTP_PROXY_HOST) || !hasSetting(m_settings, Quellstor::HTTP_PROXY_PORT))
        return;
    const Record& config = *m_settings.front();
    // The at() calls cannot throw, since both keys were checked above. A port text that does not
    // begin with a number becomes 0.
    const unsigned long port = std::strtoul(config.at(Quellstor::HTTP_PROXY_PORT).c_str(), nullptr, 10);
    session->setProxy(config.at(Quellstor::HTTP_PROXY_HOST), static_cast<Poco::UInt16>(port));
    // Credentials are added only when user and password are both present; otherwise the proxy is
    // used without them.
    if (hasSetting(m_settings, Quellstor::HTTP_PROXY_USER) && hasSetting(m_settings, Quellstor::HTTP_PROXY_PASSWORD))
        session->setProxyCredentials(config.at(Quellstor::HTTP_PROXY_USER),
                                     config.at(Quellstor::HTTP_PROXY_PASSWORD));
}

void OfflineJobActivity::clearDifferentCaseItemsDB(const std::string& parentPath, const std::string& name)
{
    std::vector<FOOfflineEntryPtr> children;
    m_db->getFOChildren(nativePath(parentPath), children);
    const std::string lowered = Poco::toLower(name);
    for (const FOOfflineEntryPtr& child : children)
    {
        // For the name "Report.txt" the record "report.txt" goes, while "Report.txt" itself and
        // "Report2.txt" stay.
        if (child->name == name || Poco::toLower(child->name) != lowered)
            continue;
        m_db->FODeleteRecord(child.get());
        // The list still holds the entry after its record is deleted, so its path can be used to
        // remove the records below it.
        if (child->type == FOOfflineEntry::KindFolder)
            m_db->FODeleteChildren(child->fullPath);
    }
}

void OfflineJobActivity::addActivity(int type, const std::string& message, const std::string& fullPath,
                                     const std::string& friendly)
{
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, static_cast<FSActivity::Type>(type), message,
                                       fullPath, friendly));
    m_db->activityAdd_WithLocalLinkPath(entry, m_job.localLinkPath);
}

std::string OfflineJobActivity::remoteFolderDate() const
{
    std::string date;
    ScanFileInfo info;
    std::string error;
    // A failed look at the folder is not reported; it only selects the current time instead.
    if (m_fileSystem.inspect(getLongPrefix(m_job.localLinkPath), info, error))
        date = AttributeManager::getUTCTimeStrFromUTCTimestamp(info.modified.utcTime());
    else
        date = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    std::string encoded;
    // The text has a space between date and time, which becomes %20; the characters in
    // URL_SPECIAL_CHARS are escaped too.
    Poco::URI::encode(date, Quellstor::URL_SPECIAL_CHARS, encoded);
    return encoded;
}

std::string OfflineJobActivity::serverFolderName() const
{
    std::string name;
    std::string parent;
    FSUtilSplitFolder(m_job.remotePath, name, parent);
    return name;
}

// Counterpart of remotePath(): both pass the same two base folders in the same order, server
// first, and differ only in which side the path comes from.
std::string OfflineJobActivity::nativePath(const std::string& serverPath) const
{
    return FOTranslateToNativePath(serverPath, m_job.remotePath, m_job.localLinkPath);
}

std::string OfflineJobActivity::remotePath(const std::string& localPath) const
{
    return FOTranslateToRemotePath(localPath, m_job.remotePath, m_job.localLinkPath);
}

} // namespace Sync
} // namespace Varmel
