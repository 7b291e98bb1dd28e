// The boundary of a step on a thread of its own while the log fails (a full
// disk under a channel that throws): whatever the step throws stops there,
// and so does the line about it that cannot be written, so the thread that
// runs the step goes on.
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "app/GuardedCall.h"
#include "core/Exception.h"
#include "support/FailingLog.h"

using Varmel::Sync::guardedCall;

TEST(GuardedCall, WhatAStepThrowsStopsThereWhileItsLineCannotBeWritten)
{
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"Poco", [] { throw Poco::IOException("disk"); }},
        {"Varmel", [] { throw Varmel::Exception("store"); }},
        {"std", [] { throw std::runtime_error("memory"); }},
        {"other", [] { throw 42; }},
    };
    FerryTest::FailingLog failing;
    failing.fail();
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.first);
        bool returned = true;
        EXPECT_NO_THROW(returned = guardedCall(Poco::Logger::get("Sync"), "run", step.second));
        EXPECT_FALSE(returned);
    }
    EXPECT_EQ(static_cast<int>(steps.size()), failing.refused());

    bool ran = false;
    EXPECT_TRUE(guardedCall(Poco::Logger::get("Sync"), "run", [&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}
