// The sync application's lock, a server file's checksum and the report of a
// skipped upload: four GET requests below "/app/sync/" that no cycle sends on
// its own, offered for callers that want them.
#include "worker/FSWorker.h"

#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/RequestAbort.h"
#include "connector/VarmelXmlParser.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CaughtException.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

// Largest answer of these requests.
const long long MAX_LOCK_ANSWER = 104857600;
// A checksum answer holds one short text.
const long long MAX_CHECKSUM_ANSWER = 65536;

// A missing field reads the same as an empty one, so callers comparing with an expected text treat
// absence as a mismatch and need no check of their own.
std::string field(const Record& record, const std::string& name)
{
    const auto it = record.find(name);
    return it == record.end() ? std::string() : it->second;
}

// The match is exact: "true" and "1" confirm, while "True", "0" or a record without "result" do
// not. The lock and unlock answers are judged by their "success" field instead.
bool confirmed(const Record& record)
{
    const std::string result = field(record, "result");
    return result == "true" || result == "1";
}

} // namespace

// Sends one request and sorts the outcome into four cases: nothing to read (NotPrepared), an
// unusable reply or an exception (Failed), a reply without a usable record (NoRecord), and Record,
// the only case in which first is filled. Failed also clears m_authenticated, so a later doLock
// checks the login before it asks for the lock again.
FSWorker::SyncQuery FSWorker::querySync(const char* function, const std::string& uri, const std::string& recordName,
                                        Record& first, Quellstor::QSConnector::Resend resend)
{
    Poco::Logger& log = syncLog();
    const std::string name(function);
    try
    {
        SyncReply reply;
        if (!m_connector || !getSyncRequest(*m_connector, uri, MAX_LOCK_ANSWER, reply, resend))
            return SyncQuery::NotPrepared;
        // Any status but 200 ends here, before the body is looked at, since an error page would
        // otherwise go to the XML parser.
        if (reply.status != Poco::Net::HTTPResponse::HTTP_OK)
        {
            log.error(name + " Bad HTTP Status, Timeout? ");
            m_authenticated = false;
            return SyncQuery::Failed;
        }
        if (reply.tooLarge)
        {
            log.error(name + " Bad response Get Content Length ");
            m_authenticated = false;
            return SyncQuery::Failed;
        }

        RecordList records;
        try
        {
            std::istringstream text(reply.body);
            records = Quellstor::VarmelXmlParser::parseVarmelXML(recordName, text);
        }
        catch (const Poco::Exception& e)
        {
            // An unparsable body becomes NoRecord, not Failed, and leaves m_authenticated to the
            // caller: doLock clears it, doUnlock carries on, and commandConfirmed returns false.
            // Exceptions that are not Poco's go to the outer handler and count as Failed.
            log.error(e.displayText());
            records.clear();
        }
        if (records.empty() || !records.front())
            return SyncQuery::NoRecord;
        // Copied out because the parsed list ends with this block; records after the first are
        // ignored.
        first = *records.front();
        return SyncQuery::Record;
    }
    catch (...)
    {
        log.error(name + caughtExceptionText());
        m_authenticated = false;
        return SyncQuery::Failed;
    }
}

// Brings m_authenticated back in line with the connector, logging in only if the connector itself
// is logged out. After a failed query the connector may still be authenticated; then the flag and
// the normal poll interval are restored without a new login.
void FSWorker::checkLoginForLock()
{
    Poco::Logger& root = Poco::Logger::root();
    // A request the stop cut short logged nobody out: no login is tried.
    if (!m_connector || stopping())
    {
        m_authenticated = false;
        return;
    }
    // Remembered before Authenticate can change the answer, so that an outcome is posted only when
    // a login was really tried.
    const bool loggingIn = !m_connector->isAuthenticated();
    if (loggingIn)
        m_connector->Authenticate(true, true);
    std::string cause;
    if (m_connector->isAuthenticated())
    {
        m_authenticated = true;
        m_pollInterval = m_syncFrequency;
    }
    else if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
             m_connector->isDevAuthInvalidCode())
        loginRefused();
    else if (m_connector->isDevAuthSessionTimeout())
    {
        m_authenticated = false;
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(4, "Device Session Timedout, relogin", 2, false);
        uiPostEvent(8, "", 0, false);
    }
    else
    {
        // Reached when the connector gives none of the specific reasons above. Only this branch
        // fills cause, so the other outcomes are posted with an empty text.
        m_authenticated = false;
        m_pollInterval = backOffInterval(4);
        cause = m_connector->getLastError();
        const std::string kind = m_connector->getLastErrorClass();
        // A login the stop cut short is no failure to tell.
        Quellstor::RequestAbort::logFailure(root, " Authenticate Failed.. " + cause + " Exception: " + kind);
    }
    if (loggingIn)
        postLoginOutcome(cause, secondsToNextPoll());
}

