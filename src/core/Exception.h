/*
 * Provides an exception base and a macro that generates subclasses of it. Code that catches the
 * base by reference can keep the object with clone() and throw it again with rethrow(); both
 * preserve the concrete class only because the macro overrides them in each subclass. A subclass
 * written by hand has to do the same.
 */
#pragma once
#include <exception>
#include <string>
#include <boost/shared_ptr.hpp>

namespace Varmel {
namespace Data { class RawData; }

// Root of the runtime's own exceptions: a message, an optional owned cause
// (kept with its own class through clone()) and an optional shared byte buffer.
class Exception : public std::exception
{
public:
    Exception();
    explicit Exception(const std::string& msg);
    Exception(const std::string& msg, const boost::shared_ptr<Data::RawData>& data);
    Exception(const std::string& msg, const std::string& arg, const boost::shared_ptr<Data::RawData>& data);
    Exception(const std::string& msg, const Exception& nested);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() noexcept override;

    // Gives the message alone, without name or cause. The pointer belongs to this object and must
    // not outlive it or an assignment to it.
    const char* what() const noexcept override;
    virtual const char* name() const noexcept;
    virtual const char* className() const noexcept;
    // Returns a new heap object that the caller must delete. A subclass without an override would
    // be copied as its base and lose its type.
    virtual Exception* clone() const;
    virtual void rethrow() const;

    std::string displayText() const;
    const std::string& message() const { return m_message; }
    // Null when there is no cause. The object returned stays owned by this exception, so clone it
    // to keep it longer.
    const Exception* nested() const { return m_nested; }
    // May be an empty pointer. Copies of the exception refer to the same buffer, so a change made
    // through one shows in the others.
    const boost::shared_ptr<Data::RawData>& data() const { return m_data; }

protected:
    static const char* typeName(const std::type_info& info) noexcept;

private:
    std::string m_message;
    // Owned, and always a separate clone: two exceptions never hold the same cause, so each
    // destructor can delete its own.
    Exception* m_nested = nullptr;
    boost::shared_ptr<Data::RawData> m_data;
};

// Gives CLS the same set of constructors as the base, plus its own className(), clone() and
// rethrow(). name() is declared but not defined, so every use needs a CLS::name() in one source
// file. Base names are written from the global scope, which lets the macro work in nested
// namespaces.
#define VARMEL_DECLARE_EXCEPTION(CLS)                                                        \
    class CLS : public ::Varmel::Exception                                                   \
    {                                                                                        \
    public:                                                                                  \
        CLS() = default;                                                                     \
        explicit CLS(const std::string& msg) : ::Varmel::Exception(msg) {}                   \
        CLS(const std::string& msg, const boost::shared_ptr<::Varmel::Data::RawData>& data)  \
            : ::Varmel::Exception(msg, data) {}                                              \
        CLS(const std::string& msg, const std::string& arg,                                  \
            const boost::shared_ptr<::Varmel::Data::RawData>& data)                          \
            : ::Varmel::Exception(msg, arg, data) {}                                         \
        CLS(const std::string& msg, const ::Varmel::Exception& nested)                       \
            : ::Varmel::Exception(msg, nested) {}                                            \
        CLS(const CLS& other) = default;                                                     \
        CLS& operator=(const CLS& other) = default;                                          \
        ~CLS() noexcept override = default;                                                  \
        const char* name() const noexcept override;                                          \
        const char* className() const noexcept override { return typeName(typeid(*this)); } \
        ::Varmel::Exception* clone() const override { return new CLS(*this); }               \
        void rethrow() const override { throw CLS(*this); }                                  \
    };

// The macro already ends in a semicolon, so none follows here.
VARMEL_DECLARE_EXCEPTION(StdBootException)

namespace Data {
// Expanded inside Data, so the class is Varmel::Data::BadVariantRequest and its name() must be
// defined in that namespace.
VARMEL_DECLARE_EXCEPTION(BadVariantRequest)
}

} // namespace Varmel
