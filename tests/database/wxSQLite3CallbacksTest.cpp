/*
 * Checks that C++ objects registered on a wxSQLite3Database are called by SQLite with the right
 * arguments and that their answers reach the statement. The helper classes either record what they
 * are given or act on what the SQL text asks for, so a test registers an object, runs a statement
 * and then looks at the result, the object or the exception. Objects are used in place, not
 * copied, and must be alive whenever a statement may call them. Exceptions thrown inside a
 * callback must not pass through SQLite's C code; depending on the callback they become an SQL
 * error, a refusal or nothing.
 */
#include <cstring>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>

#include "database/SQLLogCallback.h"
#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using FerryTest::CaughtSqliteError;

namespace {

// Gives each test a fresh in-memory database, so rows and registrations do not carry over from one
// test to the next.
class wxSQLite3CallbacksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        // Two groups of three rows: VAL adds up to 6 in group 1 and to 15 in group 2. TXT holds
        // one NULL and a capital C, which sorts before the small letters in byte order. The row
        // ids run from 1 to 6, so the next insert gets 7, which the update hook test expects.
        m_db.ExecuteUpdate("create table T (GRP integer, VAL integer, TXT text);"
                           "insert into T values (1, 1, 'b'); insert into T values (1, 2, 'a');"
                           "insert into T values (1, 3, 'C'); insert into T values (2, 4, NULL);"
                           "insert into T values (2, 5, 'd'); insert into T values (2, 6, 'e')");
    }

    // First column of the first row. The marker for an empty result keeps "no row" apart from a
    // row with an empty text.
    std::string Text(const std::string& sql)
    {
        wxSQLite3ResultSet result = m_db.ExecuteQuery(sql);
        return result.NextRow() ? result.GetAsString(0) : "<no row>";
    }

    wxSQLite3Database m_db;
};

// Describes its arguments: "type:value" per argument, plus probes of the
// context's out-of-range answers.
class Describe : public wxSQLite3ScalarFunction
{
public:
    void Evaluate(wxSQLite3FunctionContext& ctx) override
    {
        std::string text;
        for (int i = 0; i < ctx.GetArgCount(); ++i)
        {
            // The type first: reading a blob as text changes it.
            text += std::to_string(ctx.GetArgType(i)) + ":";
            text += ctx.GetString(i, "null") + " ";
        }
        // One past the last argument, so the getters below must fall back to the default they are
        // given, and the type must read as NULL.
        const int n = ctx.GetArgCount();
        // The last two probes belong to aggregates. In a scalar function they must answer 0 and a
        // null pointer, even though 8 bytes are asked for.
        probes = std::make_tuple(ctx.GetArgType(n), ctx.IsNull(n), ctx.GetInt(n, -1), ctx.GetInt64(n, -2),
            ctx.GetDouble(n, -3.5), ctx.GetString(n, "dflt"), ctx.GetAggregateCount(), ctx.GetAggregateStruct(8));
        ctx.SetResult(text);
    }
    // Overwritten by each call, in the order of the probes in Evaluate.
    std::tuple<int, bool, int, long long, double, std::string, int, void*> probes;
};

// Sets the result named by its first argument from its second.
class Result : public wxSQLite3ScalarFunction
{
public:
    void Evaluate(wxSQLite3FunctionContext& ctx) override
    {
        // A word that matches no branch is returned as it is, which is how the tests get a plain
        // text result. Just the branches that need a second argument read it.
        const std::string kind = ctx.GetString(0);
        if (kind == "int")
            ctx.SetResult(ctx.GetInt(1));
        else if (kind == "int64")
            ctx.SetResult(ctx.GetInt64(1));
        else if (kind == "double")
            ctx.SetResult(ctx.GetDouble(1));
        else if (kind == "blob")
            ctx.SetResult(reinterpret_cast<const unsigned char*>("a\0b"), 3);
        else if (kind == "zeroblob")
            ctx.SetResultZeroBlob(ctx.GetInt(1));
        else if (kind == "null")
            ctx.SetResultNull();
        else if (kind == "arg")
            ctx.SetResultArg(1);
        else if (kind == "arg-out-of-range")
            ctx.SetResultArg(5);
        else if (kind == "error")
            ctx.SetResultError("refused: " + ctx.GetString(1));
        else if (kind == "throw-std")
            throw std::runtime_error("std failure");
        else if (kind == "throw-sqlite")
            throw wxSQLite3Exception(WXSQLITE_ERROR, "wrapper failure");
        else if (kind == "throw-other")
            throw 42;
        else
            ctx.SetResult(kind);
    }
};

