#include "database/wxSQLite3Collation.h"

int wxSQLite3Collation::Compare(const std::string& text1, const std::string& text2)
{
    // std::string compares its chars as unsigned bytes, a prefix first.
    return text1.compare(text2);
}
