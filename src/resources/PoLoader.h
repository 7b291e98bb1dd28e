#pragma once
// One translation catalogue, read from a subset of the PO text format: entries
// of a msgid and a msgstr line, single-line or opened by an empty value and
// continued on quoted lines. Values are cut at fixed positions and escape
// sequences are kept as written, as the catalogue's consumers expect them.
#include <istream>
#include <map>
#include <string>
#include <Poco/Types.h>

namespace Quellstor {

class PoLoader
{
public:
    PoLoader();
    ~PoLoader();

    // Adds the entries of in (the catalogue is not cleared first); an entry
    // whose msgid is already present keeps its earlier translation. A line
    // too short to hold a value gives an empty value; a CR before the line
    // feed is dropped. Always true.
    bool load(std::istream& in);

    // The translation stored for exactly this msgid; empty when absent.
    std::string getTranslation(const std::string& msgid);
    // "<translations>" with one CDATA key and value per entry.
    std::string getTranslationXML();

    bool isLoaded() const { return m_loaded; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    // Entries accepted by load, duplicates included.
    Poco::UInt32 getCount() const { return m_count; }

private:
    bool m_loaded = false;
    std::string m_name;
    std::map<std::string, std::string> m_catalogue;
    Poco::UInt32 m_count = 0;
};

} // namespace Quellstor
