// The run of one offline job: settings, connection, permission check, base
// folders, the two passes, the end-of-run record, statistics and the backup
// record posted after a backup.
#include "offline/OfflineJobActivity.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>
#include "connector/VarmelXmlParser.h"
#include "core/Exception.h"
#include "core/QuellstorDefs.h"
#include "core/Quietly.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/FSUtil.h"
#include "store/FSActivity.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& jobLog()
{
    return Poco::Logger::get("OfflineJobActivity");
}

// The non-empty "|"-separated tokens of a list setting, as they stand.
std::vector<std::string> listTokens(const std::string& value)
{
    std::vector<std::string> tokens;
    Poco::StringTokenizer tokenizer(value, "|");
    // Without options the tokenizer also yields empty tokens, so "exe||tmp" arrives as three, and
    // the middle one is dropped here. Spaces around a token are kept as part of it.
    for (const std::string& token : tokenizer)
        if (!token.empty())
            tokens.push_back(token);
    return tokens;
}

// The match is case-sensitive and looks anywhere in the path, not just at its first component. The
// answer decides which activity type run() clears and whether checkServerStatus() asks for the
// network folder permission.
bool isNetworkFolderPath(const std::string& serverFolder)
{
    return serverFolder.find("EXTERNAL") != std::string::npos;
}

// Permission has to be stated outright: an empty list, a null first record, a missing key and a
// value other than "1" all count as not allowed.
bool statusAllows(const RecordList& status, const std::string& key)
{
    if (status.empty() || !status.front())
        return false;
    auto it = status.front()->find(key);
    return it != status.front()->end() && it->second == "1";
}

