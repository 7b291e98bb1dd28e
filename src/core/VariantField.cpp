/*
 * Keeps one typed value in a boost::variant and prints it, measures it, or moves it to and from a
 * RawData buffer. Each of these jobs except reading is a visitor that picks its overload by the
 * stored type. The byte form starts with the variant's index, which read maps back through the
 * Kind values. ValueSize, ValueWriter and the switch in read describe the same layout and have to
 * change together.
 */
#include "core/VariantField.h"

namespace Varmel {
namespace Data {

namespace {

class Printer : public boost::static_visitor<>
{
public:
    Printer(std::ostream& os, bool html) : m_os(os), m_html(html) {}

    // Takes all kinds but byte buffers; for those the non-template overload below is the better
    // match.
    template <typename T> void operator()(const T& value) const { m_os << value; }

    void operator()(const boost::shared_ptr<RawData>& value) const
    {
        if (m_html)
            m_os << static_cast<const void*>(value.get());
        else
            m_os << "[BinaryData]";
    }

private:
    std::ostream& m_os;
    bool m_html;
};

// Bytes of the value alone; getSize adds the 4 of the kind code. The text "abc" counts 3 + 5 = 8,
// so its field takes 12. These numbers must agree with what ValueWriter puts out, since write
// relies on them to see whether the field fits.
class ValueSize : public boost::static_visitor<long>
{
public:
    long operator()(bool) const { return 4; }
    long operator()(int) const { return 4; }
    long operator()(double) const { return 8; }
    long operator()(const std::string& text) const { return static_cast<long>(text.size()) + 5; }
    long operator()(long) const { return 8; }
    long operator()(unsigned long) const { return 8; }
    long operator()(unsigned int) const { return 4; }
    long operator()(const boost::shared_ptr<RawData>& data) const
    {
        return 8 + static_cast<long>(data ? data->getTotalBytes() : 0);
    }
};

class ValueWriter : public boost::static_visitor<bool>
{
public:
    explicit ValueWriter(RawData& buffer) : m_buffer(buffer) {}

    // Goes out as an int, which is why ValueSize counts 4 and read fetches an int for this kind.
    bool operator()(bool value) const { return m_buffer.writeData(value ? 1 : 0); }
    template <typename T> bool operator()(const T& value) const { return m_buffer.writeData(value); }