// Sums a group in SQLite's per-group memory and reports "sum/count".
class SumWithCount : public wxSQLite3AggregateFunction
{
public:
    // SQLite hands out the same block for each row of a group and zeroes it at the first request,
    // so the sum can be added to without being set up. A negative value throws before the block is
    // touched.
    void Accumulate(wxSQLite3FunctionContext& ctx) override
    {
        if (ctx.GetInt(0) < 0)
            throw std::runtime_error("negative value");
        *static_cast<long long*>(ctx.GetAggregateStruct(sizeof(long long))) += ctx.GetInt64(0);
    }
    void Conclude(wxSQLite3FunctionContext& ctx) override
    {
        // A null pointer stands for a group that has no sum yet and is reported as 0.
        const auto* sum = static_cast<long long*>(ctx.GetAggregateStruct(sizeof(long long)));
        ctx.SetResult(std::to_string(sum != nullptr ? *sum : 0) + "/" + std::to_string(ctx.GetAggregateCount()));
    }
};

// Counts commits and rollbacks and lists row changes, while the two flags choose how the commit
// callback answers.
class RecordingHook : public wxSQLite3Hook
{
public:
    // True turns the commit into a rollback. The counter goes up first, so refused and throwing
    // calls are counted too.
    bool CommitCallback() override
    {
        ++commits;
        if (throwOnCommit)
            throw std::runtime_error("hook failure");
        return refuseCommit;
    }
    // Throws on each call: a test that gets through a rollback shows that the exception was
    // stopped on the way to SQLite. The count is taken before the throw.
    void RollbackCallback() override
    {
        ++rollbacks;
        throw std::runtime_error("must not reach SQLite");
    }
    void UpdateCallback(wxUpdateType type, const std::string& database, const std::string& table,
        long long rowid) override
    {
        // The type is kept as SQLite's number: 18 for an insert, 23 for an update, 9 for a delete.
        updates.push_back(std::to_string(type) + " " + database + "." + table + " " + std::to_string(rowid));
    }

    bool refuseCommit = false;
    bool throwOnCommit = false;
    int commits = 0;
    int rollbacks = 0;
    std::vector<std::string> updates;
};

class Reverse : public wxSQLite3Collation
{
public:
    // Swapping the two operands turns the byte order round.
    int Compare(const std::string& text1, const std::string& text2) override { return text2.compare(text1); }
};

// Answers differently by kind of action, so that one object covers allowing, ignoring, refusing
// and throwing.
class RecordingAuthorizer : public wxSQLite3Authorizer
{
public:
    wxAuthorizationResult CheckAction(wxAuthorizationCode type, const std::string& arg1, const std::string& arg2,
        const std::string& arg3, const std::string& arg4) override
    {
        // Recorded before the decision, so refused actions are listed as well.
        actions.push_back(AuthorizationCodeToString(type) + "|" + arg1 + "|" + arg2 + "|" + arg3 + "|" + arg4);
        // For a read, arg1 is the table and arg2 the column. Ignoring it lets the statement run,
        // but the column reads as NULL.
        if (type == wxAUTH_READ && arg2 == "SECRET")
            return wxAUTH_IGNORE;
        // Unlike an ignored read, this makes the whole statement fail while it is being prepared.
        if (type == wxAUTH_DELETE)
            return wxAUTH_DENY;
        // Tests the path where no answer is returned at all; it has to end as a refusal, never as
        // permission.
        if (type == wxAUTH_PRAGMA)
            throw std::runtime_error("no pragmas");
        return wxAUTH_OK;
    }
    std::vector<std::string> actions;
};

} // namespace

