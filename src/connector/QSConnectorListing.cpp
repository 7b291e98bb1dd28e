// Read-only requests about existing server items: folder listings, one item,
// lock state, access rights and favourites. Only a 200 answer without a
// refusal in it counts: a refused listing must never read as an empty folder.
#include <sstream>
#include <Poco/InflatingStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

const std::string FILELOCKINFO_RECORD = "filelockinfo";
// Has to match the server's message text exactly, case included. isAuthenticationRefusal compares
// it whole, and lookUpItem relies on that to tell a lost session from an item that is not there.
const std::string AUTHENTICATION_FAILED = "Authentication Failed";

// The records of an answer, and the refusal a server sends in their place: a
// "command" record that did not succeed (such as "Authentication Failed" for
// a session it no longer knows). A refused listing is no empty folder.
class ListingHandler : public QSXmlHandler
{
public:
    // The name goes to the base handler. Command records are watched besides, whatever name is
    // given, so a refusal is noticed in a listing of any record kind.
    explicit ListingHandler(const std::string& recordName) : QSXmlHandler(recordName) {}

    // Set once and not reset by a later success, so one handler object serves one answer. It is
    // also false before anything was parsed, which is why refusalOf looks at the status first.
    bool refused() const { return m_refused; }
    // Holds the last message read inside a command record, even one that succeeded, so it
    // describes a refusal only while refused() is true. It may be empty even then.
    const std::string& refusal() const { return m_message; }

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override
    {
        // The base handler has to see each event as well, since getParsedData draws on what it
        // collects.
        QSXmlHandler::startElement(uri, localName, qname, attributes);
        if (localName == COMMAND_RECORD)
        {
            m_inCommand = true;
            // Without this, a second command record that lacks a result would be judged by the
            // value of the first one.
            m_result.clear();
        }
        // Each start tag drops the text gathered so far, so a child element begins empty: line
        // breaks and indentation between the end of the result and the start of the message do not
        // get into the message.
        m_text.clear();
    }

    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override
    {
        QSXmlHandler::endElement(uri, localName, qname);
        // Outside a command record, elements named like the result or message key belong to
        // ordinary records, and reading them here could turn a file's own field into a refusal.
        if (!m_inCommand)
            return;
        if (localName == COMMAND_RECORD)
        {
            m_inCommand = false;
            // Judged at the end tag, when the result has been read wherever it stands in the
            // record. One command that did not succeed marks the whole answer as refused, even if
            // good records surround it.
            if (m_result != SUCCESS_VALUE)
                m_refused = true;
        }
        else if (localName == RESULT_KEY)
            m_result = m_text;
        else if (localName == MESSAGE_KEY)
            m_message = m_text;
    }

    void characters(const Poco::XML::XMLChar ch[], int start, int length) override
    {
        QSXmlHandler::characters(ch, start, length);
        // The parser may deliver one text in several pieces, so they are appended. Assigning would
        // leave only "Failed" of a text that arrives as "Authentication " and "Failed", and the
        // comparison with the fixed text would miss it.
        if (m_inCommand)
            m_text.append(ch + start, static_cast<std::size_t>(length));
    }

private:
    bool m_inCommand = false;
    bool m_refused = false;
    std::string m_result;
    std::string m_message;
    std::string m_text;
};

// Why an answer is not the records asked for (empty: it is). Only a 200
// answer carries them; whatever else it holds is the server's refusal.
std::string refusalOf(int status, const ListingHandler* handler)
{
    // Comes before the handler check because getFileList and getAccessDetailsForPath do not parse
    // an answer with another status. Their handler then still says not refused, and an error page
    // would pass as an empty listing.
    if (status != Poco::Net::HTTPResponse::HTTP_OK)
        return "HTTP status " + std::to_string(status);
    if (handler && handler->refused())
        return handler->refusal().empty() ? std::string("refused") : handler->refusal();
    return std::string();
}

bool isAuthenticationRefusal(int status, const std::string& refusal)
{
    // Either sign is enough: status 401, or a 200 answer whose message is the fixed text. A status
    // 500 arrives with the refusal "HTTP status 500" and gives false.
    return status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED || refusal == AUTHENTICATION_FAILED;
}

