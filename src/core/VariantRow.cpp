/*
 * Stores fields by name in a sorted map, walks them with one cursor, and prints them or moves them
 * to and from bytes. The cursor is an iterator into the row's own map, so copying, moving and
 * clearing set it back to the end. Empty fields may sit in the map, but the byte form leaves them
 * out, and getSize and write apply the same test for that. Reading replaces the whole contents.
 */
#include "core/VariantRow.h"

#include <utility>

#include <Poco/Logger.h>

namespace Varmel {
namespace Data {

// Relies on m_fields being declared before m_cursor: members are initialised in declaration order,
// and end() needs a finished map.
VariantRow::VariantRow() : m_cursor(m_fields.end()) {}

// Taking over the other row's cursor would leave an iterator into a foreign map.
VariantRow::VariantRow(const VariantRow& other) : m_fields(other.m_fields), m_cursor(m_fields.end()) {}

VariantRow& VariantRow::operator=(const VariantRow& other)
{
    if (&other != this)
    {
        m_fields = other.m_fields;
        m_cursor = m_fields.end();
    }
    return *this;
}

VariantRow::VariantRow(VariantRow&& other) noexcept
    : m_fields(std::move(other.m_fields)), m_cursor(m_fields.end())
{
    // A moved-from map has unspecified contents; clearing makes the source an empty row with a
    // valid cursor.
    other.clear();
}

VariantRow& VariantRow::operator=(VariantRow&& other) noexcept
{
    // Without this test, self-assignment would end in clear() and lose the fields.
    if (&other != this)
    {
        m_fields = std::move(other.m_fields);
        m_cursor = m_fields.end();
        other.clear();
    }
    return *this;
}

VariantField& VariantRow::operator[](const std::string& name) { return m_fields[name]; }

VariantField& VariantRow::getVariantField(const std::string& name) { return m_fields[name]; }

VariantField* VariantRow::find(const std::string& name)
{
    Fields::iterator it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : &it->second;
}

const VariantField* VariantRow::find(const std::string& name) const
{
    Fields::const_iterator it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : &it->second;
}

bool VariantRow::hasField(std::string name) const { return m_fields.count(name) != 0; }

void VariantRow::clear()
{
    m_fields.clear();
    m_cursor = m_fields.end();
}

const std::string* VariantRow::getFirstIndex()
{
    m_cursor = m_fields.begin();
    return m_cursor == m_fields.end() ? nullptr : &m_cursor->first;
}

const std::string* VariantRow::getNextIndex()
{
    // The end is tested before stepping, because advancing an end iterator is undefined. A fresh
    // row or a finished walk therefore keeps returning null.
    if (m_cursor == m_fields.end() || ++m_cursor == m_fields.end())
        return nullptr;
    return &m_cursor->first;
}

VariantField* VariantRow::getFirstField()
{
    // The index call moves the cursor; the field is then read from the same position.
    return getFirstIndex() ? &m_cursor->second : nullptr;
}

VariantField* VariantRow::getNextField()
{
    return getNextIndex() ? &m_cursor->second : nullptr;
}

// The cursor already stands on the following field afterwards. With a, b, c and the cursor on a,
// this returns "b"; a getNextIndex call would then go to "c" and pass over b.
const std::string* VariantRow::removeCurrentEntry()
{
    if (m_cursor == m_fields.end())
        return nullptr;
    m_cursor = m_fields.erase(m_cursor);
    return m_cursor == m_fields.end() ? nullptr : &m_cursor->first;
}

void VariantRow::toString(std::ostream& os) const
{
    for (const auto& entry : m_fields)
    {
        os << "    [";
        os.setf(std::ios::left);
        os.fill(' ');
        // Set after the bracket is written, since the width is used up by the next output, here
        // the name.
        os.width(15);
        os << entry.first << "] = ";
        entry.second.toString(os);
        os << std::endl;
    }
}

void VariantRow::toHTML(std::ostream& os) const
{
    bool odd = false;
    for (const auto& entry : m_fields)
    {
        os << "<tr " << (odd ? "class = \"odd\" " : "") << "><td>" << entry.first << "</td><td>";
        entry.second.toHTML(os);
        os << "</td></tr>";
        odd = !odd;
    }
}

// A row with one int field named "port" takes 4 for the count, 4 + 5 for the name and 8 for the
// field, 21 in all.
long VariantRow::getSize() const
{
    long size = 4;
    for (const auto& entry : m_fields)
    {
        if (!entry.second.isEmpty())
            size += static_cast<long>(entry.first.size()) + 5 + entry.second.getSize();
    }
    return size;
}

bool VariantRow::write(boost::shared_ptr<RawData>& buffer) const
{
    if (!buffer)
        return false;
    // Counted ahead because the number precedes the entries, and read loops exactly that often
    // unless it gives up early.
    int count = 0;
    for (const auto& entry : m_fields)
    {
        if (!entry.second.isEmpty())
            ++count;
    }
    // A short buffer would otherwise leave a row whose count promises more than it holds.
    bool ok = buffer->writeData(count);
    for (const auto& entry : m_fields)
    {
        if (ok && !entry.second.isEmpty())
            ok = buffer->writeData(entry.first) && entry.second.write(buffer);
    }
    return ok;
}

bool VariantRow::read(boost::shared_ptr<RawData>& buffer)
{
    clear();
    if (!buffer || buffer->getRemainingBytes() == 0)
        return false;
    // Stays negative if no count is stored into it, so the loop then does not run.
    int count = -1;
    buffer->readData(count);
    for (int i = 0; i < count; ++i)
    {
        std::string name;
        buffer->readData(name);
        VariantField field;
        if (!field.read(buffer))
        {
            Poco::Logger::get("Variant").error("readBad Variant Data for : " + name);
            // Every entry starts with a 4-byte kind: once fewer remain, a corrupt
            // count would only repeat this line for each entry it promised.
            if (buffer->getRemainingBytes() < 4)
                break;
            continue;
        }
        // A field of unknown kind reads as successful but stays empty, and is dropped here. If a
        // name occurs twice, the later field wins.
        if (!field.isEmpty())
            m_fields[name] = std::move(field);
    }
    // Skipped entries do not change the result: true means that there was something to read, not
    // that the row is complete.
    return true;
}

} // namespace Data
} // namespace Varmel
