// Step 1 of every server pass: the sync folder list (or, under selective
// sync, the folders' status sets), the recheck request, and the clean-up of
// local shared folders that are no longer shared.
#include "worker/FSWorker.h"

#include <algorithm>
#include <sstream>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/QSXmlHandler.h"
#include "connector/RequestAbort.h"
#include "connector/VarmelXmlParser.h"
#include "core/Exception.h"
#include "core/QuellstorDefs.h"
#include "core/VarmelDefs.h"
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

std::string encode(const std::string& value)
{
    return encodeSyncValue(value);
}

// "&path1=..&pathN=.." of a folder request.
std::string numberedPaths(const std::vector<std::string>& paths)
{
    // Each term brings its own "&", so the result can only follow a first field, as both callers
    // do with "count=N". Two paths give "&path1=..&path2=..", numbered from 1; no paths give an
    // empty string.
    std::string form;
    for (std::size_t i = 0; i < paths.size(); ++i)
        form += "&path" + std::to_string(i + 1) + "=" + encode(paths[i]);
    return form;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal and does not throw, because the comparison
    // starts at position 0.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a local path lies on the way to, at or inside one of the synced
// shared folders; compared by whole path components.
bool covered(const std::string& path, const std::vector<std::string>& syncedLocal)
{
    // With "/m/Shared with Me/bob/docs" synced, ".../bob" is covered as a folder on the way and
    // ".../bob/docs/x" as content. ".../bob/doc" is not, because the slash is added before the
    // prefixes are compared. The synced paths must therefore come without an ending slash.
    for (const std::string& synced : syncedLocal)
        if (synced == path || startsWith(synced, path + "/") || startsWith(path, synced + "/"))
            return true;
    return false;
}

// Sorted names of a folder's entries; empty when it is no folder or cannot be read.
std::vector<std::string> entriesOf(const std::string& folder)
{
    // The names are collected in full before the caller sees them, so cleanShared can delete
    // entries without disturbing a running directory iteration.
    std::vector<std::string> names;
    try
    {
        Poco::File file(folder);
        if (!file.exists() || !file.isDirectory())
            return names;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            names.push_back(it.name());
    }
    catch (...)
    {
        // A listing that broke off half way is dropped, so a folder that cannot be read to its end
        // gives the cleaning nothing to delete.
        names.clear();
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isPlainFile(const std::string& path)
{
    try
    {
        return Poco::File(path).isFile();
    }
    catch (...)
    {
        // Poco throws when the type cannot be read, for instance because the path is gone; such a
        // path counts as no plain file, and cleanEntry then takes the wipe branch.
        return false;
    }
}

bool isFolder(const std::string& path)
{
    try
    {
        Poco::File file(path);
        return file.exists() && file.isDirectory();
    }
    catch (...)
    {
        return false;
    }
}

// A plain file is left alone; anything else is wiped with what lies below it.
void cleanEntry(Poco::Logger& log, const std::string& path)
{
    if (isPlainFile(path))
    {
        log.trace("Skipping Clean of single file for remove unshared option: " + path);
        return;
    }
    log.trace("Cleaning unwanted Folder for remove unshared option: " + path);
    greedyRecursiveWipe(path);
}

} // namespace

// Posts the form and fills reply from the answer. The return value is that of the exchange alone
// and the HTTP status is not looked at here, so callers must also check reply.status and
// reply.tooLarge before they use the body.
bool FSWorker::sendSyncRequest(Quellstor::QSConnector& connector, const std::string& uri, const std::string& form,
                               long long maxLength, SyncReply& reply, Quellstor::QSConnector::Resend resend)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    return connector.exchange(request, &form, resend, SYNC_REQUEST_SECONDS,
                              [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                                  receiveSyncReply(response, in, maxLength, reply);
                              });
}

bool FSWorker::getSyncRequest(Quellstor::QSConnector& connector, const std::string& uri, long long maxLength,
                              SyncReply& reply, Quellstor::QSConnector::Resend resend)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    // The null body pointer marks a request without a form; the answer takes the same way as in
    // sendSyncRequest.
    return connector.exchange(request, nullptr, resend, SYNC_REQUEST_SECONDS,
                              [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                                  receiveSyncReply(response, in, maxLength, reply);
                              });
}