// Logs a refused request; true when there was a refusal.
bool refused(const std::string& function, const std::string& path, const std::string& refusal)
{
    if (refusal.empty())
        return false;
    Poco::Logger::get("root").error(function + " : [" + path + "] refused: " + refusal);
    return true;
}

bool isGzip(const Poco::Net::HTTPResponse& response)
{
    // The requests only offer gzip and the server may still answer plain, so the answer's own
    // header decides whether the body is inflated.
    return response.has("Content-Encoding") && response.get("Content-Encoding") == "gzip";
}

std::string listingBody(const std::string& encodedPath, int showHidden, bool listing)
{
    // For an encoded path p, showHidden 1 and listing true this gives "path=p&showhidden=1&fc=1".
    // The caller encodes the path beforehand, since an ampersand in it would start a new field.
    std::string body = "path=" + encodedPath + "&showhidden=" + std::to_string(showHidden);
    if (listing)
        body += "&fc=1";
    return body;
}

} // namespace

// A missing login or a refusal leaves entries and meta as the caller passed them and sets errMsg.
// Success does not touch errMsg, so only the return value tells the outcome. True with no entries
// means a folder that is really empty.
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
        // Five minutes, given as seconds and microseconds. The limit applies to the single socket
        // operations and not to the listing as a whole, so a long answer that keeps arriving is
        // not cut off.
        session->setTimeout(Poco::Timespan(300, 0));
        std::string body = listingBody(encode(path), showHidden, listing);
        if (fileState)
            body += "&filestate=1";
        logger.trace(serverAddressForLines() + VARMEL_GETFILELIST_COMMAND + " " + body);
        request.set("Accept-Encoding", "gzip");
        sendForm(*session, request, body);

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        ListingHandler handler(ENTRY_RECORD);
        if (status == Poco::Net::HTTPResponse::HTTP_OK && isGzip(response))
        {
            // The XML parser needs plain text, so the body is inflated while it is being read and
            // no compressed copy is held.
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            parseAnswer(handler, inflated);
        }
        else if (status == Poco::Net::HTTPResponse::HTTP_OK)
        {
            parseAnswer(handler, in);
        }
        const std::string refusal = refusalOf(status, &handler);
        if (refused("getFileList", path, refusal))
        {
            // The caller gets one of two fixed texts, while the server's own wording goes to the
            // log through refused(). A session the server no longer knows gives the same text as
            // having no login at all.
            errMsg = isAuthenticationRefusal(status, refusal) ? "Failed: No Authentication to get filelist"
                                                              : "Trouble retrieving file list.";
        }
        else
        {
            entries = handler.getParsedData();
            meta = handler.getMetaData();
            ok = true;
        }
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getFileList : Exception: " + e.displayText());
        errMsg = "Trouble retrieving file list.";
    }
    // Reached after success, refusal and exception alike, so a request that failed slowly is timed
    // too. Only the return for a missing session skips it.
    watch.stop();
    // The stopwatch counts microseconds: 2500000 becomes 2.5 and is logged, while exactly 2.0 is
    // not.
    const double seconds = static_cast<double>(watch.elapsed()) / 1000000.0;
    if (seconds > 2.0)
    {
        std::ostringstream line;
        line << "getFileList : [" << path << "] : " << " Elapsed time = " << seconds << " secs";
        logger.information(line.str());
    }
    return ok;
}

