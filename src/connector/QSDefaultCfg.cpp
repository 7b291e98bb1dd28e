/*
 * Fills a map of default settings from an XML property list in the home folder and answers
 * look-ups from it. The constructor runs init(), which reads the list only for platform code 1,
 * through a SAX handler that is given the map. A missing list is no error, and a failed read is
 * logged and empties the map instead of reaching the caller. Placeholders are replaced at each
 * look-up, not at reading, so the results follow the current environment.
 */
#include "connector/QSDefaultCfg.h"
#include <pwd.h>
#include <unistd.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>
#include "connector/PLISTHandler.h"
#include "core/Util.h"

namespace Quellstor {

namespace {

const int PLATFORM_WITH_PROPERTY_LIST = 1;
const std::string PROPERTY_LIST_NAME = "com.quellstor.ferrylink.defaultcfg.plist";

} // namespace

QSDefaultCfg::QSDefaultCfg()
{
    init();
}

QSDefaultCfg::~QSDefaultCfg() = default;

void QSDefaultCfg::init()
{
    if (m_platform == PLATFORM_WITH_PROPERTY_LIST)
        readPropertyList();
}

void QSDefaultCfg::readPropertyList()
{
    Poco::Logger& logger = Poco::Logger::get("root");
    logger.information("plistpath being read for Mac");
    try
    {
        logger.information("plistpath - about to be read");
        Poco::XML::SAXParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        PLISTHandler handler(m_dictionary);
        parser.setContentHandler(&handler);
        // The property travels as an untyped pointer, so the cast must come first: it selects the
        // LexicalHandler part of the object, whose address can differ from that of the handler
        // itself.
        parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&handler));
        const std::string path = getCurrentHomePath() + "/Library/Preferences/" + PROPERTY_LIST_NAME;
        logger.information("plistpath = " + path);
        if (!Poco::File(path).exists())
            return;
        logger.information("plistpath exists ");
        Poco::FileInputStream in(path);
        Poco::XML::InputSource source(in);
        parser.parse(&source);
        logger.information("m_dictionary[url] = " + Varmel::Util::addressWithoutUser(m_dictionary["url"]));
        logger.information("m_dictionary[profile] = " + m_dictionary["profile"]);
    }
    catch (const Poco::Exception& e)
    {
        // A list that does not read to its end gives no defaults at all.
        m_dictionary.clear();
        logger.information("plistpath exception " + e.displayText());
    }
    catch (const std::exception&)
    {
        m_dictionary.clear();
        logger.information("plistpath exception ");
    }
}

// A missing key and a key stored with an empty text give the same result.
std::string QSDefaultCfg::getString(const std::string& key) const
{
    auto it = m_dictionary.find(key);
    return it == m_dictionary.end() ? std::string() : it->second;
}

std::string QSDefaultCfg::getExpandedString(const std::string& key) const
{
    return expandString(getString(key));
}

void QSDefaultCfg::getAllKeys(std::vector<std::string>& keys) const
{
    for (const auto& entry : m_dictionary)
        keys.push_back(entry.first);
}

// The user name goes in first and the home folder second. With user "ann" and home "/home/ann",
// "${HOME}/x/${USER}" becomes "/home/ann/x/ann".
std::string QSDefaultCfg::expandString(const std::string& text) const
{
    std::string result = Poco::replace(text, std::string("${USER}"), getCurrentUserName());
    return Poco::replace(result, std::string("${HOME}"), getCurrentHomePath());
}

std::string getCurrentHomePath()
{
    std::string home = Poco::Path::home();
    // Callers add their own "/", so "/home/ann/" becomes "/home/ann", and a home of "/" becomes an
    // empty text.
    if (!home.empty() && home.back() == '/')
        home.pop_back();
    return home;
}

std::string getCurrentUserName()
{
    if (Poco::Environment::has("USER"))
        return Poco::Environment::get("USER");
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with found still null means that the user has no entry, hence both tests. The
    // name lies inside buffer and is copied into the returned string before the buffer goes away.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::string();
}

} // namespace Quellstor
