#include "app/ClientConfig.h"

#include <sys/stat.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/UUIDGenerator.h>

#include "app/SettingsCrypto.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FILE_NAME = "syncclientconfig.xml";
const int OWNER_ONLY = 0600;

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
    if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::string("it cannot be opened: ") + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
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
        return "line " + std::to_string(e.getLineNumber()) + ", column " + std::to_string(e.getColumnNumber()) +
               ": " + e.message();
    }
    catch (const Poco::Exception& e)
    {
        return e.displayText();
    }
    return "its entries are not those of a settings file";
}

} // namespace

std::string ClientConfig::path()
{
    return Util::getUserHomePath() + "/" + FILE_NAME;
}

bool ClientConfig::read(const std::string& file)
{
    m_unreadable.clear();
    if (m_row.read(file))
        return true;
    m_row.clear();
    m_unreadable = whyUnreadable(file);
    return false;
}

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
    return m_row.write(file, OWNER_ONLY);
}

bool ClientConfig::makeOwnerOnly(const std::string& file)
{
    struct stat st;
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

Data::VariantField* ClientConfig::typed(const std::string& key, int kind, const char* typeName)
{
    Data::VariantField* field = m_row.find(key);
    if (!field || field->isEmpty())
        return nullptr;
    if (field->getImpl().which() != kind)
    {
        syncLog().warning(std::string("syncclientconfig.xml: \"") + key + "\" is not of type " + typeName +
                          ", using its default");
        return nullptr;
    }
    return field;
}

namespace {

// The field's value through its own getter, when `typed` found the field.
template <class T>
bool take(Data::VariantField* field, T (Data::VariantField::*getter)(), T& out)
{
    if (field)
        out = (field->*getter)();
    return field != nullptr;
}

} // namespace

bool ClientConfig::getString(const std::string& key, std::string& out)
{
    return take(typed(key, Data::VariantField::KindString, "string"), &Data::VariantField::getString, out);
}

bool ClientConfig::getBool(const std::string& key, bool& out)
{
    return take(typed(key, Data::VariantField::KindBool, "bool"), &Data::VariantField::getBool, out);
}

bool ClientConfig::getInt(const std::string& key, int& out)
{
    return take(typed(key, Data::VariantField::KindInt, "int"), &Data::VariantField::getInt, out);
}

bool ClientConfig::getInt64(const std::string& key, long& out)
{
    return take(typed(key, Data::VariantField::KindInt64, "int64"), &Data::VariantField::getInt64, out);
}

bool ClientConfig::getDouble(const std::string& key, double& out)
{
    return take(typed(key, Data::VariantField::KindDouble, "double"), &Data::VariantField::getDouble, out);
}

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
        plain = decryptAES(stored, salt);
        if (plain.empty())
            syncLog().warning("syncclientconfig.xml: \"" + key + "\" does not open with its salt, taking it as typed");
    }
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
    if (std::fabs(value) < 9.0e15 && value == std::trunc(value))
    {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace Sync
} // namespace Varmel
