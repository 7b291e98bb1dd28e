/*
 * Loads the settings file into a row, hands out its entries checked for type and range, and writes
 * the row back. read() also keeps the type and value texts as the file had them, and a copy of the
 * row. The getters judge those texts, because parsing converts bad numbers silently, and write()
 * puts them back for entries that did not change. A refused entry leaves the caller's default in
 * place and adds a line to the log and to a list. A caller that means to save starts with
 * readForUpdate() and goes on to write() only if that returned true.
 */
#include "app/ClientConfig.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <tinyxml.h>
#include <Poco/Logger.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/UUIDGenerator.h>

#include "app/SettingsCrypto.h"
#include "core/AtomicFile.h"
#include "core/MarkupDepth.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FILE_NAME = "syncclientconfig.xml";
const int OWNER_ONLY = 0600;

// An encrypted entry keeps its salt in an entry of its own: the salt of "abc" stands under
// "abcsalt".
std::string saltKey(const std::string& key)
{
    return key + "salt";
}

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// Why a file that the row could not read is unreadable: the parse error
// with its line and column, or what else kept it from being read; empty
// when there is no file.
std::string whyUnreadable(const std::string& file)
{
    struct stat st;
    // Just a missing file or a missing directory on its path counts as "no file". Other stat
    // failures go on to the open below, whose error then ends up in the text.
    if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::string("it cannot be opened: ") + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    // Runs ahead of the parser, so that text nested beyond the limit does not reach it.
    if (Data::markupTooDeep(text.str()))
        return Data::markupTooDeepText() + ", deeper than any settings file";
    // The XML parser names the line and column of a fault; the row's own
    // reader does not always know them.
    try
    {
        Poco::XML::SAXParser parser;
        Poco::XML::DefaultHandler ignore;
        parser.setContentHandler(&ignore);
        parser.parseString(text.str());
    }
    catch (const Poco::XML::SAXParseException& e)
    {
        const std::string line = std::to_string(e.getLineNumber());
        const std::string column = std::to_string(e.getColumnNumber());
        // The parser's own message ends with the same place in other words.
        std::string message = e.message();
        const std::string place = " in line " + line + " column " + column;
        if (message.size() > place.size() && message.compare(message.size() - place.size(), place.size(), place) == 0)
            message.erase(message.size() - place.size());
        return "line " + line + ", column " + column + ": " + message;
    }
    catch (const Poco::Exception& e)
    {
        return e.displayText();
    }
    return "its entries are not those of a settings file";
}

// Indexed by the number that which() gives for a field, so the order must stay that of the Kind
// constants. typeName() checks against the length 8, which has to change along with the table.
const char* const TYPE_NAMES[] = {"bool", "int", "double", "string", "int64", "uint64", "uint32", "binary"};

const char* typeName(int kind)
{
    return kind >= 0 && kind < 8 ? TYPE_NAMES[kind] : "unknown";
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An entry without a value: no text, or blanks only.
bool noValue(const std::string& text)
{
    for (char c : text)
        if (!isBlank(c))
            return false;
    return true;
}

// A whole decimal number, blanks around it allowed, nothing else.
bool wholeNumber(const std::string& text, long long& value)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const std::string number = text.substr(begin, end - begin);
    // An empty text must be turned away here: strtoll would consume nothing and stop at its end,
    // which the last check would accept as 0.
    if (number.empty() || number.find_first_not_of("+-0123456789") != std::string::npos)
        return false;
    // strtoll reports overflow through errno but does not reset it, so an old error would spoil a
    // good number. The stop check catches misplaced signs: "5-3" stops after the 5, "+-" at its
    // start. On a false return, value may already have been overwritten and must not be used.
    errno = 0;
    char* stop = nullptr;
    value = std::strtoll(number.c_str(), &stop, 10);
    return errno == 0 && stop == number.c_str() + number.size();
}

