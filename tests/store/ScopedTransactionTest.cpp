// A transaction that was not committed is rolled back when it goes, and its
// destructor lets nothing out: not a rollback that fails, nor a log line
// about it that cannot be written (a full disk).
#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "store/ScopedTransaction.h"
#include "support/FailingLog.h"
#include "support/TempDir.h"

using Varmel::Sync::ScopedTransaction;

TEST(ScopedTransaction, AnUncommittedTransactionRollsBackWhateverTheLogDoes)
{
    const struct
    {
        const char* name;
        bool rollbackFails;
    } rows[] = {
        {"the rollback works", false},
        {"the rollback fails", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FerryTest::TempDir dir;
        const std::string file = dir / "t.db";
        wxSQLite3Database db;
        db.Open(file);
        db.ExecuteUpdate("create table t (a integer);");
        {
            FerryTest::FailingLog log;
            log.fail();
            ScopedTransaction transaction(db);
            db.ExecuteUpdate("insert into t values (1);");
            // A connection closed under the transaction: the engine drops
            // the transaction, and the rollback finds no database.
            if (row.rollbackFails)
                db.Close();
        }
        if (!db.IsOpen())
            db.Open(file);
        EXPECT_EQ(0, db.ExecuteScalar("select count(*) from t;"));
        EXPECT_TRUE(db.GetAutoCommit());
    }
}
