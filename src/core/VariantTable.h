#pragma once
#include <map>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "core/RawData.h"
#include "core/VariantRow.h"

class TiXmlDocument;

namespace Varmel {
namespace Data {

// Named rows kept in byte-wise name order, with the same forms as a row. The
// row walk and the row-name walk have cursors of their own.
class VariantTable
{
public:
    typedef std::map<std::string, VariantRow> Rows;

    VariantTable();
    VariantTable(const VariantTable& other);
    // Replaces every row; both walks have to start again afterwards.
    VariantTable& operator=(const VariantTable& other);
    VariantTable(VariantTable&& other) noexcept;
    VariantTable& operator=(VariantTable&& other) noexcept;

    // Keeps an existing row of that name as it is.
    void addRow(const std::string& name);
    void deleteRow(const std::string& name);
    bool hasRow(std::string name) const;
    // Both insert an empty row when the name is absent.
    VariantRow& operator[](const std::string& name);
    VariantRow& getVariantRow(const std::string& name);

    VariantRow* getFirstRow();
    VariantRow* getNextRow();
    const std::string* getFirstRowName();
    const std::string* getNextRowName();
    void clearAll();

    void toString(std::ostream& os) const;
    void toHTML(std::ostream& os) const;

    // Byte form: the number of rows as a 32-bit integer, then each row's name
    // and byte form. A false read keeps the rows read before the fault.
    long getSize() const;
    bool write(boost::shared_ptr<RawData>& buffer) const;
    bool read(boost::shared_ptr<RawData>& buffer);

    // XML form: root "varianttable" with one "row" element (attribute "name")
    // per row. The file is replaced as a whole, like a row file.
    std::string toXML() const;
    std::string toXMLbyName(const std::string& name) const;
    bool write(const std::string& path) const;
    bool read(const std::string& path);

private:
    // Fills doc with every row, or only the row named *only when given.
    void buildDocument(TiXmlDocument& doc, const std::string* only) const;
    void resetCursors();

    Rows m_rows;
    Rows::iterator m_rowCursor;
    Rows::iterator m_rowNameCursor;
};

} // namespace Data
} // namespace Varmel