void FSWorker::receiveSyncReply(Poco::Net::HTTPResponse& response, std::istream& in, long long maxLength,
                                SyncReply& reply)
{
    // Everything is reset first, so a reply object used before cannot mix an old body or flag with
    // the new status.
    reply = SyncReply();
    reply.status = response.getStatus();
    reply.contentLength = response.getContentLength64();
    // A declared length above the limit is refused before anything is read, which leaves the body
    // empty. A negative maxLength switches this check off; recheckRecordWith passes -1.
    if (maxLength >= 0 && reply.contentLength > maxLength)
    {
        reply.tooLarge = true;
        return;
    }
    // The limit is applied again while reading, because an answer may declare no length, which
    // Poco reports as -1 and which passes the check above.
    reply.tooLarge = !Quellstor::QSConnector::readAtMost(in, maxLength, reply.body);
}

// The return value tells whether the step went through, while result tells whether syncing may go
// on. When there is nothing to sync this returns true and leaves result as the caller set it, so
// the caller has to initialise it.
bool FSWorker::doGetSyncFolderList(bool& result)
{
    static const char* const function = "doGetSyncFolderList";
    syncLog().trace(">>>> STEP 1. Getting List of Folders to Sync from Server");

    std::vector<std::string> paths;
    m_syncDB->getExternalPaths(paths);
    // An empty path list ends the step only when My Files is disabled too; otherwise the request
    // still goes out, with "count=0" and no paths.
    if (m_myFilesDisabled && paths.empty())
    {
        syncLog().debug(std::string(function) +
                        " My Files Disabled and no External Automatic Sync Paths Found, Nothing to Sync");
        return true;
    }
    const std::string uri = "/app/sync/getsyncfolderlist?v=1&friendly=" + encode(m_friendlyName);
    const std::string form = "count=" + std::to_string(paths.size()) + numberedPaths(paths);
    return requestFolders(function, uri, form, " Sync Disabled from Server, Skipping.. ", false, result);
}

bool FSWorker::doGetSyncFolderStatusSet(bool& result)
{
    static const char* const function = "doGetSyncFolderStatusSet";
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 1. Getting Sync Folder Status Set because Limit Paths Set");

    std::vector<std::string> chosen;
    if (!m_myFilesDisabled)
        m_syncDB->getLimitPaths(chosen);
    // The chosen folders stay in a list of their own, because noteChosenFolders may judge only
    // what was picked for selective sync and not the external paths. With My Files disabled that
    // list is empty.
    std::vector<std::string> paths = chosen;
    m_syncDB->getExternalPaths(paths);
    if (paths.empty())
    {
        log.debug(std::string(function) + " Limit folders enabled, but no Limited Paths Found, Nothing to Sync");
        return true;
    }
    log.debug(std::string(function) + " Limit folders enabled, Found " + std::to_string(paths.size()) +
              " Limited Paths Found.. Getting Sync Folder Status Set...");
    const std::string form = "v=1&count=" + std::to_string(paths.size()) + numberedPaths(paths);
    return requestFolders(function, "/app/sync/getsyncfolderstatusset", form, " Sync Disabled, Skipping.. ", true,
                          result, &chosen);
}

