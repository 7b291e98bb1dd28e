#pragma once
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// The name=value pairs of a query string or of an urlencoded form body, in the
// order they came, decoded ("%XX" and "+" for a blank).
class FormFields
{
public:
    FormFields() = default;
    explicit FormFields(const std::string& encoded);

    bool has(const std::string& name) const;
    // The first value of that name, or the empty text.
    std::string get(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return m_pairs; }

    static std::string decode(const std::string& text);

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

} // namespace FerryTest
