#include "core/Util.h"

#include <cstdlib>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <tinyxml.h>

#include "core/MarkupDepth.h"

namespace {

typedef Poco::RegularExpression Regex;

const int kCaseless = Regex::RE_CASELESS;

void replaceAll(const Regex& re, std::string& text, const std::string& replacement)
{
    re.subst(text, replacement, Regex::RE_GLOBAL);
}

// Turns every encoded form of "<" and ">" (URL encoding, named entity, decimal
// and hexadecimal references with or without ";") back into the bracket, so
// that the tag removal that follows sees every tag.
void decodeAngleBrackets(std::string& text)
{
    static const Regex openBracket(
        "%3c|&lt;|&lt|&#60;|&#060;|&#0060;|&#00060;|&#000060;|&#0000060;|&#60|&#060|&#0060|&#00060|"
        "&#000060|&#0000060|&#x3c;|&#x03c;|&#x003c;|&#x0003c;|&#x00003c;|&#x000003c;|&#x3c|&#x03c|"
        "&#x003c|&#x0003c|&#x00003c|&#x000003c", kCaseless, true);
    static const Regex closeBracket(
        "%3e|&gt;|&gt|&#62;|&#062;|&#0062;|&#00062;|&#000062;|&#0000062;|&#62|&#062|&#0062|&#00062|"
        "&#000062|&#0000062|&#x3e;|&#x03e;|&#x003e;|&#x0003e;|&#x00003e;|&#x000003e;|&#x3e|&#x03e|"
        "&#x003e|&#x0003e|&#x00003e|&#x000003e", kCaseless, true);
    replaceAll(openBracket, text, "<");
    replaceAll(closeBracket, text, ">");
}

std::string encodeXML(const std::string& text)
{
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

} // namespace

namespace Varmel {
namespace Util {

std::string sanitizeSQL(const std::string& text)
{
    return Poco::replace(text, std::string("'"), std::string("''"));
}

std::string sanitizeString(const std::string& text, bool escape)
{
    try
    {
        static const Regex tag("<[^>]*>", kCaseless, true);
        std::string out(text);
        decodeAngleBrackets(out);
        replaceAll(tag, out, "");
        if (escape)
        {
            static const char* const escapes[][2] = {{"<", "&lt;"},   {">", "&gt;"},
                                                     {"(", "&#40;"},  {")", "&#41;"},
                                                     {"\"", "&#34;"}, {"'", "&#39;"}};
            for (const auto& e : escapes)
                Poco::replaceInPlace(out, std::string(e[0]), std::string(e[1]));
        }
        return out;
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("root").error(
            "sanitizeString PocoException in SanitizeString, Clearing String : " + e.displayText());
    }
    catch (...)
    {
    }
    return std::string();
}

std::string cleanHTML(const std::string& text, bool withSpan)
{
    try
    {
        static const Regex commentOpener("<!-", kCaseless, true);
        static const Regex withSpanTags(
            "<[/]{0,1}(applet|area|base|basefont|bdo|body|button|caption|embed|fieldset|form|frame|"
            "frameset|head|html|iframe|input|isindex|link|meta|noframes|noscript|object|optgroup|"
            "option|param|script|select|small|style|span|textarea|title|tt|var|xmp){1}[.]*>", kCaseless, true);
        static const Regex otherTags(
            "<[/]{0,1}(applet|area|base|basefont|bdo|body|button|caption|embed|fieldset|form|frame|"
            "frameset|head|html|iframe|input|isindex|link|meta|noframes|noscript|object|optgroup|"
            "option|param|script|select|small|style|textarea|title|tt|var|xmp){1}[.]*>", kCaseless, true);
        std::string out(text);
        decodeAngleBrackets(out);
        if (withSpan)
        {
            replaceAll(commentOpener, out, "");
            replaceAll(withSpanTags, out, "");
        }
        else
        {
            replaceAll(otherTags, out, "");
        }
        return out;
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("root").error(
            "cleanHTML PocoException in cleanHTML, Clearing String : " + e.displayText());
    }
    catch (...)
    {
    }
    return std::string();
}

std::string allowBROnly(const std::string& text)
{
    static const Regex lineBreak("<br>", kCaseless, true);
    static const Regex marker("\\[br\\]", kCaseless, true);
    std::string out(text);
    replaceAll(lineBreak, out, "[br]");
    out = sanitizeString(out, false);
    replaceAll(marker, out, "<br>");
    return out;
}

std::string getXMLResult(const std::string& type, int result, const std::string& message)
{
    return "<commands><command><type>" + encodeXML(type) + "</type><result>" +
           std::to_string(result) + "</result><message>" + encodeXML(message) +
           "</message></command></commands>";
}

std::string getXMLResult(const std::string& type, bool result, const std::string& message)
{
    return getXMLResult(type, result ? 1 : 0, message);
}

bool parseXMLResult(const std::string& document, std::string& type, bool& result,
                    std::string& message)
{
    if (Data::markupTooDeep(document))
        return false;
    TiXmlDocument doc;
    Data::parseMarkup(doc, document);
    if (doc.Error())
        return false;
    TiXmlNode* commands = doc.FirstChild("commands");
    if (!commands || !commands->ToElement())
        return false;
    TiXmlElement* command = commands->FirstChildElement("command");
    if (!command)
        return false;
    const TiXmlElement* field = command->FirstChildElement("type");
    if (field && field->GetText())
        type = field->GetText();
    field = command->FirstChildElement("message");
    if (field && field->GetText())
        message = field->GetText();
    field = command->FirstChildElement("result");
    if (field && field->GetText())
        result = std::strtol(field->GetText(), nullptr, 10) == 1;
    return true;
}

} // namespace Util
} // namespace Varmel