// The last component of a local folder for texts the user sees: one ending
// separator is dropped first, so "/home/u/Docs/" names "Docs" as well.
std::string folderName(const std::string& localFolder)
{
    const std::string trimmed = FORemoveEndingSlash(localFolder);
    const std::string::size_type cut = trimmed.find_last_of("/\\");
    // For "/home/u/Docs" the last separator is at index 7 and the name starts at 8. A path without
    // a separator, such as "D:", is returned whole.
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Poco::Timestamp() is the current time in UTC. It has to stay UTC, because finishRun() stores
// this text as lastRun and converts it to local time when it reports the run.
std::string utcNowText()
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace

// Takes the job through its phases in a fixed order and gives up at the first one that fails. The
// early returns skip the last line, so they set m_finished themselves; the exception is the return
// after connect(), which has already decided whether the job counts as finished.
void OfflineJobActivity::run()
{
    Poco::Logger& log = jobLog();
    log.trace("run");
    try
    {
        // Started before the settings and the login, so the time reported covers connecting and
        // scanning as well as the transfers.
        Poco::Stopwatch watch;
        watch.start();
        // Done before the run can record anything new, so that only entries from earlier runs are
        // removed. The type passed follows the server path, not the sync type.
        m_db->activityDeleteAllErrors_ForPath(
            isNetworkFolderPath(m_job.remotePath) ? FSActivity::TypeSkippedNetworkFolder : FSActivity::TypeSkippedBackup,
            m_job.localLinkPath);
        readSettings();
        // Before any download of this run: what is recorded now was left by
        // downloads of earlier runs, cut short.
        removeLeftoverDownloads();
        if (!connect())
            return;
        // A refusal counts as finished, unlike a lost connection in connect(): the manager is not
        // to start the job again for it.
        if (!checkServerStatus())
        {
            m_finished = true;
            return;
        }
        if (!createRemoteBaseFolder())
        {
            // A stopped run leaves without touching statistics or the display; a real failure
            // still refreshes both.
            if (!isStopped())
            {
                updateStatistics();
                uiPostEvent(16, "", 0, false);
            }
            m_finished = true;
            return;
        }
        // Off only for a backup whose settings do not ask for the scan; such a run goes straight
        // to the upload.
        if (m_scanRemote)
        {
            uiPostEvent(0, m_displayPrefix + "Checking..", 100, false);
            getRemoteFileList(m_job.remotePath);
            uiPostEvent(3, "Checking..", 100, false);
        }
        // A backup runs only the upload pass and a download-only job only this one. The other
        // types run both, downloads first.
        if (m_job.syncType != FOOfflineJobData::SyncBackup)
        {
            if (isStopped())
            {
                m_finished = true;
                return;
            }
            downloadFiles();
            uiPostEvent(16, "", 0, false);
        }
        // A stop seen here or after the upload skips finishRun(): the stored last run stays as it
        // was and no backup record is posted.
        if (isStopped())
        {
            m_finished = true;
            return;
        }
        if (m_job.syncType != FOOfflineJobData::SyncDownloadOnly)
        {
            uploadFiles();
            uiPostEvent(16, "", 0, false);
            if (isStopped())
            {
                m_finished = true;
                return;
            }
        }
        watch.stop();
        // elapsed() is in microseconds, the unit finishRun() expects. The job record is written,
        // or its leftovers are deleted, before the statistics are calculated from the database.
        finishRun(static_cast<Poco::UInt64>(watch.elapsed()));
        updateStatistics();
        uiPostEvent(16, "", 0, false);
    }
    // The run is over however it ended, even when the line about it cannot
    // be logged: the manager waits for that.
    catch (const Poco::Exception& e)
    {
        // Poco::Exception derives from std::exception, so its handler has to come before the
        // general one; otherwise displayText(), which gives the exception's name along with its
        // message, would be lost.
        Util::quietly([&] { log.error("runException caught : " + e.displayText()); });
    }
    catch (const Varmel::Exception& e)
    {
        Util::quietly([&] { log.error(std::string("runException caught : ") + e.what()); });
    }
    catch (const std::exception& e)
    {
        Util::quietly([&] { log.error(std::string("runException caught : ") + e.what()); });
    }
    catch (...)
    {
        Util::quietly([&log] { log.error("runUnknown Exception caught : "); });
    }
    m_finished = true;
}

// Turns the text settings into the members that the passes work with. The lists are added to and
// not cleared first, so this is meant to run once per object, before anything that uses them.
void OfflineJobActivity::readSettings()
{
    const bool backup = m_job.syncType == FOOfflineJobData::SyncBackup;
    // Lower-cased before it is split, so the tokens are lower case too: "EXE|Tmp" gives "exe" and
    // "tmp".
    m_uploadRestrictions = Poco::toLower(settingText(m_settings, Quellstor::UPLOAD_RESTRICTIONS));
    for (const std::string& token : listTokens(m_uploadRestrictions))
        m_bannedExtensions.push_back(token);
    m_uploadRestrictionNames = Poco::toLower(settingText(m_settings, Quellstor::UPLOAD_RESTRICTIONS_FILENAMES));
    for (const std::string& token : listTokens(m_uploadRestrictionNames))
        m_restrictedNames.insert(token);
    const std::string backupRestrictions = settingText(m_settings, Quellstor::BACKUP_RESTRICTIONS);
    if (backup && !backupRestrictions.empty())
    {
        // The text and the token list are extended together so that they keep describing the same
        // restrictions. If the text was empty it now begins with "|", which listTokens() would
        // skip as an empty token.
        m_uploadRestrictions += "|" + backupRestrictions;
        for (const std::string& token : listTokens(backupRestrictions))
            m_bannedExtensions.push_back(token);
    }
    m_skipRegex = settingText(m_settings, "skipregex");
    m_disableDotDot = settingText(m_settings, Quellstor::DISABLEDOTDOT);
    int maxThreads = 0;
    // Text that is not a whole number gives 0: "8" becomes 8, "8x" becomes 0. A negative number is
    // taken as it stands.
    m_maxThreads = Poco::NumberParser::tryParse(settingText(m_settings, "maxthreads"), maxThreads) ? maxThreads : 0;
    m_scanRemote = !backup || settingText(m_settings, "scanremotebeforebackup") == "1";
    // Tells a missing key from one that is present but empty: a missing key becomes "0", while a
    // present one is passed on unchanged, even when empty.
    const bool hasInUseSetting =
        !m_settings.empty() && m_settings.front() && m_settings.front()->count("skipinusecheck") > 0;
    m_skipInUseCheck = hasInUseSetting ? settingText(m_settings, "skipinusecheck") : std::string("0");
    m_checkModTime = settingText(m_settings, "checkmodtime") == "1";
    m_checkCRC = settingText(m_settings, "checkcrc") == "1";
    if (backup)
        for (const std::string& token : listTokens(settingText(m_settings, "excludepaths")))
            m_excludePaths.insert(token);
}

// Returns true when the server turned the login down for a reason the user has to deal with, after
// posting the matching event. False means the cause lies elsewhere, and connect() then treats it
// as a connection failure. m_connector must not be null.
bool OfflineJobActivity::reportLoginFailure()
{
    Poco::Logger& root = Poco::Logger::root();
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode())
    {
        root.error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
        uiPostEvent(7, "", 0, false);
        return true;
    }
    if (m_connector->isDevAuthSessionTimeout())
    {
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(8, "", 0, false);
        return true;
    }
    return false;
}

