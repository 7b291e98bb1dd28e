/*
 * Checks that a scoped transaction keeps its changes only after a successful commit and otherwise
 * undoes them when it ends. Each test opens an in-memory database whose foreign key is checked at
 * commit, so that a commit can be made to fail. The autocommit state and the row count show what
 * really happened on the connection, beside what the transaction object says of itself.
 */
#include <gtest/gtest.h>

#include "database/wxSQLite3Transaction.h"
#include "database/SqliteTestSupport.h"

using FerryTest::CaughtSqliteError;

namespace {

class wxSQLite3TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        m_db.ExecuteUpdate("PRAGMA foreign_keys = ON;"
                           "create table P (ID integer primary key);"
                           "create table C (P integer references P(ID) deferrable initially deferred);"
                           "insert into P values (1)");
    }

    int Rows(const char* table) { return m_db.ExecuteScalar(std::string("select count(*) from ") + table); }

    wxSQLite3Database m_db;
};

} // namespace

TEST_F(wxSQLite3TransactionTest, CommitKeepsAndScopeEndRollsBack)
{
    {
        wxSQLite3Transaction transaction(&m_db);
        EXPECT_TRUE(transaction.IsActive());
        EXPECT_FALSE(m_db.GetAutoCommit());
        m_db.ExecuteUpdate("insert into C values (1)");
        transaction.Commit();
        EXPECT_FALSE(transaction.IsActive());
    }
    {
        wxSQLite3Transaction transaction(&m_db, WXSQLITE_TRANSACTION_IMMEDIATE);
        m_db.ExecuteUpdate("insert into C values (1)");
    }
    {
        wxSQLite3Transaction transaction(&m_db);
        m_db.ExecuteUpdate("insert into C values (1)");
        transaction.Rollback();
        EXPECT_FALSE(transaction.IsActive());
        // A second rollback finds nothing active and must not throw.
        transaction.Rollback();
    }
    EXPECT_TRUE(m_db.GetAutoCommit());
    // Of three inserts, only the committed one remains.
    EXPECT_EQ(Rows("C"), 1);
}

TEST_F(wxSQLite3TransactionTest, AFailedCommitRollsBackAndIsReported)
{
    wxSQLite3Transaction transaction(&m_db);
    // P holds only 1, so 99 breaks the key, but the error surfaces at Commit.
    m_db.ExecuteUpdate("insert into C values (1); insert into C values (99)");
    const wxSQLite3Exception e = CaughtSqliteError([&] { transaction.Commit(); });
    // The extended code: 19 for a constraint plus 3 * 256 for the foreign key kind.
    EXPECT_EQ(e.GetErrorCode(), 787);
    EXPECT_EQ(e.GetMessage(), "SQLITE_CONSTRAINT_FOREIGNKEY[787]: FOREIGN KEY constraint failed");
    EXPECT_FALSE(transaction.IsActive());
    EXPECT_TRUE(m_db.GetAutoCommit());
    EXPECT_EQ(Rows("C"), 0);
}

TEST_F(wxSQLite3TransactionTest, AFailedBeginHoldsNothing)
{
    m_db.Begin();
    m_db.ExecuteUpdate("insert into C values (1)");
    {
        // Nested: the begin fails, and the scope end must not roll back the outer transaction.
        wxSQLite3Transaction nested(&m_db);
        EXPECT_FALSE(nested.IsActive());
        // Must do nothing; were it to commit the outer transaction, autocommit would be on below.
        nested.Commit();
    }
    EXPECT_FALSE(m_db.GetAutoCommit());
    m_db.Commit();
    EXPECT_EQ(Rows("C"), 1);

    wxSQLite3Database closed;
    wxSQLite3Transaction none(&closed);
    EXPECT_FALSE(none.IsActive());
}

TEST_F(wxSQLite3TransactionTest, ClosingTheConnectionUnderATransactionIsSafe)
{
    // Held by pointer so that its destructor can run after the connection has closed.
    auto transaction = std::make_unique<wxSQLite3Transaction>(&m_db);
    m_db.Close();
    EXPECT_NO_THROW(transaction.reset());
}
