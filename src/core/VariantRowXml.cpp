// The XML form of a row: the format of the configuration files.
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <tinyxml.h>

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>

#include "core/AtomicFile.h"
#include "core/MarkupDepth.h"
#include "core/VariantRow.h"

namespace Varmel {
namespace Data {

namespace {

// Visitor that turns a value into the type word and value text of its entry. The words must match
// those fromText compares against, or a written file could not be read back.
class XmlText : public boost::static_visitor<>
{
public:
    XmlText(std::string& type, std::string& value) : m_type(type), m_value(value) {}

    void operator()(bool v) const { set("bool", v ? "1" : "0"); }
    void operator()(int v) const { number("int", v); }
    void operator()(double v) const { number("double", v); }
    void operator()(const std::string& v) const { set("string", v); }
    void operator()(long v) const { number("int64", v); }
    void operator()(unsigned long v) const { number("uint64", v); }
    void operator()(unsigned int v) const { number("uint32", v); }
    // There is no type word for byte buffers, so the visit ends in an exception and both texts
    // stay unset.
    void operator()(const boost::shared_ptr<RawData>&) const { throw BadVariantRequest(); }

private:
    void set(const char* type, const std::string& value) const
    {
        m_type = type;
        m_value = value;
    }

    template <typename T> void number(const char* type, T value) const
    {
        std::ostringstream text;
        text << value;
        set(type, text.str());
    }

    // References to the caller's strings: the call operators are const, yet can assign through
    // them.
    std::string& m_type;
    std::string& m_value;
};

// Whole-text conversion; a text that does not convert gives 0.
template <typename T> T lexical(const std::string& text)
{
    try
    {
        // Unlike strtol this rejects trailing characters: "12x" gives 0, not 12.
        return boost::lexical_cast<T>(text);
    }
    catch (const boost::bad_lexical_cast&)
    {
        return T(0);
    }
}

// Null when the child is missing and also when it is there without text, as in an empty element.
// Callers have to handle both the same way.
const char* textOf(TiXmlElement* entry, const char* child)
{
    TiXmlElement* element = entry->FirstChildElement(child);
    return element ? element->GetText() : nullptr;
}

// Opposite of XmlText. The conversions differ in strictness: int, bool and uint32 take the leading
// number and ignore the rest, while uint64, int64 and double need the whole text to convert.
VariantField fromText(const std::string& type, const std::string& value)
{
    if (type == "int")
        return VariantField(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
    if (type == "string")
        return VariantField(value);
    // Any non-zero number is true; a word such as "true" has no leading digits, gives 0 and so
    // reads as false.
    if (type == "bool")
        return VariantField(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)) != 0);
    // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "010" gives 8, whereas the int
    // branch reads "010" as 10.
    if (type == "uint32")
        return VariantField(static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 0)));
    if (type == "uint64")
        return VariantField(lexical<unsigned long>(value));
    if (type == "int64")
        return VariantField(lexical<long>(value));
    if (type == "double")
        return VariantField(lexical<double>(value));
    throw BadVariantRequest();
}

} // namespace

bool VariantRow::toXML(TiXmlElement* parent) const
{
    for (const auto& entry : m_fields)
    {
        if (entry.second.isEmpty())
            continue;
        std::string type, value;
        // Runs before any element is allocated, so an exception from the visitor leaves nothing
        // unowned. Entries linked earlier remain on the parent.
        boost::apply_visitor(XmlText(type, value), entry.second.getImpl());

        TiXmlElement* rowEntry = new TiXmlElement("rowentry");
        const std::pair<const char*, const std::string*> children[] = {
            {"name", &entry.first}, {"type", &type}, {"value", &value}};
        for (const auto& child : children)
        {
            TiXmlElement* element = new TiXmlElement(child.first);
            // LinkEndChild takes ownership, so each node is freed with its parent and must not be
            // deleted here.
            element->LinkEndChild(new TiXmlText(*child.second));
            rowEntry->LinkEndChild(element);
        }
        parent->LinkEndChild(rowEntry);
    }
    return true;
}

