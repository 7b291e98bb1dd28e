#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "database/wxSQLite3Exception.h"

namespace FerryTest {

// Runs `action` and gives the wxSQLite3Exception it threw; records a test
// failure (and gives code -1) when it threw nothing.
inline wxSQLite3Exception CaughtSqliteError(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const wxSQLite3Exception& e)
    {
        return e;
    }
    ADD_FAILURE() << "no wxSQLite3Exception thrown";
    return wxSQLite3Exception(-1, "");
}

} // namespace FerryTest