// Has three outcomes: true with a logged-in connector; false with m_finished set when the login
// was refused; false with m_finished left alone for everything else. m_connector is replaced in
// each case and may be null after a failure.
bool OfflineJobActivity::connect()
{
    bool loggedIn = false;
    m_connector = Quellstor::initializeConnectionToServer(m_settings, loggedIn, true);
    if (m_connector && loggedIn)
        return true;
    // The null test comes first because reportLoginFailure() calls the connector without checking
    // it. Without a connector there is nothing to ask for a reason, so that counts as a failed
    // connection.
    if (m_connector && reportLoginFailure())
    {
        m_finished = true;
        return false;
    }
    // Left unfinished, so that the manager starts the job again.
    if (!stopping())
        Poco::Logger::root().error("Failed Connection");
    return false;
}

// Fetches the server status into m_serverStatus and checks the job against it. A status that
// cannot be fetched refuses the job just as a missing permission does. The two permission checks
// are independent: a backup into a network folder needs both.
bool OfflineJobActivity::checkServerStatus()
{
    Poco::Logger& log = jobLog();
    if (!m_connector->getServerStatus(m_serverStatus, true))
    {
        if (!stopping())
            log.error("Failed to Get System Status, Skipping ");
        return false;
    }
    if (isNetworkFolderPath(m_job.remotePath) && !statusAllows(m_serverStatus, "allownetworkfoldersync"))
    {
        log.error("Network Sync Disabled, Skipping");
        uiPostEvent(4, "Network Folder Sync has been disabled by Admin", 0, false);
        return false;
    }
    if (m_job.syncType == FOOfflineJobData::SyncBackup && !statusAllows(m_serverStatus, "allowbackup"))
    {
        log.error("Backup Disabled, Skipping");
        uiPostEvent(4, "Backup has been disabled by Admin", 0, false);
        return false;
    }
    return true;
}