// Returns true only for a granted lock from a server whose "syncversion" is "2". A call that finds
// the worker logged out returns false even if the login then succeeds, so the caller has to call
// again.
bool FSWorker::doLock()
{
    Poco::Logger& log = syncLog();
    log.trace("doLock");
    const std::string uri = "/app/sync/lock?friendly=" + encodeSyncValue(m_friendlyName) + "&name=" + encodeSyncValue(m_hostName);
    Record answer;
    // A logged-out worker only checks its login: the lock waits for the next call.
    const SyncQuery query = m_authenticated ? querySync("doLock", uri, "lock", answer, Quellstor::QSConnector::Resend::Never) : SyncQuery::NotPrepared;
    if (query == SyncQuery::NotPrepared)
    {
        checkLoginForLock();
        return false;
    }
    if (query == SyncQuery::Failed)
        return false;
    // An answer without a lock record is treated as a lost login: the next call goes through
    // checkLoginForLock first.
    if (query == SyncQuery::NoRecord)
    {
        m_authenticated = false;
        return false;
    }
    m_authenticated = true;
    // A refusal by the server leaves the login and the poll interval as they are.
    if (field(answer, "success") != "true")
    {
        log.debug("LOCK failed. Server says: " + field(answer, "reason"));
        return false;
    }
    // Set before the version check because the server has granted the lock by now. A false return
    // for an incompatible version therefore still leaves m_locked true.
    m_locked = true;
    m_lockUploadPath = field(answer, "uploadpath");
    if (field(answer, "syncversion") != "2")
    {
        reportError("Error: " + IncompatibleServerErrorCode().getCode(), "", "", FSActivity::TypeSyncError, true);
        m_pollInterval = backOffInterval(4);
        return false;
    }
    // Undoes a longer interval that an earlier failure may have set.
    m_pollInterval = m_syncFrequency;
    return true;
}

// Gives up the local lock state whenever the server replied readably enough to avoid Failed, even
// if it refused or sent no record. Only NotPrepared and Failed keep m_locked and return false.
bool FSWorker::doUnlock()
{
    Poco::Logger& log = syncLog();
    log.trace("doUnlock");
    const std::string uri = "/app/sync/unlock?friendly=" + encodeSyncValue(m_friendlyName) + "&name=" + encodeSyncValue(m_hostName);
    Record answer;
    const SyncQuery query = querySync("doUnlock", uri, "unlock", answer, Quellstor::QSConnector::Resend::Never);
    if (query == SyncQuery::NotPrepared)
    {
        log.error("doUnlockERROR Preparing HTTP");
        return false;
    }
    if (query == SyncQuery::Failed)
        return false;
    if (query == SyncQuery::Record && field(answer, "success") != "true")
        log.error("UNLOCKED Server FAILED, ignoring");
    m_locked = false;
    return true;
}

// Shared by getCheckSum and doSkipUpload: true means a "command" record arrived and its "result"
// confirms. The answer stays available to the caller for further fields; fullPath serves the log
// only.
bool FSWorker::commandConfirmed(const char* function, const std::string& uri, const std::string& fullPath,
                                Record& answer, Quellstor::QSConnector::Resend resend)
{
    const SyncQuery query = querySync(function, uri, "command", answer, resend);
    if (query == SyncQuery::NotPrepared)
        syncLog().error(std::string(function) + "ERROR Preparing HTTP");
    if (query != SyncQuery::Record)
        return false;
    if (!confirmed(answer))
    {
        syncLog().debug("FS Skip Fail: " + fullPath);
        return false;
    }
    return true;
}

std::string FSWorker::checkSumUri(const std::string& path, Poco::Int64 length, bool download, Poco::Int64 start) const
{
    return "/app/sync/getchecksum?friendly=" + encodeSyncValue(m_friendlyName) +
           (download ? "&download=1" : "&download=0") + "&fullpath=" + encodeSyncValue(path) +
           "&name=" + encodeSyncValue(m_hostName) + "&start=" + std::to_string(start) +
           "&length=" + std::to_string(length);
}

