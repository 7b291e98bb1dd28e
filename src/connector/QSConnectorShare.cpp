// Who may reach a server path: reading and sending access lists, and the public
// link of a shared path.
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/CommandForm.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {
// Reads and sends the access list of a path and fetches the public link of a shared one. The two
// reading calls open a session that exists only when logged in, send a GET with the encoded path
// in the query and parse the answer into records. Sending a list goes through runCommand with a
// CommandForm that describes the request. Poco exceptions in the reading calls are logged and end
// in false, with the output parameters untouched.
const std::string GETALLACLSFORPATH_COMMAND = "/core/getallaclsforpath";
} // namespace

bool QSConnector::getACLSForPath(const std::string& path, RecordList& meta, RecordList& acls)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get ACLS for Path");
        // A null session means that nobody is logged in; going on would dereference it below.
        if (!session)
            return false;
        const std::string uri = GETALLACLSFORPATH_COMMAND + "?path=" + encode(path);
        logger.trace(serverAddressForLines() + uri);
        QSXmlHandler handler(ACL_RECORD);
        getAndParse(*session, uri, 120, true, handler);
        // Both results are taken after the parse has returned, so an exception in it cannot leave
        // one list new and the other old.
        acls = handler.getParsedData();
        meta = handler.getMetaData();
        logger.trace(std::to_string(acls.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getACLSForPath : Caught Exception " + e.displayText());
    }
    return false;
}

// The path travels in the query because the document fills the whole body, and the form content
// type is switched off as that body is no form. A refusal is logged at trace level and leaves the
// last error as it was, so the return value is what tells the caller.
bool QSConnector::applyACL(const std::string& path, const std::string& body)
{
    // The body is the caller's access list document, sent as it is.
    return runCommand(CommandForm(VARMEL_APPLYACL_COMMAND + "?path=" + encode(path), 0,
                                  "Not authenticated. Cannot apply ACL", "Apply ACL Successful!", "Apply ACL failed. ",
                                  "")
                          .http10()
                          .withoutFormType()
                          .tracing(CommandForm::RequestTrace::UrlEndpoint)
                          .refusalAt(Poco::Message::PRIO_TRACE)
                          .refusalKeepsLastError(),
                      body);
}

bool QSConnector::getSharedLink(const std::string& location, std::string& link)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get share for path: " + location);
        if (!session)
            return false;
        // Encoded once and used for both the trace line and the request, so the log shows the
        // location as it is sent.
        const std::string encoded = encode(location);
        logger.trace(serverAddressForLines() + VARMEL_SHARE_GET_SHAREDLINK + " " + encoded);
        QSXmlHandler handler(COMMAND_RECORD);
        getAndParse(*session, VARMEL_SHARE_GET_SHAREDLINK + "?sharelocation=" + encoded, 90, false, handler);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (answer.succeeded())
        {
            // The link arrives as the message of the successful command record, not in a record
            // type of its own.
            link = answer.message;
            return true;
        }
        // A single record carries the server's reason for refusing; any other number of records is
        // reported as unexpected. Both ways fall through to false without changing link.
        if (answer.single())
            logger.error("getSharedLink: Get Share Link Failed... " + refusalText(answer));
        else
            logger.error("getSharedLink : Unexpected XML response. More than the expected records received!");
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getSharedLink" + e.displayText());
    }
    return false;
}

} // namespace Quellstor