TEST_F(wxSQLite3CallbacksTest, ScalarFunctionReadsArgumentsWithDefaults)
{
    Describe describe;
    // An argument count of -1 lets SQL call the function with any number of arguments.
    ASSERT_TRUE(m_db.CreateFunction("describe", -1, describe));
    // The numbers are SQLite's type codes: 1 integer, 2 float, 3 text, 4 blob, 5 NULL. The blob
    // x'41' is the single byte of 'A', and the NULL shows the default passed to GetString.
    EXPECT_EQ(Text("select describe(7, 2.5, 'x', x'41', NULL)"), "1:7 2:2.5 3:x 4:A 5:null ");
    EXPECT_EQ(describe.probes, std::make_tuple(SQLITE_NULL, true, -1, -2LL, -3.5, std::string("dflt"), 0,
                                   static_cast<void*>(nullptr)));
    // With no arguments the loop does not run, and an empty text is still a valid result.
    EXPECT_EQ(Text("select describe()"), "");

    // A fixed argument count is enforced by SQLite.
    Describe oneArg;
    ASSERT_TRUE(m_db.CreateFunction("one", 1, oneArg));
    EXPECT_EQ(CaughtSqliteError([&] { m_db.ExecuteQuery("select one(1, 2)"); }).GetMessage(),
        "SQLITE_ERROR[1]: wrong number of arguments to function one()");
    // An argument count that SQLite does not accept is answered with false, not with an exception.
    EXPECT_FALSE(m_db.CreateFunction("bad", 1000, oneArg));
}

TEST_F(wxSQLite3CallbacksTest, ScalarFunctionResultsAndErrors)
{
    Result result;
    ASSERT_TRUE(m_db.CreateFunction("result", -1, result));
    // typeof is checked along with the value because reading the result as text would hide a wrong
    // storage type.
    EXPECT_EQ(Text("select typeof(result('int', 5)) || result('int', 5)"), "integer5");
    // Too large for 32 bits, so a result cut down to int would show.
    EXPECT_EQ(Text("select result('int64', 5000000000)"), "5000000000");
    EXPECT_EQ(Text("select typeof(result('double', 1.5)) || result('double', 1.5)"), "real1.5");
    // The zero byte in the middle survives, since the length 3 is passed along: 61 00 62.
    EXPECT_EQ(Text("select hex(result('blob'))"), "610062");
    EXPECT_EQ(Text("select length(result('zeroblob', 4)) || typeof(result('zeroblob', 4))"), "4blob");
    EXPECT_EQ(Text("select typeof(result('null'))"), "null");
    EXPECT_EQ(Text("select typeof(result('arg', 2.5)) || result('arg', 2.5)"), "real2.5");
    // Index 5 does not exist in this call, and the result is NULL instead of an error.
    EXPECT_EQ(Text("select typeof(result('arg-out-of-range'))"), "null");
    EXPECT_EQ(Text("select result('text')"), "text");

    // Whatever is thrown or set, SQLite reports its general error code 1. The code 1000 of a
    // thrown wxSQLite3Exception therefore survives only inside the message text.
    const struct
    {
        const char* kind;
        const char* message;
    } errors[] = {
        {"error", "SQLITE_ERROR[1]: refused: why"},
        {"throw-std", "SQLITE_ERROR[1]: std failure"},
        {"throw-sqlite", "SQLITE_ERROR[1]: WXSQLITE_ERROR[1000]: wrapper failure"},
        {"throw-other", "SQLITE_ERROR[1]: unknown exception in SQL function"},
    };
    for (const auto& e : errors)
    {
        // The second argument is read by the "error" kind alone; the others ignore it.
        const std::string sql = std::string("select result('") + e.kind + "', 'why')";
        // ExecuteQuery itself throws, so the function has already run for the first row before a
        // result set is returned.
        EXPECT_EQ(CaughtSqliteError([&] { m_db.ExecuteQuery(sql); }).GetMessage(), e.message) << e.kind;
    }
}

