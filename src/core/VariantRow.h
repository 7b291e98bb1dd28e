#pragma once
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "core/RawData.h"
#include "core/VariantField.h"

class TiXmlElement;

namespace Varmel {
namespace Data {

// Named fields kept in byte-wise name order: the settings and configuration
// record of the system and the payload of a sync record. One iteration cursor
// is shared by the index and field walks.
class VariantRow
{
public:
    typedef std::map<std::string, VariantField> Fields;

    VariantRow();
    // The copy's cursor is unset.
    VariantRow(const VariantRow& other);
    // Replaces every field; a walk has to start again afterwards.
    VariantRow& operator=(const VariantRow& other);
    VariantRow(VariantRow&& other) noexcept;
    VariantRow& operator=(VariantRow&& other) noexcept;

    // Both insert an empty field when the name is absent.
    VariantField& operator[](const std::string& name);
    VariantField& getVariantField(const std::string& name);
    // Never insert.
    VariantField* find(const std::string& name);
    const VariantField* find(const std::string& name) const;
    bool hasField(std::string name) const;
    unsigned long getNumFields() const { return m_fields.size(); }
    void clear();

    // The walk returns null once it has passed the last field; the next and
    // remove calls are meant for a cursor that stands on a field.
    const std::string* getFirstIndex();
    const std::string* getNextIndex();
    VariantField* getFirstField();
    VariantField* getNextField();
    // Removes the field under the cursor and returns the name of the following one.
    const std::string* removeCurrentEntry();

    void toString(std::ostream& os) const;
    void toHTML(std::ostream& os) const;

    // Byte form: the number of non-empty fields as a 32-bit integer, then for
    // each of them its name and the field. write returns false when the buffer
    // is too small for the whole row; read skips (and logs) bad entries.
    long getSize() const;
    bool write(boost::shared_ptr<RawData>& buffer) const;
    bool read(boost::shared_ptr<RawData>& buffer);

    // XML form: one "rowentry" (name, type, value) per non-empty field. A byte
    // buffer has no XML form: toXML and write throw BadVariantRequest for it.
    // fromXML throws BadVariantRequest for an unknown type word and
    // std::logic_error for an entry without a name.
    // The texts of a file's entries as it holds them: name to (type word,
    // value text), the type word "string" where the entry names none.
    typedef std::map<std::string, std::pair<std::string, std::string>> EntryTexts;
    bool toXML(TiXmlElement* parent) const;
    // texts, when given, also takes each entry's texts.
    bool fromXML(TiXmlElement* root, EntryTexts* texts = nullptr);
    // The whole file's text; adjust, when given, may change the "variantrow"
    // element (toXML's entries) before it is printed.
    std::string xmlText(const std::function<void(TiXmlElement* root)>& adjust = nullptr) const;
    // Replaces the file as a whole (temporary file, sync, rename), so a failed
    // write leaves the previous file as it was.
    // `mode` (>= 0) gives the file those permissions; otherwise it keeps the
    // ones of the file it replaces.
    bool write(const std::string& path, int mode = -1) const;
    // Replaces the fields with the file's entries; false when the file is
    // missing, unreadable or malformed, keeping the entries read before the fault.
    bool read(const std::string& path);
    // The same; texts takes the entries' texts as the file holds them, and
    // is filled only when the read succeeds.
    bool read(const std::string& path, EntryTexts* texts);

private:
    Fields m_fields;
    Fields::iterator m_cursor;
};

} // namespace Data
} // namespace Varmel