// The whole text must be one number, apart from blanks around it; "1e999" overflows, sets errno
// and is refused. strtod also takes "inf" and "nan", so a caller that needs a finite value has to
// check for that itself, as fileNumber() does.
bool realNumber(const std::string& text)
{
    errno = 0;
    char* stop = nullptr;
    std::strtod(text.c_str(), &stop);
    if (errno != 0 || stop == text.c_str())
        return false;
    while (*stop && isBlank(*stop))
        ++stop;
    return *stop == '\0';
}

// The value's text fits the kind it was read as (the reader of the file
// turns a text that is no number into 0, and cuts a number too large for an
// int to its low 32 bits, without a word).
bool fitsKind(int kind, const std::string& text)
{
    long long whole = 0;
    switch (kind)
    {
    case Data::VariantField::KindString:
    case Data::VariantField::KindRawData:
        return true;
    case Data::VariantField::KindDouble:
        return realNumber(text);
    case Data::VariantField::KindInt:
        // Judged from the text, since the converted value no longer shows the problem: 4294967297
        // would arrive as a plausible 1.
        return wholeNumber(text, whole) && whole >= std::numeric_limits<int>::min() &&
               whole <= std::numeric_limits<int>::max();
    default:
        return wholeNumber(text, whole);
    }
}

// What a value of the type must be, for the line that refuses one.
std::string valueOfType(int kind)
{
    switch (kind)
    {
    case Data::VariantField::KindBool:
        return "1 or 0";
    case Data::VariantField::KindInt:
        return "a whole number from " + std::to_string(std::numeric_limits<int>::min()) + " to " +
               std::to_string(std::numeric_limits<int>::max());
    case Data::VariantField::KindDouble:
        return "a number";
    case Data::VariantField::KindString:
        return "a text";
    default:
        return "a whole number";
    }
}

// A whole number as the file holds it; a double entry may hold it in the
// form its writer gives ("1e+06").
bool fileNumber(const std::string& type, const std::string& text, long long& value)
{
    if (wholeNumber(text, value))
        return true;
    if (type != "double" || !realNumber(text))
        return false;
    // "1e+06" fails as a whole number because of its "e" and becomes 1000000 here, while "2.5" is
    // refused by the trunc test. The bound of 9.0e15 lies just below 2^53, up to which a double
    // holds whole numbers exactly, and it keeps the cast within long long.
    const double real = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(real) || real != std::trunc(real) || std::fabs(real) > 9.0e15)
        return false;
    value = static_cast<long long>(real);
    return true;
}

struct Range
{
    long long lowest;
    long long highest;
    const char* note; // what the number counts and its special values, or null
};

// The checks in number() and numberText() and the wording in describe() share these bounds, so a
// changed limit shows up in the messages too. A new TextValue needs a case here, or it ends at the
// last return, which accepts nothing but 0.
Range rangeOf(ClientConfig::TextValue kind)
{
    using Kind = ClientConfig::TextValue;
    const long long INT_TOP = std::numeric_limits<int>::max();
    switch (kind)
    {
    case Kind::Flag:
        return {0, 1, nullptr};
    case Kind::Percent:
        return {0, 100, nullptr};
    case Kind::Seconds:
        return {-1, INT_TOP, "seconds; 0: never, -1: the built-in default"};
    case Kind::Port:
        return {0, 65535, nullptr};
    case Kind::ProxyPort:
        return {1, 65535, nullptr};
    case Kind::PollSeconds:
        return {1, 86400, "seconds"};
    case Kind::Transfers:
        return {1, 20, nullptr};
    case Kind::Bandwidth:
        return {-1, INT_TOP, "KiB/s; -1: no limit"};
    case Kind::DayOfWeek:
        return {-1, 6, "0: Sunday, -1: every day"};
    case Kind::Megabytes:
        return {-1, INT_TOP, "MB; -1: no limit"};
    }
    return {0, 0, nullptr};
}

} // namespace

