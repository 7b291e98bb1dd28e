/*
 * Keeps named rows in a sorted map and converts the whole table to and from text, HTML, a byte
 * buffer and XML. Each form walks the map in key order and hands the row's content to VariantRow,
 * so this code deals only with names, counts and the outer frame. Both readers empty the table
 * first and then store each row once it has been read. The two walks are iterators into the
 * table's own map, so whatever replaces or empties that map must reset them.
 */
#include "core/VariantTable.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <tinyxml.h>

#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>

#include "core/AtomicFile.h"
#include "core/MarkupDepth.h"

namespace Varmel {
namespace Data {

VariantTable::VariantTable() { resetCursors(); }

// The other table's cursors point into its own map and cannot be copied, so the new table starts
// with no walk under way.
VariantTable::VariantTable(const VariantTable& other) : m_rows(other.m_rows) { resetCursors(); }

VariantTable& VariantTable::operator=(const VariantTable& other)
{
    if (&other != this)
    {
        m_rows = other.m_rows;
        resetCursors();
    }
    return *this;
}

VariantTable::VariantTable(VariantTable&& other) noexcept : m_rows(std::move(other.m_rows))
{
    resetCursors();
    other.clearAll();
}

VariantTable& VariantTable::operator=(VariantTable&& other) noexcept
{
    // Without this test a self-move would end in clearAll on the very table that was to keep the
    // rows.
    if (&other != this)
    {
        m_rows = std::move(other.m_rows);
        resetCursors();
        // A moved-from map has unspecified content; clearing it leaves the source as a usable
        // empty table with valid cursors.
        other.clearAll();
    }
    return *this;
}

void VariantTable::resetCursors()
{
    // The end position means that no walk is under way, and both next methods answer null from
    // there.
    m_rowCursor = m_rows.end();
    m_rowNameCursor = m_rows.end();
}

void VariantTable::addRow(const std::string& name) { m_rows[name]; }

void VariantTable::deleteRow(const std::string& name)
{
    Rows::iterator it = m_rows.find(name);
    if (it == m_rows.end())
        return;
    // Erasing a map element invalidates only iterators to that element, so a cursor elsewhere
    // keeps its place. A walk standing on the deleted row ends: its next call returns null rather
    // than the following row.
    if (m_rowCursor == it)
        m_rowCursor = m_rows.end();
    if (m_rowNameCursor == it)
        m_rowNameCursor = m_rows.end();
    m_rows.erase(it);
}

bool VariantTable::hasRow(std::string name) const { return m_rows.count(name) != 0; }

VariantRow& VariantTable::operator[](const std::string& name) { return m_rows[name]; }

VariantRow& VariantTable::getVariantRow(const std::string& name) { return m_rows[name]; }

VariantRow* VariantTable::getFirstRow()
{
    m_rowCursor = m_rows.begin();
    return m_rowCursor == m_rows.end() ? nullptr : &m_rowCursor->second;
}

VariantRow* VariantTable::getNextRow()
{
    // The first test must come first, since an end iterator may not be incremented. Once a walk
    // has run out, further calls keep returning null until getFirstRow starts it again.
    if (m_rowCursor == m_rows.end() || ++m_rowCursor == m_rows.end())
        return nullptr;
    return &m_rowCursor->second;
}

const std::string* VariantTable::getFirstRowName()
{
    m_rowNameCursor = m_rows.begin();
    return m_rowNameCursor == m_rows.end() ? nullptr : &m_rowNameCursor->first;
}

const std::string* VariantTable::getNextRowName()
{
    if (m_rowNameCursor == m_rows.end() || ++m_rowNameCursor == m_rows.end())
        return nullptr;
    return &m_rowNameCursor->first;
}

void VariantTable::clearAll()
{
    m_rows.clear();
    resetCursors();
}

void VariantTable::toString(std::ostream& os) const
{
    for (const auto& row : m_rows)
    {
        os << "--[";
        os.setf(std::ios::left);
        os.fill(' ');
        // The width applies to the next output only, so just the name is padded: "abc" gets 12
        // spaces before the closing bracket. The left alignment and the fill character stay set on
        // the caller's stream.
        os.width(15);
        os << row.first << "]--" << std::endl;
        row.second.toString(os);
    }
}

void VariantTable::toHTML(std::ostream& os) const
{
    for (const auto& row : m_rows)
    {
        os << "<table> <caption>" << row.first
           << "</caption> <thead ><th >Parameter </th><th >Value</th></thead>";
        row.second.toHTML(os);
        os << "</table> <BR />";
    }
}

long VariantTable::getSize() const
{
    // Starts with the 4 bytes of the row count. One row named "ab" whose own size is 10 gives 4 +
    // 2 + 5 + 10 = 21.
    long size = 4;
    for (const auto& row : m_rows)
        size += static_cast<long>(row.first.size()) + 5 + row.second.getSize();
    return size;
}

bool VariantTable::write(boost::shared_ptr<RawData>& buffer) const
{
    if (!buffer || !buffer->writeData(static_cast<int>(m_rows.size())))
        return false;
    for (const auto& row : m_rows)
    {
        if (!buffer->writeData(row.first) || !row.second.write(buffer))
            return false;
    }
    return true;
}

bool VariantTable::read(boost::shared_ptr<RawData>& buffer)
{
    // Happens before the buffer is checked, so even a null or exhausted buffer leaves the table
    // empty.
    clearAll();
    if (!buffer || buffer->getRemainingBytes() == 0)
        return false;
    int count;
    if (!buffer->readData(count))
        return false;
    for (int i = 0; i < count; ++i)
    {
        std::string name;
        VariantRow row;
        if (!buffer->readData(name) || !row.read(buffer))
            return false;
        // Reached only after name and row were both read, so a half-read row is never stored. A
        // repeated name replaces the earlier row.
        m_rows[name] = std::move(row);
    }
    return true;
}

void VariantTable::buildDocument(TiXmlDocument& doc, const std::string* only) const
{
    // LinkEndChild hands the node to the document, which deletes it; nothing allocated here is
    // freed by hand.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("varianttable");
    doc.LinkEndChild(root);
    for (const auto& row : m_rows)
    {
        // When no row has the wanted name, the result is still a valid document with an empty
        // root.
        if (only && row.first != *only)
            continue;
        TiXmlElement* element = new TiXmlElement("row");
        element->SetAttribute("name", row.first);
        root->LinkEndChild(element);
        row.second.toXML(element);
    }
}

std::string VariantTable::toXML() const
{
    TiXmlDocument doc;
    buildDocument(doc, nullptr);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

std::string VariantTable::toXMLbyName(const std::string& name) const
{
    TiXmlDocument doc;
    buildDocument(doc, &name);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

bool VariantTable::write(const std::string& path) const
{
    TiXmlDocument doc;
    buildDocument(doc, nullptr);

    // The file keeps the document's own saving layout; it is produced in memory
    // first so that the target is replaced as a whole.
    char* bytes = nullptr;
    std::size_t length = 0;
    FILE* memory = open_memstream(&bytes, &length);
    if (memory == nullptr)
        return false;
    const bool printed = doc.SaveFile(memory);
    // The memory stream sets bytes and length reliably only on a flush or close, so this must
    // precede the copy into content. The buffer then belongs to this method and is freed whether
    // or not printing succeeded.
    std::fclose(memory);
    const std::string content(bytes, length);
    std::free(bytes);

    std::string why;
    if (!printed || !AtomicFile::write(path, content, why))
    {
        Poco::Logger::get("Variant").error("write : " + why);
        return false;
    }
    return true;
}

bool VariantTable::read(const std::string& path)
{
    clearAll();
    Poco::FileInputStream in(path, std::ios::in);
    if (!in.good())
        return false;
    std::string text;
    Poco::StreamCopier::copyToString(in, text, 8192);
    // The depth is checked on the raw text because TinyXML parses nested elements by recursion,
    // and deep nesting would use up the stack.
    if (markupTooDeep(text))
        return false;
    TiXmlDocument doc;
    parseMarkup(doc, text);
    if (doc.Error())
        return false;
    TiXmlElement* root = doc.RootElement();
    if (root == nullptr)
        return false;
    for (TiXmlElement* element = root->FirstChildElement(); element;
         element = element->NextSiblingElement())
    {
        // Only the attribute decides: the element's own tag is not compared with "row", and an
        // element without a name is skipped.
        const char* name = element->Attribute("name");
        if (name == nullptr)
            continue;
        VariantRow row;
        row.fromXML(element);
        m_rows[name] = std::move(row);
    }
    return true;
}

} // namespace Data
} // namespace Varmel
