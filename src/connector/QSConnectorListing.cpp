// Read-only requests about existing server items: folder listings, one item,
// lock state, access rights and favourites.
#include <sstream>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include "connector/QSConnector.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

const std::string FILELOCKINFO_RECORD = "filelockinfo";

bool isGzip(const Poco::Net::HTTPResponse& response)
{
    return response.has("Content-Encoding") && response.get("Content-Encoding") == "gzip";
}

std::string listingBody(const std::string& encodedPath, int showHidden, bool listing)
{
    std::string body = "path=" + encodedPath + "&showhidden=" + std::to_string(showHidden);
    if (listing)
        body += "&fc=1";
    return body;
}

} // namespace

bool QSConnector::getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& errMsg,
                              int showHidden, bool listing, bool fileState)
{
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    bool ok = false;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get File list");
        if (!session)
        {
            errMsg = "Failed: No Authentication to get filelist";
            return false;
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_GETFILELIST_COMMAND);
        session->setTimeout(Poco::Timespan(300, 0));
        std::string body = listingBody(encode(path), showHidden, listing);
        if (fileState)
            body += "&filestate=1";
        logger.trace(getServerURI() + VARMEL_GETFILELIST_COMMAND + " " + body);
        request.set("Accept-Encoding", "gzip");
        sendForm(*session, request, body);

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        QSXmlHandler handler(ENTRY_RECORD);
        if (isGzip(response))
        {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            parseAnswer(handler, inflated);
        }
        else
        {
            parseAnswer(handler, in);
        }
        entries = handler.getParsedData();
        meta = handler.getMetaData();
        ok = true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getFileList : Exception: " + e.displayText());
        errMsg = "Trouble retrieving file list.";
    }
    watch.stop();
    const double seconds = static_cast<double>(watch.elapsed()) / 1000000.0;
    if (seconds > 2.0)
    {
        std::ostringstream line;
        line << "getFileList : [" << path << "] : " << " Elapsed time = " << seconds << " secs";
        logger.information(line.str());
    }
    return ok;
}

bool QSConnector::getFileListStr(const std::string& path, std::string& xml, std::string& errMsg, int showHidden,
                                 bool listing)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get File list");
        if (!session)
        {
            errMsg = "Failed: No Authentication to get filelist";
            return false;
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_GETFILELIST_COMMAND);
        session->setTimeout(Poco::Timespan(300, 0));
        const std::string body = listingBody(encode(path), showHidden, listing);
        logger.trace(getServerURI() + VARMEL_GETFILELIST_COMMAND + " " + body);
        request.set("Accept-Encoding", "gzip");
        sendForm(*session, request, body);

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        if (isGzip(response))
        {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            xml = readAll(inflated);
        }
        else
        {
            xml = readAll(in);
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getFileListStr" + e.displayText());
        errMsg = "Failed getFileList: " + e.displayText();
    }
    return false;
}

bool QSConnector::getFileInfo(const std::string& path, RecordPtr& entry)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get File info");
        if (!session)
            return false;
        QSXmlHandler handler(ENTRY_RECORD);
        getAndParse(*session, VARMEL_FILEINFO_COMMAND + "?file=" + encode(path), 120, false, handler);
        const RecordList records = handler.getParsedData();
        if (records.size() != 1)
            return false;
        entry = records.front();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getFileInfo" + e.displayText());
    }
    return false;
}

bool QSConnector::getFileLockInfo(const std::string& path, RecordPtr& lockInfo)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get File info");
        if (!session)
            return false;
        QSXmlHandler handler(FILELOCKINFO_RECORD);
        getAndParse(*session, VARMEL_FILELOCKINFO_COMMAND + "?path=" + encode(path), 120, false, handler);
        const RecordList records = handler.getParsedData();
        if (records.size() != 1)
            return false;
        lockInfo = records.front();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getFileLockInfo" + e.displayText());
    }
    return false;
}

bool QSConnector::getAccessDetailsForPath(const std::string& path, RecordList& permissions)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get access details for path");
        if (!session)
            return false;
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_GETACCESSDETAILSFORPATH_COMMAND);
        session->setTimeout(Poco::Timespan(120, 0));
        const std::string body = "fullpath=" + encode(path);
        logger.trace(getServerURI() + VARMEL_GETACCESSDETAILSFORPATH_COMMAND + " " + body);
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        QSXmlHandler handler(PERMISSION_RECORD);
        parseAnswer(handler, in);
        permissions = handler.getParsedData();
        handler.printParsedData();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getAccessDetailsForPath" + e.displayText());
    }
    return false;
}

bool QSConnector::getAllFavoriteLists(const std::string& type, RecordList& lists)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get favorite lists");
        if (!session)
            return false;
        const std::string uri = VARMEL_GETALLFAVORITELISTS_COMMAND + "?type=" + encode(type);
        logger.trace(getServerURI() + uri);
        QSXmlHandler handler(FAVORITELIST_RECORD);
        getAndParse(*session, uri, 120, true, handler);
        lists = handler.getParsedData();
        logger.trace(std::to_string(lists.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getAllFavoriteLists : Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::getFavoritesInList(const std::string& listId, RecordList& entries)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get favorites in list");
        if (!session)
            return false;
        const std::string uri = VARMEL_GETFAVORITESINLIST_COMMAND + "?id=" + encode(listId) + "&fc=1";
        logger.trace(getServerURI() + uri);
        QSXmlHandler handler(FAVORITEENTRY_RECORD);
        getAndParse(*session, uri, 120, true, handler);
        entries = handler.getParsedData();
        logger.trace(std::to_string(entries.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger.error("getFavoritesInList : Caught Exception " + e.displayText());
    }
    return false;
}

} // namespace Quellstor