std::string ClientConfig::path()
{
    return Util::getUserHomePath() + "/" + FILE_NAME;
}

std::string ClientConfig::describe(TextValue kind)
{
    if (kind == TextValue::Flag)
        return "1 or 0";
    // Port gives "a whole number from 0 to 65535"; PollSeconds has a note and gives "a whole
    // number from 1 to 86400 (seconds)".
    const Range range = rangeOf(kind);
    const std::string text =
        "a whole number from " + std::to_string(range.lowest) + " to " + std::to_string(range.highest);
    return range.note ? text + " (" + range.note + ")" : text;
}

// Returns the number in its plain form, or an empty text when it is malformed or out of range. For
// Port, " +080 " becomes "80" and "70000" becomes empty.
std::string ClientConfig::numberText(TextValue kind, const std::string& text)
{
    long long number = 0;
    const Range range = rangeOf(kind);
    if (!wholeNumber(text, number) || number < range.lowest || number > range.highest)
        return std::string();
    return std::to_string(number);
}

// After a false return, m_unreadable tells the cases apart: empty means there is no file,
// otherwise it holds the reason. The row is cleared then, so no half-read entries remain.
// m_unusableLines is not reset here, so its lines add up over several reads.
bool ClientConfig::read(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    m_fileName = slash == std::string::npos ? file : file.substr(slash + 1);
    m_unreadable.clear();
    m_fileTexts.clear();
    m_readRow.clear();
    m_taken.clear();
    if (m_row.read(file, &m_fileTexts))
    {
        // The reference for keepFileTexts(): an entry that still equals its copy here counts as
        // unchanged. It must be taken before a setter touches m_row.
        m_readRow = m_row;
        return true;
    }
    m_row.clear();
    m_unreadable = whyUnreadable(file);
    return false;
}

// True also when there is no file: the row is then empty and a later write() creates it. After
// false the caller must not write, or the few values in the row would replace a file whose
// contents were never loaded.
bool ClientConfig::readForUpdate(const std::string& file)
{
    if (read(file))
        return true;
    if (!m_unreadable.empty())
    {
        syncLog().error(file + " cannot be read (" + m_unreadable + "): it is left as it is and the change is not saved");
        return false;
    }
    syncLog().debug("Unable to read syncclientconfig.xml, creating one");
    return true;
}

bool ClientConfig::write(const std::string& file) const
{
    // Without texts from a file there is nothing to preserve, and the row writes itself. Otherwise
    // its XML passes through keepFileTexts() first. Both ways ask for mode 0600.
    if (m_fileTexts.empty())
        return m_row.write(file, OWNER_ONLY);
    const std::string content = m_row.xmlText([this](TiXmlElement* root) { keepFileTexts(root); });
    std::string why;
    if (!Data::AtomicFile::write(file, content, why, OWNER_ONLY))
    {
        syncLog().error("syncclientconfig.xml: write : " + why);
        return false;
    }
    return true;
}

// Puts the file's own type and value back into each unchanged entry, so that saving one setting
// does not rewrite the others as the reader understood them. An int entry of 4294967297 sits in
// both rows as 1: left alone it is saved as 4294967297 again, set to 5 it is saved as 5.
void ClientConfig::keepFileTexts(TiXmlElement* root) const
{
    for (TiXmlElement* entry = root->FirstChildElement(); entry; entry = entry->NextSiblingElement())
    {
        TiXmlElement* name = entry->FirstChildElement("name");
        // GetText() returns null for an element without text, and a std::string must not be built
        // from null.
        const std::string key = name && name->GetText() ? name->GetText() : "";
        const auto text = m_fileTexts.find(key);
        const Data::VariantField* now = m_row.find(key);
        const Data::VariantField* before = m_readRow.find(key);
        // An entry added since the read has no file text or no earlier copy, and a changed one
        // differs from its copy; both keep what the row wrote.
        if (text == m_fileTexts.end() || !now || !before || !(now->getImpl() == before->getImpl()))
            continue;
        const std::pair<const char*, const std::string*> kept[] = {{"type", &text->second.first},
                                                                   {"value", &text->second.second}};
        for (const auto& child : kept)
        {
            TiXmlElement* element = entry->FirstChildElement(child.first);
            if (!element)
                continue;
            // The old text node has to go first, or old and new text would stand side by side.
            // LinkEndChild() takes ownership of the new node, so it is not deleted here.
            element->Clear();
            element->LinkEndChild(new TiXmlText(*child.second));
        }
    }
}

