// Requests that change or test the remote tree: delete, create folder, exists,
// rename (plain, asynchronous and its waiting loop), rename-or-move, copy, lock
// and unlock. Each is one form POST answered by a single "command" record.
#include <cstdlib>
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timestamp.h>
#include "connector/QSConnector.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

const std::string UNEXPECTED_RECORDS = "Unexpected XML response. More than the expected records received!";
const std::string FOLDER_EXISTS_CODE = "VQMX-01449";

std::string refusalText(const std::string& result, const std::string& message)
{
    return " result=" + result + " message: " + message;
}

} // namespace

void QSConnector::postForm(Poco::Net::HTTPClientSession& session, const std::string& endpoint,
                           const std::string& body, int timeoutSeconds, bool http10, QSXmlHandler& handler)
{
    std::unique_ptr<Poco::Net::HTTPRequest> request(http10 ? new Poco::Net::HTTPRequest
                                                           : new Poco::Net::HTTPRequest(Poco::Net::HTTPMessage::HTTP_1_1));
    createPostMessage(*request, endpoint);
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    sendForm(session, *request, body);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    log().trace(statusLine(response));
    parseAnswer(handler, in);
}

bool QSConnector::deleteRemoteFile(const std::string& folderPath, const std::string& name)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get delete remote file");
        if (!session)
            return false;
        const std::string body = "path=" + encode(folderPath) + "&name=" + encode(name);
        logger.trace(getServerURI() + VARMEL_DELETE_COMMAND + " " + body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_DELETE_COMMAND, body, 120, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            handler.printParsedData();
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Delete of file " + name + " in folder " + folderPath + " Successful!");
            return true;
        }
        m_lastError = answer.message;
        logger.error("deleteRemoteFile: Delete failed. " + refusalText(answer.result, answer.message));
    }
    catch (const Poco::Exception& e)
    {
        logger.error("deleteRemoteFile : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::createRemoteFolder(const std::string& name, const std::string& parentPath, std::string date)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot create remote folder");
        if (!session)
            return false;
        const std::string body = "path=" + encode(parentPath) + "&name=" + encode(name) + "&date=" + date;
        logger.trace(getServerURI() + VARMEL_CREATEFOLDER_COMMAND + " " + body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_CREATEFOLDER_COMMAND, body, 120, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Folder " + name + " in Path " + parentPath + " create Successful!");
            return true;
        }
        m_lastError = answer.message;
        const std::string line = "createRemoteFolder: Folder create failed. " + refusalText(answer.result, answer.message);
        if (answer.message.compare(0, FOLDER_EXISTS_CODE.size(), FOLDER_EXISTS_CODE) == 0)
            logger.error(line);
        else
            logger.information(line);
    }
    catch (const Poco::Exception& e)
    {
        logger.error("createRemoteFolder : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::remoteFileExists(const std::string& path)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot test remote path");
        if (!session)
            return false;
        const std::string body = "file=" + encode(path);
        logger.trace(getServerURI() + VARMEL_PATHEXISTS_COMMAND + " " + body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_PATHEXISTS_COMMAND, body, 120, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Remote " + path + " Exists!");
            return true;
        }
        m_lastError = answer.message;
        logger.error("remoteFileExists: Remote Path Doesn't Exist. " + path +
                     refusalText(answer.result, answer.message));
    }
    catch (const Poco::Exception& e)
    {
        logger.error("remoteFileExists : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::renameRemoteFile(const std::string& folderPath, const std::string& name, const std::string& newName)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot rename or move file");
        if (!session)
            return false;
        const std::string body = "path=" + encode(folderPath) + "&name=" + encode(name) + "&newname=" + encode(newName);
        logger.trace(configValue(URL_KEY) + VARMEL_RENAME_FILE_COMMAND);
        logger.trace(body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_RENAME_FILE_COMMAND, body, 7200, true, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Rename Item Successful!");
            return true;
        }
        logger.trace("Rename Item failed. " + refusalText(answer.result, answer.message));
    }
    catch (const Poco::Exception& e)
    {
        logger.error(e.displayText());
    }
    return false;
}