    bool operator()(const boost::shared_ptr<RawData>& data) const
    {
        // A null pointer counts as zero bytes; only the length is then written and the pointer is
        // not followed.
        const unsigned long n = data ? data->getTotalBytes() : 0;
        if (!m_buffer.writeData(n))
            return false;
        return n == 0 || m_buffer.writeData(static_cast<const unsigned char*>(data->getRawData()), n);
    }

private:
    RawData& m_buffer;
};

// Assigns to value only after a successful read. T must be one of the variant's own types, so that
// the assignment selects the intended kind.
template <typename T> bool readNumber(RawData& buffer, VariantField::Value& value)
{
    T number;
    if (!buffer.readData(number))
        return false;
    value = number;
    return true;
}

} // namespace

// The false is a placeholder, since a variant always holds something; m_empty tells that it does
// not count.
VariantField::VariantField() : m_value(false), m_empty(true) {}
VariantField::VariantField(bool value) : m_value(value), m_empty(false) {}
VariantField::VariantField(int value) : m_value(value), m_empty(false) {}
VariantField::VariantField(double value) : m_value(value), m_empty(false) {}
// The pointer must not be null, as std::string is built straight from it.
VariantField::VariantField(const char* value) : m_value(std::string(value)), m_empty(false) {}
VariantField::VariantField(const std::string& value) : m_value(value), m_empty(false) {}
VariantField::VariantField(long value) : m_value(value), m_empty(false) {}
VariantField::VariantField(unsigned long value) : m_value(value), m_empty(false) {}
VariantField::VariantField(unsigned int value) : m_value(value), m_empty(false) {}
VariantField::VariantField(const boost::shared_ptr<RawData>& value) : m_value(value), m_empty(false) {}

template <typename T> T& VariantField::get()
{
    // The pointer form of boost::get returns null for another kind instead of throwing. The
    // m_empty test is still needed: without it getBool on a default field would return the
    // placeholder false.
    T* value = boost::get<T>(&m_value);
    if (m_empty || value == nullptr)
        throw BadVariantRequest();
    return *value;
}

bool VariantField::getBool() { return get<bool>(); }
int VariantField::getInt() { return get<int>(); }
double VariantField::getDouble() { return get<double>(); }
std::string VariantField::getString() { return get<std::string>(); }
long VariantField::getInt64() { return get<long>(); }
unsigned long VariantField::getUInt64() { return get<unsigned long>(); }
unsigned int VariantField::getUInt32() { return get<unsigned int>(); }
// Hands out the stored pointer by reference, so assigning to the result replaces the field's
// buffer.
boost::shared_ptr<RawData>& VariantField::getRawData() { return get<boost::shared_ptr<RawData>>(); }

void VariantField::printValue(std::ostream& os, bool html) const
{
    boost::apply_visitor(Printer(os, html), m_value);
}

void VariantField::toString(std::ostream& os) const
{
    os.setf(std::ios::left);
    os.fill(' ');
    // The width holds for the next output only, while the fill character and the left flag stay on
    // the stream.
    os.width(20);
    printValue(os, false);
}

void VariantField::toHTML(std::ostream& os) const { printValue(os, true); }

long VariantField::getSize() const
{
    if (m_empty)
        return 0;
    return 4 + boost::apply_visitor(ValueSize(), m_value);
}

bool VariantField::write(boost::shared_ptr<RawData>& buffer) const
{
    if (m_empty || !buffer)
        return false;
    // Checked up front so that a field that does not fit leaves no kind code behind.
    if (buffer->getRemainingBytes() < static_cast<unsigned long>(getSize()))
        return false;
    // The order matters: read needs the kind code to know how to take the bytes that follow.
    return buffer->writeData(static_cast<int>(m_value.which())) &&
           boost::apply_visitor(ValueWriter(*buffer), m_value);
}

// Builds the new value in a local and swaps it in at the end, so a failed read leaves the field as
// it was. The buffer is not rewound on failure.
bool VariantField::read(boost::shared_ptr<RawData>& buffer)
{
    if (!buffer)
        return false;
    int kind;
    if (!buffer->readData(kind))
        return false;
    Value value;
    bool ok;
    switch (kind)
    {
    case KindBool:
    {
        int stored;
        ok = buffer->readData(stored);
        // Only a stored 1 means true; any other number reads as false.
        if (ok)
            value = (stored == 1);
        break;
    }
    case KindInt: ok = readNumber<int>(*buffer, value); break;
    case KindDouble: ok = readNumber<double>(*buffer, value); break;
    case KindString:
    {
        std::string text;
        ok = buffer->readData(text);
        if (ok)
            value = text;
        break;
    }
    case KindInt64: ok = readNumber<long>(*buffer, value); break;
    case KindUInt64: ok = readNumber<unsigned long>(*buffer, value); break;
    case KindUInt32: ok = readNumber<unsigned int>(*buffer, value); break;
    case KindRawData:
    {
        unsigned long n = 0;
        // The length comes from outside: test it against what is there before allocating.
        ok = buffer->readData(n) && n > 0 && n <= buffer->getRemainingBytes();
        if (ok)
        {
            // Owned by the shared pointer from here on, so a failed read of the bytes frees it
            // again.
            boost::shared_ptr<RawData> data(new RawData(n));
            ok = buffer->readData(data->getRawData(), n);
            if (ok)
                value = data;
        }
        break;
    }
    default:
        // Unknown kinds are skipped, not failed: the field stays as it was.
        return true;
    }
    if (!ok)
        return false;
    m_value.swap(value);
    m_empty = false;
    return true;
}

} // namespace Data
} // namespace Varmel