bool ClientConfig::makeOwnerOnly(const std::string& file)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link is no regular file and is left alone. The
    // mask 077 covers the rights of group and others: 0644 leaves 044 and gets narrowed, 0600
    // leaves 0 and passes. A missing file also returns true; false means that chmod failed.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return true;
    if (::chmod(file.c_str(), OWNER_ONLY) != 0)
    {
        syncLog().warning(file + " can be read by other users and its mode cannot be narrowed: " +
                          std::strerror(errno));
        return false;
    }
    syncLog().warning(file + " could be read by other users; it is now readable by its owner only (0600)");
    return true;
}

// Gives type and value as text, preferably in the file's words, so that messages quote what the
// user wrote. An entry with no file text, such as one that setSecret() added, is described from
// its value in the row.
std::pair<std::string, std::string> ClientConfig::fileText(const std::string& key,
                                                          const Data::VariantField& field) const
{
    const auto it = m_fileTexts.find(key);
    if (it != m_fileTexts.end())
        return it->second;
    std::ostringstream text;
    field.printValue(text, false);
    return {typeName(field.getImpl().which()), text.str()};
}

void ClientConfig::refuse(const std::string& key, const std::string& why, const std::string& shownDefault)
{
    const std::string line = m_fileName + ": \"" + key + "\" " + why + ", using its default " +
                             (shownDefault.empty() ? std::string("(none)") : shownDefault);
    syncLog().warning(line);
    // The log gets the line on each call, the list keeps it once, however often the same entry is
    // asked for. The default is part of the line, so the same key with another default makes a
    // second one.
    for (const std::string& known : m_unusableLines)
        if (known == line)
            return;
    m_unusableLines.push_back(line);
}

// Returns the entry when its kind is the wanted one and its text fits, otherwise null. A missing
// or empty entry is passed over silently; the other failures go through refuse(). The pointer
// leads into m_row, so it must not outlive the entry there.
Data::VariantField* ClientConfig::typed(const std::string& key, int kind, const std::string& shownDefault)
{
    Data::VariantField* field = m_row.find(key);
    if (!field || field->isEmpty())
        return nullptr;
    const std::pair<std::string, std::string> text = fileText(key, *field);
    if (field->getImpl().which() != kind)
    {
        refuse(key,
               std::string("is not of type ") + typeName(kind) + " (the file says " + text.first + "); write <type>" +
                   typeName(kind) + "</type> and " + valueOfType(kind),
               shownDefault);
        return nullptr;
    }
    // Blanks are a legitimate text, but for a number they would otherwise be read as 0.
    if (kind != Data::VariantField::KindString && noValue(text.second))
    {
        refuse(key, "has no value", shownDefault);
        return nullptr;
    }
    if (!fitsKind(kind, text.second))
    {
        refuse(key, "is \"" + text.second + "\", which is not " + valueOfType(kind), shownDefault);
        return nullptr;
    }
    return field;
}

