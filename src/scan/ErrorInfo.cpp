/*
 * Copies an error's three texts and joins its number and message into one string on request.
 */
#include "scan/ErrorInfo.h"

namespace Quellstor {

ErrorInfo::ErrorInfo(const std::string& name, const std::string& code, const std::string& message)
    : m_name(name), m_code(code), m_message(message)
{
}

ErrorInfo::~ErrorInfo() = default;

std::string ErrorInfo::getCode() const
{
    return "VQMX-" + m_code + "-" + m_message;
}

} // namespace Quellstor