TEST_F(wxSQLite3CallbacksTest, AggregateCountsEveryRowOverTheObjectsLife)
{
    // One object serves all groups and all statements of this test, which is why its count runs on
    // while the sums start afresh.
    SumWithCount sum;
    ASSERT_TRUE(m_db.CreateFunction("sumcount", 1, sum));
    wxSQLite3ResultSet groups = m_db.ExecuteQuery("select sumcount(VAL) from T group by GRP order by GRP");
    ASSERT_TRUE(groups.NextRow());
    // 1 + 2 + 3 after three rows.
    EXPECT_EQ(groups.GetAsString(0), "6/3");
    ASSERT_TRUE(groups.NextRow());
    // The sum is new, 4 + 5 + 6 = 15, but the count has gone on from 3 to 6.
    EXPECT_EQ(groups.GetAsString(0), "15/6");
    groups.Finalize();

    // A group without rows concludes without per-group memory.
    EXPECT_EQ(Text("select sumcount(VAL) from T where GRP = 9"), "0/6");
    // The first row passes -1, which makes Accumulate throw, and the exception ends the query as
    // an SQL error.
    EXPECT_EQ(CaughtSqliteError([&] { m_db.ExecuteQuery("select sumcount(-VAL) from T"); }).GetMessage(),
        "SQLITE_ERROR[1]: negative value");
}

TEST_F(wxSQLite3CallbacksTest, CommitHookCanTurnCommitsIntoRollbacks)
{
    RecordingHook hook;
    m_db.SetCommitHook(&hook);
    m_db.SetRollbackHook(&hook);

    // Outside a transaction each statement commits by itself, so one insert means one call of the
    // hook.
    m_db.ExecuteUpdate("insert into T values (3, 7, 'f')");
    EXPECT_EQ(hook.commits, 1);

    hook.refuseCommit = true;
    wxSQLite3Exception e = CaughtSqliteError([&] { m_db.ExecuteUpdate("insert into T values (3, 8, 'g')"); });
    // 531 is the extended form of SQLITE_CONSTRAINT: 19 + 2 * 256.
    EXPECT_EQ(e.GetMessage(), "SQLITE_CONSTRAINT_COMMITHOOK[531]: constraint failed");
    EXPECT_EQ(hook.rollbacks, 1);

    hook.refuseCommit = false;
    // A hook that throws must count as a refusal; letting the commit through would ignore the
    // failure.
    hook.throwOnCommit = true;
    e = CaughtSqliteError([&] { m_db.ExecuteUpdate("insert into T values (3, 9, 'h')"); });
    EXPECT_EQ(e.GetErrorCode(), 531);

    // Null removes a hook. The insert that follows goes through and leaves both counters as they
    // were.
    m_db.SetCommitHook(nullptr);
    m_db.SetRollbackHook(nullptr);
    m_db.ExecuteUpdate("insert into T values (3, 10, 'i')");
    // Three commits were asked for, for the values 7, 8 and 9, and the last two were rolled back.
    EXPECT_EQ(hook.commits, 3);
    EXPECT_EQ(hook.rollbacks, 2);
    // The rows left are 7 and 10. Their list "7,10" is read as an integer, which stops at the
    // comma and gives 7; the count below confirms the second row.
    EXPECT_EQ(m_db.ExecuteScalar("select group_concat(VAL) from T where GRP = 3"), 7);
    EXPECT_EQ(m_db.ExecuteScalar("select count(*) from T where GRP = 3"), 2);
}