// Unlike typed(), this does not insist on the declared type: "8080" is accepted as a port whether
// the file calls it int or string. What counts is the text and the range, so 120 as a Percent is
// refused. out and m_taken change on success alone.
bool ClientConfig::number(const std::string& key, TextValue kind, const std::string& shownDefault, long long& out)
{
    Data::VariantField* field = m_row.find(key);
    if (!field || field->isEmpty())
        return false;
    const std::pair<std::string, std::string> text = fileText(key, *field);
    if (noValue(text.second))
    {
        // Where the default is empty too (no proxy port) there is nothing to tell.
        if (!shownDefault.empty())
            refuse(key, "has no value", shownDefault);
        return false;
    }
    long long value = 0;
    const Range range = rangeOf(kind);
    if (!fileNumber(text.first, text.second, value) || value < range.lowest || value > range.highest)
    {
        refuse(key, "is \"" + text.second + "\", which is not " + describe(kind), shownDefault);
        return false;
    }
    out = value;
    m_taken.insert(key);
    return true;
}

bool ClientConfig::getNumber(const std::string& key, TextValue kind, long long& out)
{
    // The value in out on entry is the default: it is shown in a refusal and stays when the call
    // returns false.
    return number(key, kind, std::to_string(out), out);
}

bool ClientConfig::getText(const std::string& key, TextValue kind, std::string& out)
{
    return getText(key, kind, out, std::string(out));
}

bool ClientConfig::getText(const std::string& key, TextValue kind, std::string& out, const std::string& shownDefault)
{
    long long value = 0;
    if (!number(key, kind, shownDefault, value))
        return false;
    // The caller gets the number rewritten, not the file's text: " 08 " arrives as "8", and a
    // double entry of "1e+06" as "1000000".
    out = std::to_string(value);
    return true;
}

// The common path of the typed getters. The getter runs after typed() has confirmed the kind, so
// it does not meet a value of another one. On failure out keeps the caller's default and the key
// is not marked as taken.
template <class T>
bool ClientConfig::take(const std::string& key, int kind, T (Data::VariantField::*getter)(), T& out,
                        const std::string& shownDefault)
{
    Data::VariantField* field = typed(key, kind, shownDefault);
    if (!field)
        return false;
    out = (field->*getter)();
    m_taken.insert(key);
    return true;
}

bool ClientConfig::getString(const std::string& key, std::string& out)
{
    return getString(key, out, std::string(out));
}

bool ClientConfig::getString(const std::string& key, std::string& out, const std::string& shownDefault)
{
    Data::VariantField* field = m_row.find(key);
    // An entry without a value where the setting has a default of its own:
    // the user meant something, and the default is what runs.
    if (field && !field->isEmpty() && field->getImpl().which() == Data::VariantField::KindString &&
        field->getString().empty() && !shownDefault.empty())
    {
        refuse(key, "has no value", shownDefault);
        return false;
    }
    return take(key, Data::VariantField::KindString, &Data::VariantField::getString, out, shownDefault);
}

bool ClientConfig::getProxyHost(const std::string& key, std::string& out)
{
    // Works on a copy, so that out still holds the default if the host is turned down after
    // getString() has accepted it.
    std::string host = out;
    if (!getString(key, host))
        return false;
    const std::size_t at = host.rfind('@');
    if (at == std::string::npos)
    {
        out = host;
        return true;
    }
    // getString() has already marked the key as taken, which a refusal must undo. The message
    // shows just what follows the last "@", so "user:pa@ss@proxy" appears as "...@proxy" and the
    // password stays out of the log.
    m_taken.erase(key);
    refuse(key,
           "holds a user part (...@" + host.substr(at + 1) +
               "), which no host name does: the user and the password belong in httpproxyuser and httpproxypassword",
           out);
    return false;
}

// The match is exact, including case: with "off" in the list, "Off" is refused. As in
// getProxyHost(), a copy protects the default and the taken mark is withdrawn on refusal.
bool ClientConfig::getWord(const std::string& key, const std::vector<std::string>& words, std::string& out)
{
    std::string word = out;
    if (!getString(key, word))
        return false;
    if (std::find(words.begin(), words.end(), word) != words.end())
    {
        out = word;
        return true;
    }
    m_taken.erase(key);
    std::string list;
    for (const std::string& known : words)
        list += (list.empty() ? "" : ", ") + known;
    refuse(key, "is \"" + word + "\", which is not one of " + list, out);
    return false;
}

