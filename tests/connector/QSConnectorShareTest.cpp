// Access lists and share links.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"

using FerryTest::XmlAnswer;

namespace {
class QSConnectorShare : public FerryTest::ConnectorServerFixture
{
protected:
    const std::string root = std::string("/") + USER;
};
} // namespace

TEST_F(QSConnectorShare, SharedLink)
{
    // The characters # and & have a meaning of their own in addresses and forms, so the file is
    // found only if its name is escaped on the way.
    ASSERT_TRUE(server.putFile(USER, root + "/a#b&c.txt", "x"));
    auto c = loggedIn();
    std::string link;
    ASSERT_TRUE(c->getSharedLink(root + "/a#b&c.txt", link));
    EXPECT_EQ(0u, link.find(server.url() + "/s/")) << link;

    const std::string kept = link;
    // A marker text: the failed call must leave both the last error and the caller's link as they
    // were.
    c->setLastError("older");
    EXPECT_FALSE(c->getSharedLink(root + "/missing", link));
    EXPECT_EQ(kept, link);
    EXPECT_EQ("older", c->getLastError());
}

TEST_F(QSConnectorShare, AccessLists)
{
    ASSERT_TRUE(server.makeFolder(USER, root + "/Team"));
    server.withAccount(USER, [&](FerryTest::Account& a) {
        a.acls[root + "/Team"] = {{{"user", "bob"}, {"perm", "rw"}}, {{"user", "eve"}, {"perm", "r"}}};
    });
    auto c = loggedIn();
    RecordList meta, acls;
    ASSERT_TRUE(c->getACLSForPath(root + "/Team", meta, acls));
    ASSERT_EQ(2u, acls.size());
    EXPECT_EQ("bob", (*acls[0])["user"]);
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("2", (*meta[0])["total"]);

    ASSERT_TRUE(c->getACLSForPath(root, meta, acls));
    // A folder without entries is a success, and the two records from the call before are gone.
    EXPECT_TRUE(acls.empty());

    ASSERT_TRUE(c->applyACL(root + "/Team", "<acl user='bob'/>"));
    EXPECT_FALSE(c->applyACL(root + "/none", ""));
    EXPECT_EQ("", c->getLastError());
    const auto sent = requests();
    EXPECT_EQ("0", sent.back().header("Content-Length"));
    // The last request is the refused one with the empty list: no body, hence length 0 and no
    // content type.
    EXPECT_FALSE(sent.back().hasHeader("Content-Type"));
    server.withAccount(USER, [&](FerryTest::Account& a) {
        // One entry, since the refused call stored nothing. The assertion leaves only the lambda,
        // which is enough to protect the index below.
        ASSERT_EQ(1u, a.appliedAcls.size());
        EXPECT_EQ("<acl user='bob'/>", a.appliedAcls[0].second);
    });
}