TEST_F(wxSQLite3CallbacksTest, UpdateHookSeesEveryRowChange)
{
    RecordingHook hook;
    m_db.SetUpdateHook(&hook);
    m_db.ExecuteUpdate("insert into T values (3, 7, 'f')");
    m_db.ExecuteUpdate("update T set VAL = 8 where GRP = 3");
    m_db.ExecuteUpdate("delete from T where GRP = 3");
    m_db.SetUpdateHook(nullptr);
    // Runs without a hook, so the rows it deletes must not appear in the list.
    m_db.ExecuteUpdate("delete from T");
    EXPECT_EQ(hook.updates, (std::vector<std::string>{"18 main.T 7", "23 main.T 7", "9 main.T 7"}));

    // The base class's log hook, installed by hand, traces the same changes.
    FerryTest::LogCapture log({""});
    Varmel::Misc::SQLLogCallback logHook;
    m_db.SetUpdateHook(&logHook);
    // The table was emptied above, so the row ids start at 1 again.
    m_db.ExecuteUpdate("insert into T values (4, 1, 'x')");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"SQL:INSERT row 1 in table T of database main"}));
}

TEST_F(wxSQLite3CallbacksTest, CollationsOrderTexts)
{
    Reverse reverse;
    m_db.SetCollation("REVERSE", &reverse);
    // The inner query sorts and the outer one joins the texts in that order. NULL is left out, and
    // the capital C comes last because its byte is the smallest.
    EXPECT_EQ(Text("select group_concat(TXT, '') from (select TXT from T where TXT is not null "
                   "order by TXT collate REVERSE)"),
        "edbaC");

    // The base class can be used as it is and compares byte by byte.
    wxSQLite3Collation binary;
    m_db.SetCollation("MYBINARY", &binary);
    EXPECT_EQ(Text("select group_concat(TXT, '') from (select TXT from T where TXT is not null "
                   "order by TXT collate MYBINARY)"),
        "Cabde");
    // A text that is the beginning of another sorts before it.
    EXPECT_LT(binary.Compare("ab", "abc"), 0);
    // The byte c3 must be compared as unsigned. As a signed char it would be negative and sort
    // before 'z'.
    EXPECT_GT(binary.Compare("\xc3\xa9", "z"), 0);
    EXPECT_EQ(binary.Compare(std::string("a\0b", 3), std::string("a\0b", 3)), 0);

    // Null takes the collation away, after which a statement naming it can no longer be prepared.
    m_db.SetCollation("REVERSE", nullptr);
    EXPECT_EQ(CaughtSqliteError([&] { m_db.ExecuteQuery("select TXT from T order by TXT collate REVERSE"); })
                  .GetMessage(),
        "SQLITE_ERROR_MISSING_COLLSEQ[257]: no such collation sequence: REVERSE");
}

namespace {

// Supplies a collation the first time a statement asks for it.
class CollatingDatabase : public wxSQLite3Database
{
public:
    // Called while a statement is being prepared. An exception from here does not reach the caller
    // as such: the statement fails because the collation is still missing.
    void SetNeededCollation(const std::string& name) override
    {
        requested.push_back(name);
        if (name == "REVERSE")
            SetCollation(name, &m_reverse);
        else
            throw std::runtime_error("unknown collation");
    }
    std::vector<std::string> requested;

private:
    // Held by the database object, because SQLite goes on calling the collation after this
    // callback has returned.
    Reverse m_reverse;
};

} // namespace

TEST_F(wxSQLite3CallbacksTest, CollationNeededCallbackLetsTheConnectionSupplyIt)
{
    CollatingDatabase db;
    db.Open(":memory:");
    db.ExecuteUpdate("create table T (TXT text); insert into T values ('a'); insert into T values ('b')");
    // Has to follow Open, as it is registered on the open connection.
    db.SetCollationNeededCallback();
    wxSQLite3ResultSet result = db.ExecuteQuery("select TXT from T order by TXT collate REVERSE");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetAsString(0), "b");
    result.Finalize();
    EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteQuery("select TXT from T order by TXT collate OTHER"); })
                  .GetMessage(),
        "SQLITE_ERROR_MISSING_COLLSEQ[257]: no such collation sequence: OTHER");
    // One request for each name: the first was met, and the second was recorded before the
    // callback threw.
    EXPECT_EQ(db.requested, (std::vector<std::string>{"REVERSE", "OTHER"}));

    // The plain connection registers nothing.
    m_db.SetCollationNeededCallback();
    EXPECT_EQ(CaughtSqliteError([&] { m_db.ExecuteQuery("select TXT from T order by TXT collate REVERSE"); })
                  .GetMessage(),
        "SQLITE_ERROR_MISSING_COLLSEQ[257]: no such collation sequence: REVERSE");
}

