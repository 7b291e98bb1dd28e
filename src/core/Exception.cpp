/*
 * Implements how exceptions carry their message, cause and byte buffer. Each object owns a deep
 * copy of its chain of causes, made with clone() and freed in the destructor, while copies share
 * the buffer.
 */
#include "core/Exception.h"

#include <typeinfo>

namespace Varmel {

Exception::Exception() = default;

Exception::Exception(const std::string& msg) : m_message(msg) {}

Exception::Exception(const std::string& msg, const boost::shared_ptr<Data::RawData>& data)
    : m_message(msg), m_data(data)
{
}

Exception::Exception(const std::string& msg, const std::string& arg,
                     const boost::shared_ptr<Data::RawData>& data)
    : m_message(msg), m_data(data)
{
    // "Cannot open" with "a.txt" becomes "Cannot open: a.txt"; an empty argument adds no stray
    // colon.
    if (!arg.empty())
    {
        m_message += ": ";
        m_message += arg;
    }
}

// The cause is cloned, so the caught original may be destroyed while this object lives on.
Exception::Exception(const std::string& msg, const Exception& nested)
    : m_message(msg), m_nested(nested.clone())
{
}

Exception::Exception(const Exception& other)
    : std::exception(other), m_message(other.m_message),
      m_nested(other.m_nested ? other.m_nested->clone() : nullptr), m_data(other.m_data)
{
}

Exception& Exception::operator=(const Exception& other)
{
    if (&other != this)
    {
        // Clone first so that a failing allocation leaves this object intact.
        Exception* cause = other.m_nested ? other.m_nested->clone() : nullptr;
        delete m_nested;
        m_nested = cause;
        m_message = other.m_message;
        m_data = other.m_data;
    }
    return *this;
}

Exception::~Exception() noexcept { delete m_nested; }

const char* Exception::what() const noexcept { return m_message.c_str(); }
const char* Exception::name() const noexcept { return "Exception"; }
// Dereferencing this makes typeid report the class of the actual object, not the base.
const char* Exception::className() const noexcept { return typeName(typeid(*this)); }
Exception* Exception::clone() const { return new Exception(*this); }
// Throws exactly an Exception; a subclass needs its own override to be caught as itself.
void Exception::rethrow() const { throw Exception(*this); }

std::string Exception::displayText() const
{
    // The virtual name() comes first: a StdBootException with message "x" gives "Standard Boot
    // Exception: x". The cause is not included.
    std::string text = name();
    if (!m_message.empty())
    {
        text += ": ";
        text += m_message;
    }
    return text;
}

const char* Exception::typeName(const std::type_info& info) noexcept
{
    // GCC's runtime may put a "*" before a type name as an internal mark. The result points into
    // the type_info's own string, so nobody frees it.
    const char* n = info.name();
    return (n && *n == '*') ? n + 1 : n;
}

// The macro only declares name(), so each class it makes needs a definition like this one to link.
const char* StdBootException::name() const noexcept { return "Standard Boot Exception"; }

namespace Data {
const char* BadVariantRequest::name() const noexcept { return "Bad Variant Request!"; }
}

} // namespace Varmel
