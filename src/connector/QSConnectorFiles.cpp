// Requests that change or test the remote tree: delete, create folder, exists,
// rename (plain, asynchronous and its waiting loop), rename-or-move, copy, lock
// and unlock. Each is one form POST answered by a single "command" record;
// a CommandForm row says what sets each apart.
#include <cstdlib>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timestamp.h>
#include "connector/CommandForm.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

const std::string FOLDER_EXISTS_CODE = "VQMX-01449";
const std::string NOT_LOGGED_IN_RENAME = "Not authenticated. Cannot rename or move file";

// The plain and the asynchronous rename share their request.
CommandForm renameRow()
{
    return CommandForm(VARMEL_RENAME_FILE_COMMAND, 7200, NOT_LOGGED_IN_RENAME, "Rename Item Successful!",
                       "Rename Item failed. ", "")
        .http10()
        .tracing(CommandForm::RequestTrace::UrlEndpointThenBody)
        .refusalAt(Poco::Message::PRIO_TRACE)
        .refusalKeepsLastError();
}

// Lock and unlock read the answer whole and trace it; a refusal only sets the last error.
CommandForm lockRow(const std::string& function, const std::string& endpoint, const std::string& successLine,
                    const std::string& notLoggedIn)
{
    return CommandForm(endpoint, 90, notLoggedIn, successLine, "", function + " [")
        .exceptionEndingWith("]")
        .withoutStatusTrace()
        .answerTracedAs(function + " : DATA = ")
        .keepsLastError()
        .withoutUnexpectedLine();
}

} // namespace

bool QSConnector::deleteRemoteFile(const std::string& folderPath, const std::string& name)
{
    return runCommand(CommandForm(VARMEL_DELETE_COMMAND, 120, "Not authenticated. Cannot get delete remote file",
                                  "Delete of file " + name + " in folder " + folderPath + " Successful!",
                                  "deleteRemoteFile: Delete failed. ", "deleteRemoteFile : Caught Exception ")
                          .dumpingUnexpected(),
                      "path=" + encode(folderPath) + "&name=" + encode(name));
}

bool QSConnector::createRemoteFolder(const std::string& name, const std::string& parentPath, std::string date)
{
    // The refusal's level depends on its message, so this one logs it itself.
    CommandAnswer refusal;
    if (runCommand(CommandForm(VARMEL_CREATEFOLDER_COMMAND, 120, "Not authenticated. Cannot create remote folder",
                               "Folder " + name + " in Path " + parentPath + " create Successful!", "",
                               "createRemoteFolder : Caught Exception "),
                   "path=" + encode(parentPath) + "&name=" + encode(name) + "&date=" + date, &refusal))
        return true;
    if (!refusal.single())
        return false;
    const std::string line = "createRemoteFolder: Folder create failed. " + refusalText(refusal);
    if (refusal.message.compare(0, FOLDER_EXISTS_CODE.size(), FOLDER_EXISTS_CODE) == 0)
        log().error(line);
    else
        log().information(line);
    return false;
}

bool QSConnector::remoteFileExists(const std::string& path)
{
    // "No" is an answer, not a failure: every caller asks in order to act on
    // either (create what is missing, see a deletion or a move through).
    return runCommand(CommandForm(VARMEL_PATHEXISTS_COMMAND, 120, "Not authenticated. Cannot test remote path",
                                  "Remote " + path + " Exists!",
                                  "remoteFileExists: the server has no item at " + path + ";",
                                  "remoteFileExists : Caught Exception ")
                          .refusalAt(Poco::Message::PRIO_INFORMATION)
                          .safeToResend(),
                      "file=" + encode(path));
}

bool QSConnector::renameRemoteFile(const std::string& folderPath, const std::string& name, const std::string& newName)
{
    return runCommand(renameRow(), "path=" + encode(folderPath) + "&name=" + encode(name) + "&newname=" + encode(newName));
}