int QSConnector::sendRenameFileRequestAsync(const std::string& folderPath, const std::string& name,
                                            const std::string& newName, bool async)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot rename or move file");
        if (!session)
            return 0;
        const std::string body = "path=" + encode(folderPath) + "&name=" + encode(name) + "&newname=" +
                                 encode(newName) + "&async=" + (async ? "1" : "0");
        logger.trace(configValue(URL_KEY) + VARMEL_RENAME_FILE_COMMAND);
        logger.trace(body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_RENAME_FILE_COMMAND, body, 7200, true, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            return 0;
        }
        const int value = static_cast<int>(std::strtol(answer.result.c_str(), nullptr, 10));
        if (answer.result == SUCCESS_VALUE)
            logger.trace("Rename Item Successful!");
        else if (value == 0)
            logger.trace("Rename Item failed. " + refusalText(answer.result, answer.message));
        return value;
    }
    catch (const Poco::Exception& e)
    {
        logger.error(e.displayText());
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
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot rename or move file");
        if (!session)
            return false;
        std::string body = "fromname=" + encode(fromPath) + "&toname=" + encode(toPath);
        if (overwrite)
            body += "&overwrite=1";
        logger.trace(getServerURI() + VARMEL_RENAME_COMMAND + " " + body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_RENAME_COMMAND, body, 600, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            handler.printParsedData();
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Rename or Move of File " + fromPath + " to " + toPath + " Successful!");
            return true;
        }
        m_lastError = answer.message;
        logger.error("renameOrMoveRemoteFile: Rename or Move failed. " + refusalText(answer.result, answer.message));
    }
    catch (const Poco::Exception& e)
    {
        logger.error("renameOrMoveRemoteFile : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::copyRemoteFile(const std::string& folderPath, const std::string& name, const std::string& targetPath)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot copy file");
        if (!session)
            return false;
        const std::string body = "path=" + encode(folderPath) + "&name=" + encode(name) + "&copyto=" + encode(targetPath);
        logger.trace(getServerURI() + VARMEL_COPYFILE_COMMAND);
        logger.trace(body);
        QSXmlHandler handler(COMMAND_RECORD);
        postForm(*session, VARMEL_COPYFILE_COMMAND, body, 120, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error(UNEXPECTED_RECORDS);
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace("Copy  File " + name + " in folder " + folderPath + " to " + targetPath + " Successful!");
            return true;
        }
        m_lastError = answer.message;
        logger.trace("copyRemoteFile: Copy failed. " + refusalText(answer.result, answer.message));
    }
    catch (const Poco::Exception& e)
    {
        logger.error("copyRemoteFile : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::lockRequest(const std::string& function, const std::string& endpoint, const std::string& body,
                              const std::string& successLine, const std::string& notLoggedInLine)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession(notLoggedInLine);
        if (!session)
            return false;
        logger.trace(getServerURI() + endpoint + " " + body);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, endpoint);
        session->setTimeout(Poco::Timespan(90, 0));
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        const std::string data = readAll(session->receiveResponse(response));
        logger.trace(function + " : DATA = " + data);
        std::istringstream in(data);
        QSXmlHandler handler(COMMAND_RECORD);
        parseAnswer(handler, in);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (answer.succeeded())
        {
            logger.trace(successLine);
            return true;
        }
        if (answer.single())
            m_lastError = answer.message;
    }
    catch (const Poco::Exception& e)
    {
        logger.error(function + " [" + e.displayText() + "]");
    }
    return false;
}

bool QSConnector::lockFile(const std::string& path, int readLock, const std::string& expiration)
{
    std::string body = "path=" + encode(path) + "&readlock=" + std::to_string(readLock);
    if (!expiration.empty())
        body += "&expiration=" + expiration;
    return lockRequest("lockFile", VARMEL_LOCK_FILE_COMMAND, body, path + " : lock successful!",
                       "Not authenticated. Cannot lock file");
}

bool QSConnector::unlockFile(const std::string& path)
{
    return lockRequest("unlockFile", VARMEL_UNLOCK_FILE_COMMAND, "path=" + encode(path), "Unlock successful!",
                       "Not authenticated. Cannot unlock file");
}

} // namespace Quellstor