// Hands over the XML text itself instead of parsed records. The xml argument is replaced only at
// the very end, so a failed request leaves the caller's former text in place and explains itself
// in errMsg.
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
        logger.trace(serverAddressForLines() + VARMEL_GETFILELIST_COMMAND + " " + body);
        request.set("Accept-Encoding", "gzip");
        sendForm(*session, request, body);

        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        // Judged without a handler and before any reading, so the body of an error answer is not
        // pulled into memory.
        std::string refusal = refusalOf(status, nullptr);
        if (refused("getFileListStr", path, refusal))
        {
            errMsg = "Failed getFileList: " + refusal;
            return false;
        }
        // The listing is what the caller asked for: it is held whole, however large.
        std::string text;
        if (isGzip(response))
        {
            Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
            Poco::StreamCopier::copyToString(inflated, text, 8192);
        }
        else
        {
            Poco::StreamCopier::copyToString(in, text, 8192);
        }
        // A plain search spares the parse in the usual case, since a text without the command
        // record's name cannot hold such a record. A hit proves nothing, because a file name may
        // contain the same word, so the handler decides. It parses a copy, and the text stays
        // whole for the caller.
        if (text.find(COMMAND_RECORD) != std::string::npos)
        {
            ListingHandler handler(ENTRY_RECORD);
            std::istringstream answer(text);
            parseAnswer(handler, answer);
            refusal = refusalOf(status, &handler);
            if (refused("getFileListStr", path, refusal))
            {
                errMsg = "Failed getFileList: " + refusal;
                return false;
            }
        }
        xml.swap(text);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getFileListStr" + e.displayText());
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
        ListingHandler handler(ENTRY_RECORD);
        const int status =
            getAndParse(*session, VARMEL_FILEINFO_COMMAND + "?file=" + encode(path), 120, false, handler, true);
        const RecordList records = handler.getParsedData();
        // An info answer must hold exactly one entry: none or two give false and leave entry
        // alone. The refusal is tested first so that it gets its log line, while a wrong count
        // returns without one.
        if (refused("getFileInfo", path, refusalOf(status, &handler)) || records.size() != 1)
            return false;
        entry = records.front();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getFileInfo" + e.displayText());
    }
    return false;
}

// Absent is reported only when the server itself turned the item down. A time-out, status 500,
// lost session or unexpected number of entries gives Unknown, which says nothing about the item
// and must not be treated as Absent.
QSConnector::ItemState QSConnector::lookUpItem(const std::string& path, RecordPtr& entry)
{
    Poco::Logger& logger = log();
    try
    {
        // Asked right before a transfer: on the connection the transfers keep
        // when this connector keeps one, instead of a new one each time.
        if (!m_loggedIn)
        {
            logger.error("Not authenticated. Cannot get File info");
            return ItemState::Unknown;
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, VARMEL_FILEINFO_COMMAND + "?file=" + encode(path));
        ItemState state = ItemState::Unknown;
        // The request only reads, which allows Resend::Safe. The lambda hands its result out
        // through state and entry, captured by reference, and a return inside it ends the lambda
        // and not lookUpItem; state then keeps the value it has, at first Unknown.
        exchangeOn(request, nullptr, false, Resend::Safe, 120,
                   [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                       const int status = static_cast<int>(response.getStatus());
                       if (status != Poco::Net::HTTPResponse::HTTP_OK)
                       {
                           logger.debug("lookUpItem : [" + path + "] HTTP status " + std::to_string(status));
                           return;
                       }
                       ListingHandler handler(ENTRY_RECORD);
                       parseAnswer(handler, in);
                       // A refusal that is not about the session says the item is not there.
                       if (handler.refused())
                       {
                           // The status is 200 here, so only the message text can show that the
                           // session is the trouble. The state then stays Unknown, because an
                           // expired login would otherwise make existing items look absent.
                           if (isAuthenticationRefusal(status, handler.refusal()))
                               return;
                           logger.debug("lookUpItem : [" + path + "] not on the server: " + handler.refusal());
                           state = ItemState::Absent;
                           return;
                       }
                       const RecordList records = handler.getParsedData();
                       // Without a refusal, zero or several entries name no single item, so the
                       // state stays Unknown.
                       if (records.size() != 1)
                           return;
                       entry = records.front();
                       state = ItemState::Found;
                   },
                   std::function<void()>());
        return state;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "lookUpItem : " + e.displayText());
    }
    return ItemState::Unknown;
}

