// Placeholder until the encrypting VFS lands: plain databases only.
#include "database/CodecHooks.h"

namespace Varmel {
namespace Misc {

int codecOpen(const char* filename, sqlite3** ppDb, int flags, const void* /*key*/, int nKey)
{
    if (nKey > 0)
    {
        *ppDb = nullptr;
        return SQLITE_ERROR;
    }
    return sqlite3_open_v2(filename, ppDb, flags, nullptr);
}

int codecRekey(sqlite3** /*ppDb*/, const void* /*key*/, int nKey) { return nKey > 0 ? SQLITE_ERROR : SQLITE_OK; }

bool codecIsEncrypted(sqlite3* /*db*/) { return false; }

} // namespace Misc
} // namespace Varmel
