#pragma once
#include "core/RecordList.h"

namespace FerryTest {

// A settings record whose first map holds the given values.
inline RecordList settingsWith(const Record& values)
{
    RecordList list;
    list.push_back(RecordPtr(new Record(values)));
    return list;
}

} // namespace FerryTest