// Makes sure both ends of the job exist before anything is compared. Only a backup may create its
// server folder; for the other types a missing one is an error that ends the run. The local folder
// is created for every type.
bool OfflineJobActivity::createRemoteBaseFolder()
{
    Poco::Logger& log = jobLog();
    log.trace("createRemoteBaseFolder");
    if (!m_connector->remoteFileExists(m_job.remotePath))
    {
        if (m_job.syncType != FOOfflineJobData::SyncBackup)
        {
            const std::string code = RemotePathNotExistErrorCode().getCode();
            log.error(code + "Remote Path " + m_job.remotePath + " doesn't exist, bailing");
            const std::string message = "ERROR: " + code + " Remote Path doesn't exist " + m_job.remotePath;
            addActivity(FSActivity::TypeSyncError, message, m_job.remotePath);
            uiPostEvent(4, message, 0, false);
            uiPostEvent(16, "", 0, false);
            return false;
        }
        // createFolderRecursive() has already logged and recorded the failure, so nothing is added
        // here.
        if (!createFolderRecursive(m_job.remotePath))
            return false;
    }
    // Every later step compares the local folder with the job's records: a
    // folder that is not there would make every record look deleted locally,
    // and deletion on the server would follow. So a folder that cannot be
    // made ends the run here.
    try
    {
        // The prefixed form is used for the file system calls only; messages keep the path as the
        // job has it.
        const std::string local = getLongPrefix(m_job.localLinkPath);
        // With the ending separator gone, Poco takes the last component as a file name, so depth()
        // counts just the folders above it: 2 for "/home/u/Docs". At depth 0 nothing is created
        // and the folder must already be there.
        Poco::Path path(FORemoveEndingSlash(local));
        Poco::File folder(local);
        if (path.depth() > 0 && !folder.exists())
            folder.createDirectories();
        // Checked again after the creation: a plain file with this name also exists, but cannot
        // serve as the base folder.
        if (!folder.exists() || !folder.isDirectory())
        {
            log.error("FO Failed creating local base directory " + m_job.localLinkPath);
            return false;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        log.error("createRemoteBaseFolder : Caught Exception " + e.displayText());
    }
    catch (...)
    {
        log.error("FO Failed creating local base directory " + m_job.localLinkPath);
    }
    return false;
}

// Walks down the path and creates what is missing. For "/u/Docs/Old" it checks "/u", then
// "/u/Docs", then "/u/Docs/Old". The first component that cannot be provided ends the walk with
// false; folders created before it stay.
bool OfflineJobActivity::createFolderRecursive(const std::string& serverPath)
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    std::vector<std::string> tokens;
    // Leading, trailing and doubled slashes yield no components. An empty path or "/" leaves the
    // loop nothing to do, and the result is true.
    Poco::StringTokenizer tokenizer(serverPath, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    tokens.assign(tokenizer.begin(), tokenizer.end());
    std::string current;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        // Taken before the component is appended, because createRemoteFolder() and
        // renameIfExists() want the name and its parent separately. It is empty for the top
        // component.
        const std::string parent = current;
        current += "/" + tokens[i];
        log.trace("Checking Remote Path Exists: " + current + " OK");
        if (m_connector->remoteFileExists(current))
        {
            log.trace("Remote Path " + current + " OK");
            continue;
        }
        // The top component (the account's own area, a share root) is never created.
        if (i == 0)
            continue;
        if (m_connector->createRemoteFolder(tokens[i], parent, remoteFolderDate()))
        {
            log.trace("Creating Remote Path " + current + " OK");
            continue;
        }
        // Tried only after the create has failed; the walk breaks off when this returns false as
        // well.
        if (renameIfExists(parent, tokens[i]))
        {
            log.trace(" Renamed existing remote item " + parent + tokens[i]);
            continue;
        }
        const std::string code = FailedRemoteCreateErrorCode().getCode();
        log.error(code + "Creating Remote Path " + current + " failed, bailing");
        addActivity(FSActivity::TypeSyncError, code + " : Failed to Create Remote Path " + current, current);
        uiPostEvent(16, "", 0, false);
        return false;
    }
    return true;
}