bool FSWorker::getCheckSum(const FSSyncRecordPtr& record, Poco::Int64 length, std::string& checksum, bool download)
{
    syncLog().trace("getCheckSum");
    // The leading slash is added for downloads only, before conversion: "docs/a.txt" is asked for
    // as "/docs/a.txt" with download set, and without the slash otherwise.
    const std::string path = FSSyncDB::convertToLinuxPath((download ? "/" : "") + record->getFullPath());
    Record answer;
    // Asking for a checksum changes nothing on the server, so this request may be repeated, unlike
    // lock, unlock and skip, which pass Resend::Never.
    if (!commandConfirmed("getCheckSum", checkSumUri(path, length, download), record->getFullPath(), answer,
                          Quellstor::QSConnector::Resend::Safe))
        return false;
    // Written only on success; a confirmed answer without "message" yields an empty checksum and
    // still returns true.
    checksum = field(answer, "message");
    syncLog().debug("GetRemote Checksum: " + checksum);
    return true;
}

// Works on the connector passed in and leaves m_authenticated alone, so a failed question here
// does not log the worker out. Failed means no usable answer, NotGiven an answer that does not
// confirm, and Given that checksum was filled.
FSWorker::ChecksumAnswer FSWorker::askServerChecksum(Quellstor::QSConnector& connector, const std::string& serverPath,
                                                     Poco::Int64 length, std::string& checksum, Poco::Int64 start)
{
    try
    {
        // Asked between transfers: on the connection they keep, when the
        // connector keeps one.
        SyncReply reply;
        // The order matters: status and size flag are tested only once getWhole has reported
        // success.
        if (!connector.getWhole(checkSumUri(serverPath, length, false, start), MAX_CHECKSUM_ANSWER, reply.status,
                                reply.body, reply.tooLarge) ||
            reply.status != Poco::Net::HTTPResponse::HTTP_OK || reply.tooLarge)
            return ChecksumAnswer::Failed;
        std::istringstream text(reply.body);
        const RecordList records = Quellstor::VarmelXmlParser::parseVarmelXML("command", text);
        if (records.empty() || !records.front())
            return ChecksumAnswer::Failed;
        if (!confirmed(*records.front()))
            return ChecksumAnswer::NotGiven;
        checksum = field(*records.front(), "message");
        if (m_serverChecksum.heard(checksum))
        {
            // Its shape is what the user can pass on; the answer may be long.
            const std::string shown = checksum.size() > 72 ? checksum.substr(0, 72) + "..." : checksum;
            // A text of 100 characters is shown as its first 72 plus "...", one of exactly 72 in
            // full. The caller still receives the whole text and Given.
            syncLog().warning("The server names a file's checksum in a form this client cannot read (\"" + shown +
                              "\", for " + serverPath + "): its checksums tell nothing of a file's bytes");
            uiPostEvent(CHECKSUM_UNREADABLE_EVENT, shown, 0, false);
        }
        return ChecksumAnswer::Given;
    }
    catch (...)
    {
        // Parser errors end here too and become Failed, where querySync would report NoRecord.
        syncLog().debug("FS The server's checksum of " + serverPath + " could not be read: " + caughtExceptionText());
    }
    return ChecksumAnswer::Failed;
}

// Returns true only when the server confirms the skip; neither outcome changes the record.
bool FSWorker::doSkipUpload(const FSSyncRecordPtr& record)
{
    syncLog().trace("doSkipUpload");
    const std::string uri = "/app/sync/skipupload?friendly=" + encodeSyncValue(m_friendlyName) + "&name=" +
                            encodeSyncValue(m_hostName) + "&fullpath=" +
                            encodeSyncValue(FSSyncDB::convertToLinuxPath(record->getFullPath())) +
                            "&size=" + std::to_string(record->getSize());
    Record answer;
    if (!commandConfirmed("doSkipUpload", uri, record->getFullPath(), answer,
                          Quellstor::QSConnector::Resend::Never))
        return false;
    syncLog().debug("FS Skip OK: " + record->getFullPath());
    return true;
}

} // namespace Sync
} // namespace Varmel
