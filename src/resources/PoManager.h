#pragma once
// A set of translation catalogues, one per ZIP archive, each archive holding
// one "<language>.po" member per language. Lookups walk the catalogues in
// archive-path order. No operation lets an exception reach its caller; a
// catalogue that could not be read stays registered, empty, so that a later
// change of language tries it again. Callers on several threads serialise.
#include <map>
#include <set>
#include <string>
#include <boost/shared_ptr.hpp>
#include "resources/PoLoader.h"

namespace Quellstor {

class PoManager
{
public:
    PoManager();
    ~PoManager();

    // Learns the languages from the archive's member names, then adds it as a
    // catalogue; false when a master was added before or the archive cannot
    // be listed.
    bool addMasterPoVfs(const std::string& archivePath, const std::string& name);
    // False when the path is registered already or its catalogue could not be
    // read for the current language (it stays registered then).
    bool addPoVfs(const std::string& archivePath, const std::string& name);
    bool removePoVfs(const std::string& archivePath);
    // A new catalogue called name, read from the archive's member for the
    // current language; empty and not loaded when it cannot be read.
    boost::shared_ptr<PoLoader> changeLanguage(const std::string& archivePath, const std::string& name);

    // Makes language current and re-reads every catalogue; always true.
    bool setLanguage(const std::string& language);
    // setLanguage, with "english" for an empty argument.
    void initLanguage(const std::string& language);
    const std::string& getLanguage() const { return m_language; }
    std::set<std::string>& getTranslationLanguageList() { return m_languages; }

    // The first non-empty translation in the loaded catalogues, else msgid.
    std::string getTranslation(const std::string& msgid);
    // The XML of the first loaded catalogue called name, else an empty
    // "<translations>" document.
    std::string getTranslationXML(const std::string& name);

private:
    std::map<std::string, boost::shared_ptr<PoLoader>> m_catalogues;
    std::string m_language;
    bool m_masterLoaded = false;
    std::set<std::string> m_languages;
};

} // namespace Quellstor
