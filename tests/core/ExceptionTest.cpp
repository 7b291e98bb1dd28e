/*
 * Checks how Exception builds its text from message and argument, owns a copy of its cause, and
 * keeps its dynamic class when copied, cloned or rethrown.
 */
#include <memory>

#include <gtest/gtest.h>

#include "core/Exception.h"

using Varmel::Exception;
using Varmel::StdBootException;
using Varmel::Data::BadVariantRequest;

TEST(ExceptionTest, MessageArgumentJoinsOnlyWhenPresent)
{
    boost::shared_ptr<Varmel::Data::RawData> none;
    EXPECT_STREQ(Exception("m", "", none).what(), "m");
    EXPECT_STREQ(Exception("m", "a", none).what(), "m: a");
    EXPECT_EQ(BadVariantRequest().displayText(), "Bad Variant Request!");
    EXPECT_EQ(StdBootException("Cannot load RawData from file").displayText(),
              "Standard Boot Exception: Cannot load RawData from file");
}

TEST(ExceptionTest, CauseIsDeepCopiedAndKeepsItsClass)
{
    auto* outer = new Exception("outer", BadVariantRequest("inner"));
    Exception copy(*outer);
    // Destroying the source first proves that the copy holds its own cause; a shared pointer to it
    // would dangle in the checks below.
    delete outer;
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_STREQ(copy.nested()->name(), "Bad Variant Request!");
    std::unique_ptr<Exception> cloned(copy.clone());
    EXPECT_STREQ(cloned->nested()->what(), "inner");

    Exception& self = copy;
    // Self-assignment must not free the cause before copying it, or the nested exception would be
    // lost here.
    copy = self;
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_STREQ(copy.nested()->what(), "inner");
}

TEST(ExceptionTest, RethrowKeepsDynamicClass)
{
    StdBootException boot("x");
    // Rethrowing through the base reference must still raise the derived class; a plain throw of
    // the base object would slice it.
    const Exception& base = boot;
    EXPECT_THROW(base.rethrow(), StdBootException);
    EXPECT_STRNE(Exception().className(), StdBootException().className());
    EXPECT_STRNE(StdBootException().className(), BadVariantRequest().className());
}