// Compares the chosen folders with the server's list and reports only changes, by means of
// m_chosenLeftOut, which carries the left-out entries from one pass to the next. It is also called
// with an empty list, and then lengthens the wait until the next poll.
void FSWorker::noteChosenFolders(const std::vector<std::string>& chosen, const RecordList& records)
{
    auto trimmed = [](std::string path) {
        // "/Docs//" becomes "/Docs", while a lone "/" stays as it is.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    auto within = [](const std::string& path, const std::string& folder) {
        // Whole components count: "/Docs/a" lies within "/Docs" because a slash follows the
        // prefix, but "/Docs2" does not. A folder that itself ends in a slash, such as "/", needs
        // no further one.
        return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                  (folder.back() == '/' || path[folder.size()] == '/'));
    };
    std::vector<std::string> listed;
    for (const RecordPtr& record : records)
    {
        if (!record)
            continue;
        // A lookup with find leaves the record unchanged, whereas the index operator would add an
        // empty name to a record that lacks one.
        const auto name = record->find("name");
        if (name != record->end())
            listed.push_back(trimmed(name->second));
    }

    // An entry inside a listed folder, or holding one, is synced with it.
    std::set<std::string> leftOut;
    for (const std::string& entry : chosen)
    {
        const std::string path = trimmed(entry);
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const std::string& folder) { return within(path, folder) || within(folder, path); }))
            continue;
        // The entry goes into the new set before the check for an earlier warning. Otherwise an
        // entry already told would drop out of the set and be warned about again on every second
        // pass.
        leftOut.insert(entry);
        if (m_chosenLeftOut.count(entry))
            continue;
        std::string message = entry;
        // A relative entry gets its full server path on a second line: "Docs" under profile "u1"
        // gives "Docs", then "/u1/Docs".
        if (entry.empty() || entry[0] != '/')
            message += "\n/" + setting(Quellstor::PROFILE_KEY) + "/" + entry;
        syncLog().warning("Selective sync: " + entry + " is not a folder on the server, left out");
        uiPostEvent(CHOSEN_FOLDER_LEFT_OUT_EVENT, message, 0, false);
    }
    // Told as left out, so told when it is not any more.
    for (const std::string& entry : m_chosenLeftOut)
    {
        // An entry that is no longer chosen leaves the set silently; it was deselected, not found
        // on the server.
        if (leftOut.count(entry) || std::find(chosen.begin(), chosen.end(), entry) == chosen.end())
            continue;
        syncLog().information("Selective sync: " + entry + " is a folder on the server now and is synced");
        uiPostEvent(CHOSEN_FOLDER_FOUND_EVENT, entry, 0, false);
    }
    // The swap comes after both loops because both still read the set of the previous pass.
    m_chosenLeftOut.swap(leftOut);

    if (!records.empty())
    {
        // Once a list has arrived, the next empty one counts as news and is reported again.
        m_noChosenFolderTold = false;
        return;
    }
    // Asking again in a few seconds would only meet the same list: the
    // worker waits as after a failed login, and says so once.
    m_pollInterval = backOffInterval(4);
    if (m_noChosenFolderTold)
        return;
    m_noChosenFolderTold = true;
    reportError(NoSyncFoldersErrorCode().getCode(), "", "", FSActivity::TypeSyncError, true);
    // The names are joined with "|" and no leading separator, as in "A|B|C".
    std::string list;
    for (const std::string& entry : chosen)
        list += (list.empty() ? "" : "|") + entry;
    uiPostEvent(NO_CHOSEN_FOLDER_EVENT, list, secondsToNextPoll(), false);
}