// Records the end of a run that was not stopped: job record first, then the server's backup
// record, then the events for the user interface. The later steps read back what the first one
// stored.
void OfflineJobActivity::finishRun(Poco::UInt64 elapsedMicroseconds)
{
    Poco::Logger& log = jobLog();
    const std::string timeTaken = getTimeTakenStr(elapsedMicroseconds);
    // The record is read afresh and only the two run fields are changed, so edits made to the job
    // during the run are not overwritten by the copy in m_job.
    FOOfflineJobDataPtr stored = m_db->getFOJobRecord(m_job.localLinkPath);
    if (stored)
    {
        stored->lastRun = utcNowText();
        stored->lastRunTimeTaken = timeTaken;
        m_db->FOUpdateJobRecord(stored.get());
    }
    else
    {
        log.warning("Can't Find Offline Job Entry, cleaning up existing records " + m_job.localLinkPath);
        // No job record means the job was removed while it ran; whatever the run stored for it
        // goes too.
        m_db->FODeleteRecordsForJobRecord(m_job.localLinkPath);
    }
    log.trace("Ending OfflineJobActivity ");
    if (m_job.syncType == FOOfflineJobData::SyncBackup)
    {
        // A backup succeeds only if as many files were uploaded as were listed; folders do not
        // count. With 10 files listed and 9 uploaded the record gets -1 instead of 9. Nothing
        // listed and nothing uploaded is a success with 0.
        const long files = std::count_if(m_uploadList.begin(), m_uploadList.end(),
            [](const FOOfflineEntryPtr& entry) { return entry->type == FOOfflineEntry::KindFile; });
        if (files == m_uploadedCount.load())
        {
            log.debug("runBackup successful for : " + m_job.localLinkPath);
            addBackupRecord(m_uploadedCount.load());
        }
        else
        {
            log.debug("runBackup failed for : " + m_job.localLinkPath);
            addBackupRecord(-1);
        }
    }
    const std::string summary = summaryText(timeTaken);
    // A job removed during the run has no record left to report on.
    if (FOOfflineJobDataPtr current = m_db->getFOJobRecord(m_job.localLinkPath))
    {
        // Network folder and download-only jobs are reported under their server path, the others
        // under their local one.
        const bool byServerFolder = current->syncType == FOOfflineJobData::SyncNetworkFolder ||
                                    current->syncType == FOOfflineJobData::SyncDownloadOnly;
        // The stored UTC text is the fallback: if it cannot be converted, the statistics still go
        // out with it.
        std::string lastRun = current->lastRun;
        try
        {
            lastRun = Util::localTimeStrFromUTCStr(current->lastRun);
        }
        catch (const Poco::Exception& e)
        {
            log.error("finishRun : unreadable last run " + current->lastRun + ": " + e.displayText());
        }
        const std::string stats = "<resp><stats><path>" +
                                  (byServerFolder ? current->remotePath : current->localLinkPath) +
                                  "</path><lastrun>" + lastRun + "</lastrun><lastruntimetaken>" +
                                  current->lastRunTimeTaken + "</lastruntimetaken><operation>" +
                                  std::to_string(current->syncType) + "</operation>\n</stats></resp>";
        uiPostEvent(30, stats, 0, false);
    }
    // Outside the block above, so the summary is posted even for a job that was removed during the
    // run.
    if (m_notify)
        uiPostEvent(4, summary, 0, false);
}

// Counts of zero are left out: 3 uploads and 1 deletion end the text with " 3 files uploaded 1
// deleted", and a run that changed nothing shows just the folder and the time.
std::string OfflineJobActivity::summaryText(const std::string& timeTaken) const
{
    std::string text = "Completed Folder: " + folderName(m_job.localLinkPath) + "; Time taken : " + timeTaken + "; ";
    const std::pair<int, const char*> counts[] = {{m_downloadedCount.load(), " files downloaded"},
                                                  {m_uploadedCount.load(), " files uploaded"},
                                                  {m_conflictCount.load(), " conflicts"},
                                                  {m_deletedCount.load(), " deleted"}};
    for (const auto& count : counts)
        if (count.first > 0)
            text += " " + std::to_string(count.first) + count.second;
    return text;
}

// Recalculates the job's stored statistics and, if the settings ask for it, tells the user that
// files were skipped. Sync types other than the three tested here, and network folders on the
// "realtime" schedule, are left alone.
void OfflineJobActivity::updateStatistics()
{
    const int type = m_job.syncType;
    if (type == FOOfflineJobData::SyncNetworkFolder && m_job.schedule == "realtime")
        return;
    if (type != FOOfflineJobData::SyncNetworkFolder && type != FOOfflineJobData::SyncBackup &&
        type != FOOfflineJobData::SyncDownloadOnly)
        return;
    m_db->calculateFOJobRecordStatsForPath(m_job.localLinkPath);
    // Download-only jobs get their statistics but never the notice about skipped files.
    if (settingText(m_settings, "skippedfilesnotification") != "1" || type == FOOfflineJobData::SyncDownloadOnly)
        return;
    const bool backup = type == FOOfflineJobData::SyncBackup;
    int count = 0;
    m_db->skippedFileCountForPath(m_job.localLinkPath,
        backup ? FSActivity::TypeSkippedBackup : FSActivity::TypeSkippedNetworkFolder, count);
    // One notice per call, however many files were skipped; the details are in the activity log.
    if (count > 0)
        uiPostEvent(4,
            backup ? "Some files were ignored during synchronization of Backup folders.\r\nPlease check Activity log "
                     "for details"
                   : "Some files were ignored during synchronization of Network folders.\r\nPlease check Activity "
                     "log for details",
            0, false);
}

