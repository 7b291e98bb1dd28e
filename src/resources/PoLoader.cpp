#include "resources/PoLoader.h"

namespace Quellstor {

namespace {

const std::string MSGID = "msgid";
const std::string MSGSTR = "msgstr";
// An opener holds the keyword, a blank and two quotes and nothing more.
const std::size_t MULTI_LINE_MSGID = 8;
const std::size_t MULTI_LINE_MSGSTR = 9;

// One line without its line feed and without a CR before it, so catalogues
// saved with either line end read alike. Lines of any length are taken: a
// long translation must not end the catalogue. False when no line was read.
bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
    {
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool isMsgid(const std::string& line)
{
    return line.compare(0, MSGID.size(), MSGID) == 0;
}

bool isMsgstr(const std::string& line)
{
    return line.compare(0, MSGSTR.size(), MSGSTR) == 0;
}

// The text between the opening quote at `start` - 1 and the closing quote at
// the end; a line too short to hold both quotes gives an empty value.
std::string cut(const std::string& line, std::size_t start)
{
    if (line.size() <= start)
        return std::string();
    return line.substr(start, line.size() - start - 1);
}

std::string singleMsgid(const std::string& line)
{
    return cut(line, 7);
}

std::string singleMsgstr(const std::string& line)
{
    return cut(line, 8);
}

std::string continuation(const std::string& line)
{
    return cut(line, 1);
}

// CDATA cannot hold its own terminator: "]]>" is split across two sections so
// the document stays well-formed and reads back as the same text.
void appendCData(std::string& xml, const std::string& text)
{
    xml += "<![CDATA[";
    std::size_t from = 0;
    for (std::size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from))
    {
        xml.append(text, from, at + 2 - from);
        xml += "]]><![CDATA[";
        from = at + 2;
    }
    xml.append(text, from, std::string::npos);
    xml += "]]>";
}

} // namespace

PoLoader::PoLoader() = default;

PoLoader::~PoLoader() = default;

bool PoLoader::load(std::istream& in)
{
    std::string line;
    while (readLine(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::string msgid;
        std::string msgstr;
        if (isMsgid(line))
        {
            if (line.size() == MULTI_LINE_MSGID)
            {
                bool haveMsgstr = false;
                while (readLine(in, line))
                {
                    if (isMsgstr(line))
                    {
                        haveMsgstr = true;
                        break;
                    }
                    if (!line.empty() && line[0] == '"')
                        msgid += continuation(line);
                }
                // A msgid still open at the end of the text has no translation.
                if (!haveMsgstr)
                    break;
            }
            else
            {
                msgid = singleMsgid(line);
                readLine(in, line);
            }
        }
        if (isMsgstr(line))
        {
            if (line.size() == MULTI_LINE_MSGSTR)
            {
                while (readLine(in, line) && !line.empty())
                    msgstr += continuation(line);
            }
            else
            {
                msgstr = singleMsgstr(line);
            }
        }
        if (!msgid.empty())
        {
            if (msgstr.empty())
                msgstr = msgid;
            m_catalogue.insert(std::make_pair(msgid, msgstr));
            ++m_count;
        }
    }
    m_loaded = true;
    return true;
}

std::string PoLoader::getTranslation(const std::string& msgid)
{
    auto it = m_catalogue.find(msgid);
    return it == m_catalogue.end() ? std::string() : it->second;
}

std::string PoLoader::getTranslationXML()
{
    std::string xml = "<translations>";
    for (const auto& entry : m_catalogue)
    {
        xml += "<translation><key>";
        appendCData(xml, entry.first);
        xml += "</key><value>";
        appendCData(xml, entry.second);
        xml += "</value></translation>";
    }
    xml += "</translations>";
    return xml;
}

} // namespace Quellstor