// True means only that the exchange came back, whatever the server answered, so the caller has to
// look at status and tooLarge before using body. Exceptions of the exchange are not caught here
// and reach the caller.
bool QSConnector::getWhole(const std::string& uri, long long maxLength, int& status, std::string& body,
                           bool& tooLarge)
{
    tooLarge = false;
    if (!m_loggedIn)
    {
        log().error("Not authenticated. Cannot ask " + uri);
        return false;
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
    createGetMessage(request, uri);
    exchangeOn(request, nullptr, false, Resend::Safe, 120,
               [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                   status = static_cast<int>(response.getStatus());
                   // An announced length over the limit is turned down before any byte is read:
                   // with a limit of 100 and a length of 500, body is not touched. A missing
                   // header gives -1, which passes a limit of zero or more, so readAtMost has to
                   // count for itself.
                   if (response.getContentLength64() > maxLength)
                   {
                       tooLarge = true;
                       return;
                   }
                   tooLarge = !readAtMost(in, maxLength, body);
               },
               std::function<void()>());
    return true;
}

// A body of exactly maxLength bytes is accepted, and a negative maxLength means no limit. On
// false, body holds what was read so far, which is more than the limit: with 10000 allowed, two
// full blocks leave 16384 bytes in it.
bool QSConnector::readAtMost(std::istream& in, long long maxLength, std::string& body)
{
    body.clear();
    char buffer[8192];
    while (in)
    {
        in.read(buffer, sizeof(buffer));
        // The last block is usually short and puts the stream into a failed state, yet gcount
        // still tells how many bytes it brought. They are appended before the loop tests the
        // stream again, or the tail would be lost.
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (maxLength >= 0 && static_cast<long long>(body.size()) > maxLength)
            return false;
    }
    return true;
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
        ListingHandler handler(FILELOCKINFO_RECORD);
        const int status =
            getAndParse(*session, VARMEL_FILELOCKINFO_COMMAND + "?path=" + encode(path), 120, false, handler, true);
        const RecordList records = handler.getParsedData();
        // False covers a failed request as well as an answer without exactly one lock record, so a
        // caller cannot read it as proof that the item is unlocked.
        if (refused("getFileLockInfo", path, refusalOf(status, &handler)) || records.size() != 1)
            return false;
        lockInfo = records.front();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getFileLockInfo" + e.displayText());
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
        logger.trace(serverAddressForLines() + VARMEL_GETACCESSDETAILSFORPATH_COMMAND + " " + body);
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        ListingHandler handler(PERMISSION_RECORD);
        // For another status the body is left unread and the handler empty; refusalOf then reports
        // the status.
        if (status == Poco::Net::HTTPResponse::HTTP_OK)
            parseAnswer(handler, in);
        if (refused("getAccessDetailsForPath", path, refusalOf(status, &handler)))
            return false;
        // Reached only without a refusal, so an empty list here is the server's real answer. After
        // a failure, permissions keeps its former content.
        permissions = handler.getParsedData();
        handler.printParsedData();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getAccessDetailsForPath" + e.displayText());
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
        logger.trace(serverAddressForLines() + uri);
        ListingHandler handler(FAVORITELIST_RECORD);
        const int status = getAndParse(*session, uri, 120, true, handler, true);
        // The type takes the place of the path in the log line. As with folder listings, the
        // refusal test comes before lists is filled, so no lists with true means that the server
        // has none to give.
        if (refused("getAllFavoriteLists", type, refusalOf(status, &handler)))
            return false;
        lists = handler.getParsedData();
        logger.trace(std::to_string(lists.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getAllFavoriteLists : Caught Exception " + e.displayText());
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
        logger.trace(serverAddressForLines() + uri);
        ListingHandler handler(FAVORITEENTRY_RECORD);
        const int status = getAndParse(*session, uri, 120, true, handler, true);
        // The list id stands in the log line where other requests show a path. A refused request
        // leaves entries unchanged and does not pass as an empty list.
        if (refused("getFavoritesInList", listId, refusalOf(status, &handler)))
            return false;
        entries = handler.getParsedData();
        logger.trace(std::to_string(entries.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getFavoritesInList : Caught Exception " + e.displayText());
    }
    return false;
}

} // namespace Quellstor
