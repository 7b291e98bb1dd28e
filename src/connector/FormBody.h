#pragma once
// An urlencoded form body as it goes on the wire, and the same body as a log
// line may show it: values of password and secret fields never reach the log.
#include <string>

namespace Quellstor {

class FormBody
{
public:
    enum class Coding
    {
        Encoded,    // percent-encoded with the reserved set of URL_SPECIAL_CHARS
        Unchanged   // copied byte for byte
    };

    // Appends name (which carries its own "&" where one belongs) and value.
    FormBody& add(const std::string& name, const std::string& value, Coding coding);
    // Appends text that the caller built complete; it is kept out of the log.
    FormBody& addRaw(const std::string& text);

    const std::string& wire() const { return m_wire; }
    const std::string& logged() const { return m_logged; }
    bool empty() const { return m_wire.empty(); }

    // True for a field or element name that names a password or a secret.
    static bool isSecretName(const std::string& name);
    // An answer text for the log: the text of every element whose name is
    // secret is replaced.
    static std::string redactAnswer(const std::string& xml);

    static const std::string HIDDEN;

private:
    std::string m_wire;
    std::string m_logged;
};

} // namespace Quellstor