// Adds to the fields already present and replaces those of the same name; a caller that wants only
// the file's entries clears first, as read does. The tags of the child elements are not checked.
// An exception stops the loop with the earlier entries already stored.
bool VariantRow::fromXML(TiXmlElement* root, EntryTexts* texts)
{
    for (TiXmlElement* entry = root->FirstChildElement(); entry; entry = entry->NextSiblingElement())
    {
        const char* name = textOf(entry, "name");
        const char* type = textOf(entry, "type");
        const char* value = textOf(entry, "value");
        // A missing type means "string" and a missing value the empty text, which the numeric
        // kinds turn into 0.
        VariantField field = fromText(type ? type : "string", value ? value : "");
        // Has to come before the map access, which would build a std::string from a null pointer.
        // An empty name element ends here too.
        if (name == nullptr)
            throw std::logic_error("row entry without a name");
        m_fields[name] = std::move(field);
        if (texts)
            (*texts)[name] = {type ? type : "string", value ? value : ""};
    }
    return true;
}

std::string VariantRow::xmlText(const std::function<void(TiXmlElement* root)>& adjust) const
{
    // Owns the whole tree, so the root passed to adjust is valid only during that call.
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement("variantrow");
    doc.LinkEndChild(root);
    toXML(root);
    if (adjust)
        adjust(root);

    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return printer.Str();
}

bool VariantRow::write(const std::string& path, int mode) const
{
    // Built completely before the file is touched, so a field without an XML
    // form (it throws) leaves the old file as it was.
    const std::string text = xmlText();
    std::string why;
    // Fills why on failure; it goes to the log, and the caller learns only false.
    if (!AtomicFile::write(path, text, why, mode))
    {
        Poco::Logger::get("Variant").error("write : " + why);
        return false;
    }
    return true;
}

bool VariantRow::read(const std::string& path)
{
    return read(path, nullptr);
}

bool VariantRow::read(const std::string& path, EntryTexts* texts)
{
    // Comes first, so even a missing file leaves the row empty instead of holding its former
    // fields.
    clear();
    try
    {
        if (!Poco::File(path).exists())
            return false;
        Poco::FileInputStream in(path, std::ios::in);
        if (!in.good())
            return false;
        std::string text;
        Poco::StreamCopier::copyToString(in, text, 8192);

        // Values keep their blanks exactly. The setting is process-wide and
        // unguarded, so it is written once, not by every reader at once.
        static const bool blanksKept = [] {
            TiXmlBase::SetCondenseWhiteSpace(false);
            return true;
        }();
        (void)blanksKept;
        // The parser descends once per element: a file nested deeper than
        // any settings file would end the program before it could refuse it.
        if (markupTooDeep(text))
        {
            Poco::Logger::get("Variant").error("read : " + path + ": " + markupTooDeepText());
            return false;
        }
        TiXmlDocument doc;
        parseMarkup(doc, text);
        if (doc.Error())
        {
            Poco::Logger::get("Variant").error("read : " + path + ": " + doc.ErrorDesc());
            return false;
        }
        TiXmlElement* root = doc.RootElement();
        if (root == nullptr)
        {
            Poco::Logger::get("Variant").error("read : " + path + ": no root element");
            return false;
        }
        // Collected aside because fromXML can throw halfway; the caller's map changes only once
        // all entries are through. The swap also drops what that map held before.
        EntryTexts found;
        if (!fromXML(root, texts ? &found : nullptr))
            return false;
        if (texts)
            texts->swap(found);
        return true;
    }
    catch (const Varmel::Exception& e)
    {
        Poco::Logger::get("Variant").error("read : " + path + ": " + e.displayText());
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("Variant").error("read : " + path + ": " + e.what());
    }
    catch (...)
    {
        Poco::Logger::get("Variant").error("read : " + path + ": unknown error");
    }
    // Reached from all the handlers: an exception in the try block, such as the one for an unknown
    // type word, is logged and becomes false. Fields stored before it stay in the row.
    return false;
}

} // namespace Data
} // namespace Varmel
