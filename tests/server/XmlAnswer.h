#pragma once
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// Child elements of one answer record, in the order they are written.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds the XML documents the server answers with: a root element holding
// record elements whose children carry the fields as text.
class XmlAnswer
{
public:
    explicit XmlAnswer(const std::string& root = "response");

    XmlAnswer& record(const std::string& element, const Fields& fields);
    // A record written field by field, for answers too large to gather each
    // record's fields first: begin, the fields, end.
    XmlAnswer& begin(const std::string& element);
    XmlAnswer& field(const std::string& name, const std::string& value);
    XmlAnswer& end(const std::string& element);
    XmlAnswer& meta(const Fields& fields) { return record("meta", fields); }
    // Room for that many more bytes of records, for an answer known to be large.
    void reserve(std::size_t bytes) { m_body.reserve(m_body.size() + bytes); }
    std::string str() const;

    // The usual answer to an action: one "command" record.
    static std::string command(const std::string& result, const std::string& message);
    static std::string escape(const std::string& text);

private:
    std::string m_root;
    std::string m_body;
};

} // namespace FerryTest
