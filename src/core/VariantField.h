#pragma once
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "core/Exception.h"
#include "core/RawData.h"

namespace Varmel {
namespace Data {

// One typed value, or none. The kind index is the value's code in the byte
// form, so the order of the alternatives is fixed. There are no conversions
// between kinds: each getter answers only for its own kind and throws
// BadVariantRequest otherwise or when the field is empty.
class VariantField
{
public:
    typedef boost::variant<bool, int, double, std::string, long, unsigned long, unsigned int,
                           boost::shared_ptr<RawData>>
        Value;

    enum Kind
    {
        KindBool = 0,
        KindInt = 1,
        KindDouble = 2,
        KindString = 3,
        KindInt64 = 4,
        KindUInt64 = 5,
        KindUInt32 = 6,
        KindRawData = 7
    };

    VariantField();
    VariantField(bool value);
    VariantField(int value);
    VariantField(double value);
    // Without this a string literal would turn into a boolean.
    VariantField(const char* value);
    VariantField(const std::string& value);
    VariantField(long value);
    VariantField(unsigned long value);
    VariantField(unsigned int value);
    // Shares the buffer; copying the field never copies the bytes.
    VariantField(const boost::shared_ptr<RawData>& value);

    bool getBool();
    int getInt();
    double getDouble();
    std::string getString();
    long getInt64();
    unsigned long getUInt64();
    unsigned int getUInt32();
    boost::shared_ptr<RawData>& getRawData();

    bool isEmpty() const { return m_empty; }
    const Value& getImpl() const { return m_value; }

    // Both print the stored value even for an empty field. toString pads to 20
    // characters, left-adjusted, and leaves the left flag set on the stream.
    void toString(std::ostream& os) const;
    void toHTML(std::ostream& os) const;
    // The value with the stream's settings; byte buffers as "[BinaryData]" in
    // the text form and as their address in the HTML form.
    void printValue(std::ostream& os, bool html) const;

    // Byte form: kind as 32-bit integer, then the value. An empty field has no
    // byte form. write writes nothing when the field does not fit.
    long getSize() const;
    bool write(boost::shared_ptr<RawData>& buffer) const;
    bool read(boost::shared_ptr<RawData>& buffer);

private:
    template <typename T> T& get();

    Value m_value;
    bool m_empty;
};

} // namespace Data
} // namespace Varmel