int QSConnector::sendRenameFileRequestAsync(const std::string& folderPath, const std::string& name,
                                            const std::string& newName, bool async)
{
    // Judged by the result's number, not by the command rule: -1 means still running.
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        const CommandForm row = renameRow();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openLoggedInSession(row.notLoggedIn);
        if (!session)
            return 0;
        const std::string body = "path=" + encode(folderPath) + "&name=" + encode(name) + "&newname=" +
                                 encode(newName) + "&async=" + (async ? "1" : "0");
        traceCommand(row, body);
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPResponse response;
        sendCommand(*session, row, body, handler, response);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(row.unexpectedLine);
            return 0;
        }
        const int value = static_cast<int>(std::strtol(answer.result.c_str(), nullptr, 10));
        if (answer.result == SUCCESS_VALUE)
            logger.trace(row.successLine);
        else if (value == 0)
            logger.trace(row.refusalLine + refusalText(answer));
        return value;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, e.displayText());
    }
    return 0;
}

int QSConnector::renameRemoteFileAsync(const std::string& folderPath, const std::string& name,
                                       const std::string& newName, bool)
{
    // The server answers -1 while the rename is still running; ask again after a
    // pause, but never longer than one request may take, and not once cancelled.
    // Giving up answers 0, so that no caller counts an unfinished rename as done.
    const Poco::Timestamp started;
    for (;;)
    {
        const int result = sendRenameFileRequestAsync(folderPath, name, newName, true);
        if (result != -1)
            return result;
        if (started.elapsed() + m_renamePollInterval.totalMicroseconds() > m_renamePollLimit.totalMicroseconds())
        {
            log().error("renameRemoteFileAsync : Rename of " + name + " still not finished after " +
                        std::to_string(m_renamePollLimit.totalSeconds()) + " secs. Giving up");
            return 0;
        }
        if (m_cancelEvent.tryWait(static_cast<long>(m_renamePollInterval.totalMilliseconds())))
        {
            log().information("renameRemoteFileAsync : Canceled by user");
            return 0;
        }
    }
}

bool QSConnector::renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath, bool overwrite)
{
    std::string body = "fromname=" + encode(fromPath) + "&toname=" + encode(toPath);
    if (overwrite)
        body += "&overwrite=1";
    return runCommand(CommandForm(VARMEL_RENAME_COMMAND, 600, NOT_LOGGED_IN_RENAME,
                                  "Rename or Move of File " + fromPath + " to " + toPath + " Successful!",
                                  "renameOrMoveRemoteFile: Rename or Move failed. ",
                                  "renameOrMoveRemoteFile : Caught Exception ")
                          .dumpingUnexpected(),
                      body);
}

bool QSConnector::copyRemoteFile(const std::string& folderPath, const std::string& name, const std::string& targetPath)
{
    return runCommand(CommandForm(VARMEL_COPYFILE_COMMAND, 120, "Not authenticated. Cannot copy file",
                                  "Copy  File " + name + " in folder " + folderPath + " to " + targetPath +
                                      " Successful!",
                                  "copyRemoteFile: Copy failed. ", "copyRemoteFile : Caught Exception ")
                          .tracing(CommandForm::RequestTrace::AddressEndpointThenBody)
                          .refusalAt(Poco::Message::PRIO_TRACE),
                      "path=" + encode(folderPath) + "&name=" + encode(name) + "&copyto=" + encode(targetPath));
}

bool QSConnector::lockFile(const std::string& path, int readLock, const std::string& expiration)
{
    std::string body = "path=" + encode(path) + "&readlock=" + std::to_string(readLock);
    if (!expiration.empty())
        body += "&expiration=" + expiration;
    return runCommand(lockRow("lockFile", VARMEL_LOCK_FILE_COMMAND, path + " : lock successful!",
                              "Not authenticated. Cannot lock file"),
                      body);
}

bool QSConnector::unlockFile(const std::string& path)
{
    return runCommand(lockRow("unlockFile", VARMEL_UNLOCK_FILE_COMMAND, "Unlock successful!",
                              "Not authenticated. Cannot unlock file"),
                      "path=" + encode(path));
}

} // namespace Quellstor
