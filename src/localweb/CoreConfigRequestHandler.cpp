/*
 * Turns the client configuration and the controller's account data into an encrypted text answer.
 * A request first yields its seed; buildAnswer then fetches the configuration, has buildDocument
 * lay it out as XML and encrypts the result under a pass phrase that ends in the seed. A missing
 * seed is answered as forbidden, a failure while building as a server error with an empty body,
 * and only a finished body goes out with status 200.
 */
#include "localweb/CoreConfigRequestHandler.h"
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include "connector/Utility.h"
#include "localweb/LocalWebController.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

namespace {

// A present field must hold its kind; a missing one takes the default.
std::string textField(Data::VariantRow& row, const std::string& name, const std::string& fallback)
{
    Data::VariantField* field = row.find(name);
    return field ? field->getString() : fallback;
}

// The document carries flags as "1" or "0". With a fallback of true, a missing field gives "1",
// while a field that is present and false still gives "0".
std::string flagField(Data::VariantRow& row, const std::string& name, bool fallback)
{
    Data::VariantField* field = row.find(name);
    return (field ? field->getBool() : fallback) ? "1" : "0";
}

// Inserts the value verbatim; escaping is up to the caller.
std::string element(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

} // namespace

std::string CoreConfigRequestHandler::buildDocument(Data::VariantRow& clientConfig)
{
    LocalWebController& runner = controller();
    return "<commands><data>" + element("profile", escapeXml(runner.getProfileName())) +
           element("teamfolderdisplayname", escapeXml(runner.getTeamFolderName())) +
           element("teamfolderusername", escapeXml(runner.getTeamFolderAccount())) +
           element("networkfolderdisplayname", escapeXml(runner.getNetworkFolderName())) +
           element("defaultlockstatus", flagField(clientConfig, "officehelperlockonedit", true)) +
           element("defaultreadlockstatus", "0") +
           element("ssllevel", textField(clientConfig, "ssllevel", "CLIENT_USE")) +
           element("sslverify", textField(clientConfig, "sslverify", "VERIFY_STRICT")) +
           element("language", textField(clientConfig, "language", "english")) +
           element("apilevel", runner.getAPILevel()) + element("extra", escapeXml(runner.getPackedCookies())) +
           element("disableofficehelper", flagField(clientConfig, "officehelperdisabled", false)) +
           "</data></commands>";
}

std::string CoreConfigRequestHandler::buildAnswer(const std::string& seed)
{
    Data::VariantRow clientConfig = controller().getClientConfig();
    const std::string document = buildDocument(clientConfig);
    // The companion has to build the same phrase, so the order is fixed: client identifier, word,
    // seed. For example, "A", "w" and "7" give "Aw7".
    const std::string passphrase = settingText(controller().getSettings(), "RMC_CLIENT_ID") +
                                   textField(clientConfig, INTEROP_WORD_KEY, DEFAULT_INTEROP_WORD) + seed;
    // Salt and IV are looked up in the same configuration row, each with its own default, and must
    // match what the companion uses to decrypt.
    return Quellstor::Utility::encryptAESInterOp(
        document, passphrase, textField(clientConfig, Quellstor::INTEROP_SALT_KEY, Quellstor::DEFAULT_INTEROP_SALT),
        textField(clientConfig, Quellstor::INTEROP_IV_KEY, Quellstor::DEFAULT_INTEROP_IV));
}

void CoreConfigRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response)
{
    std::string seed;
    try
    {
        seed = requiredParameter(readQuery(request), "seed");
    }
    catch (...)
    {
        answerLogged([&] { sendForbidden(response); });
        return;
    }

    // The whole answer exists before the header goes out, so a failure can
    // still be told as one instead of an empty success.
    std::string body;
    try
    {
        body = buildAnswer(seed);
    }
    catch (...)
    {
        Poco::Logger::get("root").error("handleRequest : unable to build the client configuration");
        answerLogged([&] {
            sendAnswer(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "");
        });
        return;
    }
    answerLogged([&] { sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/plain", body); });
}

} // namespace Sync
} // namespace Varmel
