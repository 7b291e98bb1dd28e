/*
 * Stateless helpers that share no data: number rounding, text filters, request encoding, file
 * system probes and a heap trim. A probe of a missing path answers with false or an empty list
 * instead of throwing.
 */
#include "worker/WorkerHelpers.h"

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/stat.h>
#endif
#include <Poco/DirectoryIterator.h>
#include <Poco/URI.h>
#include "core/VarmelDefs.h"

int myround(double x)
{
    // The cast cuts towards zero, so the half is taken off first: -2.5 becomes -3.0 and gives -3.
    if (x < 0)
        return static_cast<int>(x - 0.5);
    if (x <= 1)
        return 1;
    return static_cast<int>(x + 0.5);
}

bool containsNetworkException(std::string className)
{
    for (const char* name :
         {"NetException", "HostNotFoundException", "NoAddressFoundException", "InterfaceNotFoundException"})
        if (className.find(name) != std::string::npos)
            return true;
    return false;
}

namespace Varmel {
namespace Sync {

std::string getValidFriendlyName(const std::string& name)
{
    std::string out;
    // Works byte by byte, so in UTF-8 "Büro 2" gives "Bro2", and a name without such characters
    // gives an empty string.
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    return out;
}

bool shouldUseRename(const std::string&, const std::string&)
{
    return false;
}

std::vector<std::string> listedNames(const std::string& folder)
{
    std::vector<std::string> names;
    try
    {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            names.push_back(it.name());
    }
    catch (...)
    {
    }
    return names;
}

std::string encodeSyncValue(const std::string& value)
{
    std::string out;
    Poco::URI::encode(value, Defs::HTTP::URL_SPECIAL_CHARS, out);
    return out;
}

bool kindStandsAt(const std::string& path, int type)
{
    // lstat describes a link itself, not its target, so a link to a folder fails both tests below.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return type == 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

bool thumbnailCache(const std::string& name)
{
    return name.find("Thumbs.db") != std::string::npos || name.find("thumbs.db") != std::string::npos;
}

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace Sync
} // namespace Varmel