TEST_F(wxSQLite3CallbacksTest, AuthorizerAllowsIgnoresAndRefuses)
{
    // Runs before the authorizer is set, so these statements are neither vetted nor recorded.
    m_db.ExecuteUpdate("create table ACCOUNT (NAME text, SECRET text); insert into ACCOUNT values ('u', 'p')");
    RecordingAuthorizer authorizer;
    ASSERT_TRUE(m_db.SetAuthorizer(authorizer));

    wxSQLite3ResultSet result = m_db.ExecuteQuery("select NAME, SECRET from ACCOUNT");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetAsString("NAME"), "u");
    EXPECT_TRUE(result.IsNull("SECRET"));
    result.Finalize();
    // SQLite asks while it prepares the statement: once for the select and once for each column
    // read. The ignored column is asked for like the other one.
    EXPECT_EQ(authorizer.actions, (std::vector<std::string>{
                                      "SQLITE_SELECT||||",
                                      "SQLITE_READ|ACCOUNT|NAME|main|",
                                      "SQLITE_READ|ACCOUNT|SECRET|main|",
                                  }));

    wxSQLite3Exception e = CaughtSqliteError([&] { m_db.ExecuteUpdate("delete from ACCOUNT"); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_AUTH[23]: not authorized");
    // The authorizer throws here, and the caller sees the same code as for a plain refusal.
    e = CaughtSqliteError([&] { m_db.ExecuteUpdate("PRAGMA user_version = 3"); });
    EXPECT_EQ(e.GetErrorCode(), SQLITE_AUTH);
}

// A re-key may replace the engine's connection; what was registered before
// must hold after it, above all the authorizer.
TEST(wxSQLite3CallbacksReKeyTest, RegistrationsOutliveEveryReKey)
{
    FerryTest::TempDir dir;
    wxSQLite3Database db;
    db.Open(dir / "keyed.db", "old key");
    db.ExecuteUpdate("create table ACCOUNT (NAME text, SECRET text); insert into ACCOUNT values ('u', 'p');"
                     "insert into ACCOUNT values ('v', 'q'); create table CHANGES (N integer)");
    const auto text = [&db](const std::string& sql) {
        wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
        return rows.NextRow() ? rows.GetAsString(0) : "<no row>";
    };

    // Set first, so the registrations that follow and the re-keys are done with it in place.
    RecordingAuthorizer authorizer;
    ASSERT_TRUE(db.SetAuthorizer(authorizer));
    // SQL function names ignore case, so "result" takes the place of "RESULT". After a re-key the
    // later object must answer, not this one.
    Describe replaced;
    Result result;
    ASSERT_TRUE(db.CreateFunction("RESULT", -1, replaced));
    ASSERT_TRUE(db.CreateFunction("result", -1, result));
    SumWithCount sum;
    ASSERT_TRUE(db.CreateFunction("sumcount", 1, sum));
    Reverse reverse;
    db.SetCollation("REVERSE", &reverse);
    // Registered and then removed under another spelling. A re-key that brought it back would let
    // the query on GONE succeed below.
    wxSQLite3Collation removed;
    db.SetCollation("GONE", &removed);
    db.SetCollation("gone", nullptr);
    RecordingHook hook;
    db.SetCommitHook(&hook);
    db.SetUpdateHook(&hook);
    db.SetLimit(WXSQLITE_LIMIT_LENGTH, 5000);

    int round = 0;
    // Takes the file from encrypted to encrypted, then to plain, then back to encrypted, so the
    // registrations have to last through several re-keys in a row.
    for (const char* key : {"new key", "", "third key"})
    {
        SCOPED_TRACE(std::string("re-keyed to '") + key + "'");
        ++round;
        // The re-key's own statements are not vetted: this authorizer refuses pragmas.
        ASSERT_NO_THROW(db.ReKey(key));
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.IsEncrypted(), *key != 0);

        // Refused, ignored and allowed as before.
        EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteUpdate("delete from ACCOUNT"); }).GetMessage(),
            "SQLITE_AUTH[23]: not authorized");
        // SECRET reads as NULL and count skips NULLs, which gives 0. The two names give 2, and the
        // joined text is "02".
        EXPECT_EQ(text("select count(SECRET) || count(NAME) from ACCOUNT"), "02");
        EXPECT_EQ(text("select result('x')"), "x");
        // Both names are one letter long, so the sum is always 2. The count belongs to the object
        // and grows by two rows a round: 2/2, 2/4, 2/6.
        EXPECT_EQ(text("select sumcount(length(NAME)) from ACCOUNT"), "2/" + std::to_string(2 * round));
        EXPECT_EQ(text("select NAME from ACCOUNT order by NAME collate REVERSE"), "v");
        EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteQuery("select NAME from ACCOUNT order by NAME collate GONE"); })
                      .GetErrorCode(),
            SQLITE_ERROR_MISSING_COLLSEQ);
        EXPECT_EQ(db.GetLimit(WXSQLITE_LIMIT_LENGTH), 5000);

        // Read after the re-key, so that only the insert below is measured.
        const int commits = hook.commits;
        db.ExecuteUpdate("insert into CHANGES values (" + std::to_string(round) + ")");
        EXPECT_EQ(hook.commits, commits + 1);
        ASSERT_FALSE(hook.updates.empty());
        // Each round adds one row to CHANGES, so the row id equals the round.
        EXPECT_EQ(hook.updates.back(), "18 main.CHANGES " + std::to_string(round));
    }
}