// Sends the request and judges the answer in a fixed order: transport, status, size, the server's
// permission, the folders, a failed login, and last an empty list. result becomes true only with a
// received list and false only when the server forbids syncing; on other ways out it stays
// untouched.
bool FSWorker::requestFolders(const char* function, const std::string& uri, const std::string& form,
                              const char* disabledLine, bool reportEmpty, bool& result,
                              const std::vector<std::string>* chosen)
{
    Poco::Logger& log = syncLog();
    const std::string name(function);
    try
    {
        if (!m_connector || !m_connector->isAuthenticated())
        {
            log.error(name + " ERROR Preparing HTTP");
            return false;
        }
        if (!reportEmpty)
            log.debug("Req : " + uri);
        SyncReply reply;
        if (!sendSyncRequest(*m_connector, uri, form, MAX_FOLDER_LIST_ANSWER, reply))
        {
            log.error(name + " ERROR Preparing HTTP");
            return false;
        }
        if (reply.status != Poco::Net::HTTPResponse::HTTP_OK)
        {
            log.error(name + " Bad HTTP Status, Timeout? " + std::to_string(reply.status));
            // Dropping the login flag here makes a bad status count as a lost session, not just as
            // a failed request.
            m_authenticated = false;
            return false;
        }
        if (reply.tooLarge)
        {
            log.error(name + " Bad response Get Content Length " + std::to_string(reply.contentLength));
            m_authenticated = false;
            return false;
        }

        RecordList records;
        RecordList meta;
        // Text that is not XML must not end the request here. Both lists are emptied and the
        // checks go on, so a plain "Authentication Failed" body is still recognised below.
        try
        {
            Quellstor::QSXmlHandler handler("syncfolder");
            std::istringstream in(reply.body);
            Quellstor::VarmelXmlParser::parse(handler, in);
            records = handler.getParsedData();
            meta = handler.getMetaData();
        }
        catch (const Poco::Exception& e)
        {
            log.error(name + " " + e.displayText());
            records.clear();
            meta.clear();
        }

        // Tested before the records, so folders sent along with a refusal are not taken over. Only
        // the text "0" refuses.
        if (!meta.empty() && meta.front() && settingText(meta, "allowsync") == "0")
        {
            log.error(name + disabledLine);
            result = false;
            return false;
        }
        if (!records.empty())
        {
            if (chosen)
                noteChosenFolders(*chosen, records);
            std::string message;
            m_syncDB->updateSyncFolderList(records, m_syncFolders, m_teamFolderAccount, message);
            if (!message.empty())
                uiPostEvent(4, message, 0, false);
            m_folderListReceived = true;
            result = true;
            return true;
        }
        if (reply.body.find("Authentication Failed") != std::string::npos ||
            reply.body.find("AuthenticationFailed") != std::string::npos)
        {
            log.error(name + "Authentication Failed : Logging back in");
            // A new login is tried only if the worker still counted as logged in. Even when it
            // succeeds this call returns false, since the folder list has not been fetched.
            if (m_authenticated && !m_connector->Authenticate(true, true))
                m_authenticated = false;
            return false;
        }
        // An empty list with chosen folders is reported by noteChosenFolders, once and with their
        // names. If only external paths were asked for, chosen is empty and the general error
        // below is used.
        if (chosen && !chosen->empty())
        {
            noteChosenFolders(*chosen, records);
            return true;
        }
        if (reportEmpty)
        {
            reportError(NoSyncFoldersErrorCode().getCode(), "", "", FSActivity::TypeSyncError, true);
            return true;
        }
        log.error(name + "GetSyncDelta Returned : " + reply.body);
        log.error(name + " Sync Folder List is empty from Server.. Maybe no realtime folders are enabled for syncing..");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        listRequestFailed(function, "Poco Exception caught : " + e.displayText() + " " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        listRequestFailed(function, " Exception caught : " + e.message());
    }
    catch (...)
    {
        listRequestFailed(function, " Unknown Exception caught : ");
    }
    return false;
}

void FSWorker::listRequestFailed(const char* function, const std::string& line)
{
    Quellstor::RequestAbort::logFailure(syncLog(), function + line);
    // Cut short by the stop: no new login is tried.
    if (stopping())
    {
        m_authenticated = false;
        return;
    }
    // A successful new login keeps the flag, so the worker still counts as logged in although this
    // request failed.
    if (m_authenticated && m_connector && !m_connector->Authenticate(false, true))
        m_authenticated = false;
}

bool FSWorker::doRecheckRecord(const std::string& path, bool* confirmed)
{
    if (!m_connector)
    {
        syncLog().trace("doRecheckRecord");
        syncLog().error("doRecheckRecord ERROR Preparing HTTP");
        if (confirmed)
            *confirmed = false;
        return false;
    }
    return recheckRecordWith(*m_connector, path, confirmed);
}

// Returns false only if the request could not be sent; exceptions are logged and still give true.
// Whether the server agreed is told through confirmed alone, which may be null.
bool FSWorker::recheckRecordWith(Quellstor::QSConnector& connector, const std::string& path, bool* confirmed)
{
    Poco::Logger& log = syncLog();
    log.trace("doRecheckRecord");
    // Set at the start, so each failure further down leaves it false.
    if (confirmed)
        *confirmed = false;
    try
    {
        SyncReply reply;
        if (!sendSyncRequest(connector, "/app/sync/recheckrecord", "path=" + encode(path), -1, reply))
        {
            log.error("doRecheckRecord ERROR Preparing HTTP");
            return false;
        }
        log.debug("Recheck Response: " + reply.body);
        // Agreement needs status 200, a complete body and "1" as the result of the first record; a
        // missing result field reads as empty and does not count.
        if (confirmed && reply.status == 200 && !reply.tooLarge)
        {
            std::istringstream text(reply.body);
            const RecordList records = Quellstor::VarmelXmlParser::parseVarmelXML(Quellstor::COMMAND_RECORD, text);
            *confirmed = !records.empty() && records.front() && (*records.front())["result"] == "1";
        }
    }
    catch (const Poco::Exception& e)
    {
        Quellstor::RequestAbort::logFailure(log, "doRecheckRecordPoco Exception caught Ignoring for Recheck : " +
                                                     e.displayText() + " " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        log.error("doRecheckRecord Exception caught Ignoring for Recheck : " + e.message());
    }
    catch (...)
    {
        log.error("doRecheckRecord Unknown Exception caught Ignoring for Recheck  : ");
    }
    return true;
}

void FSWorker::cleanOldSyncFolders()
{
    cleanShared("Shared with Me", false);
    cleanShared(setting(Quellstor::TEAMFOLDER_NAME_KEY), true);
}

void FSWorker::cleanShared(const std::string& folderName, bool teamFolder)
{
    Poco::Logger& log = syncLog();
    // An empty name would make the sync root itself the shared root and wipe
    // the user's own files; a name with a separator or dots would reach out
    // of the sync root.
    if (folderName.empty() || !CloudPath::isSafeServerName(folderName))
    {
        log.debug("cleanShared Not cleaning below the folder name \"" + folderName + "\"");
        return;
    }
    std::vector<std::string> syncFolders;
    m_syncDB->getSyncFolders(syncFolders);
    // With no folders known, nothing would be covered and the whole shared root would be wiped, so
    // an empty list stops the cleaning.
    if (syncFolders.empty())
    {
        log.trace("Skipping Cleaning because no sync folders found ");
        return;
    }

    const std::string root = m_monitorPath + "/" + folderName;
    const std::vector<std::string> entries = entriesOf(root);

    const std::string profile = setting(Quellstor::PROFILE_KEY);
    const std::string networkFolder = setting(Quellstor::NETWORKFOLDER_NAME_KEY);
    const std::string teamFolderName = setting(Quellstor::TEAMFOLDER_NAME_KEY);
    const std::string teamFolderAccount = setting(Quellstor::TEAMFOLDER_ACCOUNT_KEY);
    std::vector<std::string> syncedLocal;
    for (const std::string& serverPath : syncFolders)
    {
        // Only paths that begin with "/SHARED/" protect local folders. If none does, the list
        // stays empty and each entry below the root goes to cleanEntry.
        if (serverPath.find("/SHARED/") != 0)
            continue;
        const std::string local = FSUtilRemoveEndingSlash(CloudPath::translateToLocalPath(
            profile, serverPath, networkFolder, teamFolderName, teamFolderAccount, true));
        // A shared path without a local counterpart covers nothing.
        if (!local.empty())
            syncedLocal.push_back(m_monitorPath + "/" + local);
    }

    // With only "bob/docs" synced, this loop keeps "bob" and cleans "eve". The second loop then
    // looks inside "bob", keeps "docs" and cleans its other entries.
    std::vector<std::string> kept;
    for (const std::string& entry : entries)
    {
        const std::string path = root + "/" + entry;
        if (covered(path, syncedLocal))
            kept.push_back(path);
        else
            cleanEntry(log, path);
    }
    // Below the team folder only the first level is cleaned; what lies inside a kept entry is not
    // looked at.
    if (teamFolder)
        return;

    for (const std::string& path : kept)
    {
        if (!isFolder(path))
            break;
        for (const std::string& entry : entriesOf(path))
        {
            const std::string child = path + "/" + entry;
            // If the kept folder is itself synced, its children are covered as content and stay.
            if (covered(child, syncedLocal))
                log.trace("Skipping Clean of single file for remove unshared option: " + child);
            else
                cleanEntry(log, child);
        }
    }
}

} // namespace Sync
} // namespace Varmel