// Posts the result of a backup to the server; a fileCount of -1 reports one that did not complete.
// Failures are only logged, exceptions included, so finishRun() carries on with its events
// whatever happens here.
void OfflineJobActivity::addBackupRecord(int fileCount)
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    try
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_0);
        // The connector fills in the request first. Method, URI and body headers are set further
        // down, so the values given there are the ones sent.
        if (!m_connector || !m_connector->prepareHTTPRequest(request))
        {
            log.error("addBackupRecord ERROR Preparing HTTP");
            return;
        }
        const Poco::URI server(m_connector->getServerURI());
        std::shared_ptr<Poco::Net::HTTPClientSession> session;
        // getPort() falls back to the scheme's standard port when the URI names none.
        if (server.getScheme() == "https")
            session.reset(new Poco::Net::HTTPSClientSession(server.getHost(), server.getPort()));
        else
            session.reset(new Poco::Net::HTTPClientSession(server.getHost(), server.getPort()));
        setupHTTPProps(session);

        const std::string localFolder = FORemoveEndingSlash(m_job.localLinkPath);
        std::string setName = folderName(localFolder);
        // Without a separator the folder is a bare drive such as "D:", and the set is named
        // "D_Drive".
        if (localFolder.find_first_of("/\\") == std::string::npos)
            setName = Poco::replace(localFolder, ":", "_Drive");
        // Percent-encodes a form value, a space becoming "%20" for example; the characters in
        // URL_SPECIAL_CHARS are encoded in addition to those Poco always encodes.
        auto encoded = [](const std::string& value) {
            std::string out;
            Poco::URI::encode(value, Quellstor::URL_SPECIAL_CHARS, out);
            return out;
        };
        const std::string body = "remote_client_id=" + settingText(m_settings, Quellstor::RMC_CLIENT_ID) +
                                 "&device_name=" + encoded(settingText(m_settings, "friendlyname")) +
                                 "&backup_set_name=" + encoded(setName) +
                                 "&backup_set_local_folder=" + encoded(localFolder) +
                                 "&backup_set_filestats=" + encoded(std::to_string(fileCount)) +
                                 "&send_email=" + (m_job.sendEmail ? "1" : "0");
        request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
        request.setURI("/app/backup/addbackuprecord");
        request.setContentType("application/x-www-form-urlencoded");
        // The length in bytes of the encoded body, which is therefore built completely before the
        // request is sent.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        request.setChunkedTransferEncoding(false);
        session->sendRequest(request) << body;

        Poco::Net::HTTPResponse response;
        // The stream belongs to the session, so the session has to live until the response has
        // been parsed.
        std::istream& in = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            log.error("addBackupRecord Bad HTTP Status, Timeout? ");
            return;
        }
        // The limit, 100 * 1024 * 1024 bytes, is compared with the length the server declares,
        // before any of the body is parsed.
        if (response.hasContentLength() && response.getContentLength64() > 104857600)
        {
            log.error("addBackupRecord Bad response Get Content Length ");
            return;
        }
        RecordList records;
        try
        {
            records = Quellstor::VarmelXmlParser::parseVarmelXML(Quellstor::COMMAND_RECORD, in);
        }
        catch (const Poco::Exception& e)
        {
            // The records stay empty after a parse error, so the next check returns and the
            // failure is logged once.
            log.error(e.displayText());
        }
        if (records.empty() || !records.front())
            return;
        // Only "true" or "1" counts as success; a record without the result key is logged as a
        // failed call.
        const auto result = records.front()->find(Quellstor::RESULT_KEY);
        if (result != records.front()->end() && (result->second == "true" || result->second == "1"))
            return;
        log.error("OfflineJobActivity:: AddBackup Record Remote Call Failed ");
    }
    catch (const Poco::Exception& e)
    {
        log.error("Poco Exception caught : " + e.displayText() + " " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        log.error(std::string("Exception caught : ") + e.what());
    }
    catch (...)
    {
        log.error("Unknown Exception caught : ");
    }
}

} // namespace Sync
} // namespace Varmel