TEST(wxSQLite3CallbacksNoConnectionTest, RegistrationNeedsAnOpenConnection)
{
    wxSQLite3Database db;
    Describe scalar;
    SumWithCount aggregate;
    RecordingHook hook;
    RecordingAuthorizer authorizer;
    wxSQLite3Collation collation;
    // Each registration has to report the closed connection by throwing, even one that only
    // removes a hook.
    const std::function<void()> operations[] = {
        [&] { db.CreateFunction("f", 1, scalar); },
        [&] { db.CreateFunction("f", 1, aggregate); },
        [&] { db.SetAuthorizer(authorizer); },
        [&] { db.SetCommitHook(&hook); },
        [&] { db.SetRollbackHook(nullptr); },
        [&] { db.SetUpdateHook(&hook); },
        [&] { db.SetCollation("C", &collation); },
        [&] { db.SetCollationNeededCallback(); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(CaughtSqliteError(operation).GetMessage(), "WXSQLITE_ERROR[1000]: No Database opened");
    // Needs no connection, since the base class does nothing here; it must simply not throw.
    db.SetNeededCollation("C");
}

TEST(wxSQLite3AuthorizerTest, CodeNames)
{
    using A = wxSQLite3Authorizer;
    EXPECT_EQ(A::AuthorizationCodeToString(A::wxAUTH_COPY), "SQLITE_COPY");
    EXPECT_EQ(A::AuthorizationCodeToString(A::wxAUTH_INSERT), "SQLITE_INSERT");
    EXPECT_EQ(A::AuthorizationCodeToString(A::wxAUTH_FUNCTION), "SQLITE_FUNCTION");
    // FUNCTION is 31, so 32 lies just past the last code tested by name. Together with -1 it
    // checks that the lookup is bounded at both ends.
    EXPECT_EQ(A::AuthorizationCodeToString(static_cast<A::wxAuthorizationCode>(32)), "Unknown");
    EXPECT_EQ(A::AuthorizationCodeToString(static_cast<A::wxAuthorizationCode>(-1)), "Unknown");
}
