/*
 * Tests, cleans and takes apart short texts: character classes, file kinds, trimming, splitting,
 * leading numbers, dotted versions and compiler type names. No state is kept between calls except
 * the regular expressions, each built once on first use. The character-class tests run through
 * allOf, the file-kind tests through searchLower, and compareVersions takes its numbers from
 * versionNumbers. Malformed numbers and versions give 0 or false.
 */
#include "core/Util.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <cxxabi.h>

#include <Poco/Ascii.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace {

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Stops at the first character that fails, so an empty text passes: isNumeric("") and isAlpha("")
// are both true.
template <class Accept>
bool allOf(const std::string& text, Accept accept)
{
    for (char c : text)
    {
        // Bytes from 0x80 up become 128 to 255 and fail isAscii, so a text holding a multi-byte
        // UTF-8 character is rejected.
        int ch = static_cast<unsigned char>(c);
        if (!Poco::Ascii::isAscii(ch) || !accept(ch))
            return false;
    }
    return true;
}

// The match may start at any position in the text. Lowering the text first lets patterns written
// in small letters find "MP3" too.
bool searchLower(const Poco::RegularExpression& re, const std::string& text)
{
    Poco::RegularExpression::Match match;
    return re.match(Poco::toLower(text), 0, match) > 0;
}

// The four numbers of a version text, each from the leading digits of its
// trimmed piece; false unless there are exactly four pieces.
bool versionNumbers(const std::string& text, unsigned long (&numbers)[4])
{
    // Empty pieces in the middle count: "1..2.3" has four pieces, and the empty one gives 0.
    Poco::StringTokenizer pieces(text, ".", Poco::StringTokenizer::TOK_TRIM);
    if (pieces.count() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
    {
        unsigned long value = 0;
        for (char c : pieces[i])
        {
            if (!Poco::Ascii::isDigit(static_cast<unsigned char>(c)))
                break;
            unsigned digit = static_cast<unsigned>(c - '0');
            // Sticks at the largest value instead of wrapping. The test comes before the
            // multiplication because the product itself could overflow; once the limit is reached,
            // further digits leave it there. "12b" gives 12 and "b12" gives 0.
            value = value > (~0UL - digit) / 10 ? ~0UL : value * 10 + digit;
        }
        numbers[i] = value;
    }
    return true;
}

} // namespace

namespace Varmel {
namespace Util {

std::string trim(const std::string& text)
{
    std::string::size_type first = 0;
    std::string::size_type last = text.size();
    while (first < last && isCSpace(text[first]))
        ++first;
    while (last > first && isCSpace(text[last - 1]))
        --last;
    // For a text of blanks only, first has reached last and the result is empty.
    return text.substr(first, last - first);
}

// Skips leading blanks and stops at the first character that is no digit: "42px" gives 42, "px"
// gives 0. Values outside the int range end at the nearest limit.
int leadingInt(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// An empty text gives no pieces at all, not one empty piece. Otherwise there is one piece more
// than there are separators: "a,,b" gives "a", "", "b".
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        // After a trailing separator start equals the text's size, which find and substr both
        // accept; the last piece is then empty.
        start = end + 1;
    }
}

bool isAlphaNumeric(const std::string& text)
{
    return allOf(text, [](int c) { return Poco::Ascii::isAlphaNumeric(c); });
}

bool isAlpha(const std::string& text)
{
    return allOf(text, [](int c) { return Poco::Ascii::isAlpha(c); });
}

bool isNumeric(const std::string& text)
{
    return allOf(text, [](int c) { return Poco::Ascii::isDigit(c); });
}

bool isAlphaSpace(const std::string& text)
{
    return allOf(text, [](int c) { return Poco::Ascii::isAlpha(c) || Poco::Ascii::isSpace(c); });
}

bool isAlphaNumericSpace(const std::string& text)
{
    return allOf(text,
                 [](int c) { return Poco::Ascii::isAlphaNumeric(c) || Poco::Ascii::isSpace(c); });
}

bool isEmailID(const std::string& text)
{
    // The pattern lists capitals only, so the text is raised to upper case before matching. The
    // part after the last dot must have two to four letters.
    static const Poco::RegularExpression re("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}$", 0, true);
    Poco::RegularExpression::Match match;
    return re.match(Poco::toUpper(text), 0, match) > 0;
}

// Needs at least 8 bytes, not characters, and at least one ASCII digit.
bool isValidPassword(const std::string& text)
{
    if (text.size() < 8)
        return false;
    for (char c : text)
        if (c >= '0' && c <= '9')
            return true;
    return false;
}

bool isAudio(const std::string& text)
{
    static const Poco::RegularExpression re("mp3|wav|wma|m4a|ogg|flac|aac|m4b", 0, true);
    return searchLower(re, text);
}

bool isPicture(const std::string& text)
{
    static const Poco::RegularExpression re("jpg|jpeg|png|cr2|nef|crw|arw|raf|pef", 0, true);
    return searchLower(re, text);
}

bool isVideo(const std::string& text)
{
    static const Poco::RegularExpression re(
        "avi|mpg|mpeg|mp4|mov|wmv|webm|ogg|mkv|m4v|vob|wmv|xvid|flv|3gp|swf|divx|m2ts|mts", 0, true);
    return searchLower(re, text);
}

bool isDoc(const std::string& text)
{
    static const Poco::RegularExpression re("doc|docx|txt|rtf|xls|xlsx|ppt|pptx|odt|pdf", 0, true);
    return searchLower(re, text);
}

bool compareVersions(const std::string& a, const std::string& b, bool older)
{
    if (a == b || a.empty() || b.empty())
        return false;
    unsigned long left[4];
    unsigned long right[4];
    if (!versionNumbers(a, left) || !versionNumbers(b, right))
        return false;
    for (int i = 0; i < 4; ++i)
    {
        if (left[i] != right[i])
            return older ? left[i] < right[i] : left[i] > right[i];
    }
    return false;
}

std::string readableTypeName(const char* compilerName)
{
    if (!compilerName)
        return std::string();
    // typeid marks some names with a leading "*".
    if (*compilerName == '*')
        ++compilerName;
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails, the
    // name is returned undecoded, without its star.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(compilerName, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(compilerName);
}

} // namespace Util
} // namespace Varmel
