#pragma once
// A user-visible error code: a name, five decimal digits and an English
// message. Each code is a class derived from ErrorInfo that only fixes the
// three texts; a handler builds one where it meets the failure and drops it.
#include <string>

namespace Quellstor {

class ErrorInfo
{
public:
    ErrorInfo(const std::string& name, const std::string& code, const std::string& message);
    virtual ~ErrorInfo();

    // "VQMX-" + code + "-" + message; the name is not part of it.
    std::string getCode() const;

    const std::string& getName() const { return m_name; }
    const std::string& getNumber() const { return m_code; }
    const std::string& getMessage() const { return m_message; }

private:
    std::string m_name;
    std::string m_code;
    std::string m_message;
};

} // namespace Quellstor