bool ClientConfig::getBool(const std::string& key, bool& out)
{
    return take(key, Data::VariantField::KindBool, &Data::VariantField::getBool, out, out ? "1" : "0");
}

bool ClientConfig::getInt(const std::string& key, int& out)
{
    return take(key, Data::VariantField::KindInt, &Data::VariantField::getInt, out, std::to_string(out));
}

bool ClientConfig::getInt64(const std::string& key, long& out)
{
    return take(key, Data::VariantField::KindInt64, &Data::VariantField::getInt64, out, std::to_string(out));
}

bool ClientConfig::getDouble(const std::string& key, double& out)
{
    // plainDecimal() shows a default of 0.5 as "0.5", where std::to_string would give "0.500000".
    return take(key, Data::VariantField::KindDouble, &Data::VariantField::getDouble, out, plainDecimal(out));
}

// The getter's result can be ignored: a missing or refused entry leaves value at the fallback,
// which is also the default named in the refusal. boolOr(), intOr() and int64Or() rely on the same
// rule.
std::string ClientConfig::stringOr(const std::string& key, const std::string& fallback)
{
    std::string value = fallback;
    getString(key, value);
    return value;
}

bool ClientConfig::boolOr(const std::string& key, bool fallback)
{
    bool value = fallback;
    getBool(key, value);
    return value;
}

int ClientConfig::intOr(const std::string& key, int fallback)
{
    int value = fallback;
    getInt(key, value);
    return value;
}

long ClientConfig::int64Or(const std::string& key, long fallback)
{
    long value = fallback;
    getInt64(key, value);
    return value;
}

// Each call draws a new random salt, so text and salt must be replaced together: an old salt does
// not open a new text. An empty secret stores both as empty, which leaves nothing of the earlier
// one in the row.
void ClientConfig::setSecret(const std::string& key, const std::string& plain)
{
    std::string salt;
    std::string stored;
    if (!plain.empty())
    {
        salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        stored = encryptAES(plain, salt);
    }
    m_row[key] = Data::VariantField(stored);
    m_row[saltKey(key)] = Data::VariantField(salt);
}

// Accepts a secret that was encrypted by setSecret() or typed into the file by hand. On false,
// neither out nor inClear is touched; inClear may be null.
bool ClientConfig::getSecret(const std::string& key, std::string& out, bool* inClear)
{
    std::string stored;
    if (!getString(key, stored))
        return false;
    std::string salt;
    getString(saltKey(key), salt);
    std::string plain;
    if (!stored.empty() && !salt.empty())
    {
        // An empty result can stand for failure, because setSecret() does not encrypt empty texts.
        plain = decryptAES(stored, salt);
        if (plain.empty())
            syncLog().warning("syncclientconfig.xml: \"" + key + "\" does not open with its salt, taking it as typed");
    }
    // True for a text without a salt and for one that its salt does not open; both are returned as
    // they stand. "abc" with no salt gives "abc" and true, an empty entry gives an empty text and
    // false.
    const bool clear = !stored.empty() && plain.empty();
    out = clear ? stored : plain;
    if (inClear)
        *inClear = clear;
    return true;
}

std::string plainDecimal(double value)
{
    if (!std::isfinite(value))
        return "-1";
    char text[64];
    // Whole values print without decimals, 10.0 as "10". The bound keeps the cast to long long
    // defined.
    if (std::fabs(value) < 9.0e15 && value == std::trunc(value))
    {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    // 0.5 is printed as "0.500000" and trimmed to "0.5". The point ends the loop, so 1e16, printed
    // as "10000000000000000.000000", keeps the zeros before it and then loses the bare point.
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace Sync
} // namespace Varmel
