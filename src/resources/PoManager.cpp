/*
 * Keeps one parsed catalogue per archive path and answers lookups from those alone, without
 * touching an archive again. Adding an archive and changing the language both go through
 * changeLanguage, which opens the archive with a short-lived VirtualFS, copies the member for
 * m_language into memory and parses it there. The language therefore has to be set before a
 * catalogue is read.
 */
#include "resources/PoManager.h"
#include <exception>
#include <sstream>
#include <vector>
#include <Poco/LogStream.h>
#include "resources/VirtualFS.h"

namespace Quellstor {

namespace {

const std::string DEFAULT_LANGUAGE = "english";
const std::string CATALOGUE_EXTENSION = ".po";

Poco::Logger& logger()
{
    return Poco::Logger::get("PoManager");
}

} // namespace

PoManager::PoManager()
    : m_language(DEFAULT_LANGUAGE)
{
}

PoManager::~PoManager() = default;

boost::shared_ptr<PoLoader> PoManager::changeLanguage(const std::string& archivePath, const std::string& name)
{
    boost::shared_ptr<PoLoader> catalogue(new PoLoader());
    catalogue->setName(name);
    // With the language "english" this asks the archive for "english.po"; the match is on the
    // whole member name.
    const std::string member = m_language + CATALOGUE_EXTENSION;
    std::ostringstream text;
    try
    {
        // A missing archive or member is an expected state (a language only
        // some archives carry), so it is not logged here; the archive file
        // system logs what is out of the ordinary.
        VirtualFS vfs;
        unsigned int size = 0;
        vfs.setArchive(archivePath);
        vfs.readFile(member, text, size);
    }
    catch (const std::exception&)
    {
        return catalogue;
    }
    try
    {
        std::istringstream in(text.str());
        catalogue->load(in);
    }
    catch (const std::exception& e)
    {
        // Left not loaded, so lookups pass over whatever was read.
        logger().error("changeLanguage: Exception " + std::string(e.what()) + " reading " + member);
        return catalogue;
    }
    Poco::LogStream(logger()).trace()
        << "Loaded Po File " << member << " with " << catalogue->getCount() << " strings successfully!" << std::endl;
    return catalogue;
}

bool PoManager::addPoVfs(const std::string& archivePath, const std::string& name)
{
    // Tested before any reading, so a second add under the same path neither re-reads the archive
    // nor changes the catalogue's name.
    if (m_catalogues.count(archivePath) != 0)
        return false;
    boost::shared_ptr<PoLoader> catalogue = changeLanguage(archivePath, name);
    m_catalogues[archivePath] = catalogue;
    return catalogue->isLoaded();
}

bool PoManager::addMasterPoVfs(const std::string& archivePath, const std::string& name)
{
    if (m_masterLoaded)
        return false;
    std::vector<std::string> members;
    try
    {
        VirtualFS vfs;
        vfs.setArchive(archivePath);
        vfs.getArchiveMembers(members, "");
    }
    catch (const std::exception& e)
    {
        logger().error(std::string("addMasterPoVfs : Exception ") + e.what());
        return false;
    }
    for (const std::string& member : members)
    {
        // Only the last dot splits the name: "english.po" gives "english" and "a.b.po" gives
        // "a.b". The set folds members that differ only in extension.
        const std::string::size_type dot = member.rfind('.');
        m_languages.insert(dot == std::string::npos ? member : member.substr(0, dot));
    }
    // Set before the catalogue is added, so a listed master counts even when addPoVfs returns
    // false, and a later call is turned away.
    m_masterLoaded = true;
    return addPoVfs(archivePath, name);
}

bool PoManager::removePoVfs(const std::string& archivePath)
{
    return m_catalogues.erase(archivePath) != 0;
}

bool PoManager::setLanguage(const std::string& language)
{
    // Must come before the loop, because changeLanguage builds the member name from it.
    m_language = language;
    // Only the mapped pointers are replaced, so the iteration stays valid; a caller still holding
    // an old catalogue keeps it unchanged.
    for (auto& entry : m_catalogues)
        entry.second = changeLanguage(entry.first, entry.second->getName());
    return true;
}

void PoManager::initLanguage(const std::string& language)
{
    logger().information("Default Language : " + DEFAULT_LANGUAGE);
    const std::string chosen = language.empty() ? DEFAULT_LANGUAGE : language;
    logger().trace("Setting language to " + chosen);
    setLanguage(chosen);
}

std::string PoManager::getTranslation(const std::string& msgid)
{
    for (const auto& entry : m_catalogues)
    {
        if (!entry.second->isLoaded())
            continue;
        // Empty means absent here. PoLoader stores the msgid itself for an entry with an empty
        // msgstr, so such an entry ends the search too.
        const std::string translation = entry.second->getTranslation(msgid);
        if (!translation.empty())
            return translation;
    }
    return msgid;
}

std::string PoManager::getTranslationXML(const std::string& name)
{
    for (const auto& entry : m_catalogues)
    {
        if (entry.second->isLoaded() && entry.second->getName() == name)
            return entry.second->getTranslationXML();
    }
    return "<translations></translations>";
}

} // namespace Quellstor
