// Metadata sets against the server's state: lists, attach, detach and save
// with their verdicts, error texts, elapsed-time lines and failure texts.
#include <functional>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::LogCapture;
using FerryTest::XmlAnswer;
using Quellstor::QSConnector;

namespace {

// The fixture puts one small file on the test server and gives the account two metadata sets,
// neither attached yet. Its tests send the connector's metadata calls and compare four things: the
// returned flag, the error text, the captured log and the values the server holds afterwards. Some
// requests get the server's own answer, others a prepared answer or a dropped connection. The flag
// alone does not tell success: attach and detach return true for a refusal too, which then shows
// in the error text.
class QSConnectorMetadata : public FerryTest::ConnectorServerFixture
{
protected:
    QSConnectorMetadata()
    {
        // path is declared further down, yet it is usable here because member initializers run
        // before the constructor body.
        server.putFile(USER, path, "x");
        server.withAccount(USER, [](FerryTest::Account& a) {
            // The braces hold id, title and attribute names. Set "s1" has two attributes, so the
            // successful save below passes a count of 2.
            a.extras.metadataSets = {{"s1", "Invoice", {"colour", "size"}}, {"s2", "Contract", {"party"}}};
        });
    }

    // Copies the values out inside the callback, so the caller works on its own map. The lookup
    // uses operator[], which inserts: asking for a set that is not attached would leave an empty
    // entry behind. The tests call this while "s1" is attached.
    std::map<std::string, std::string> values(const std::string& set)
    {
        std::map<std::string, std::string> out;
        server.withAccount(USER, [&](FerryTest::Account& a) { out = a.extras.attachedSets[path][set]; });
        return out;
    }

    // The searched text stops before the measured time, which differs from run to run. The
    // function name and the bracketed path keep the counts of different calls apart.
    int elapsedLines(const LogCapture& log, const std::string& function)
    {
        return log.count(function + " : [" + path + "] :  Elapsed time = ");
    }

    const std::string path = std::string("/") + USER + "/Docs/a b.txt";
};

} // namespace

// The steps build on each other: the attached set left by one call is what the next one meets, so
// their order matters.
TEST_F(QSConnectorMetadata, AttachSaveDetach)
{
    auto c = loggedIn();
    RecordList meta, sets;
    std::string err;
    // This capture lives to the end of the test and is not cleared, so the counts below add up
    // over repeated calls.
    LogCapture log({"root"});

    ASSERT_TRUE(c->getAvailableMetadataSets(path, meta, sets, err));
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("2", (*meta.at(0))["total"]);
    EXPECT_EQ(1, elapsedLines(log, "getAvailableMetadataSets"));

    ASSERT_TRUE(c->addMetaDatasetToFileObject(path, "s1", err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, log.count(" : Metadataset added successfully to : " + path));
    EXPECT_EQ(1, elapsedLines(log, "addMetaDatasetToFileObject"));
    // Attaching "s1" takes it out of the available list, 2 - 1 = 1, which leaves "s2". The search
    // list still returns both.
    ASSERT_TRUE(c->getAvailableMetadataSets(path, meta, sets, err));
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("s2", (*sets[0])["setid"]);
    ASSERT_TRUE(c->getMetadatasetsForSearch(path, meta, sets, err));
    EXPECT_EQ(2u, sets.size());

    // A refusal: attach and detach still report a completed request.
    ASSERT_TRUE(c->addMetaDatasetToFileObject(path, "s1", err));
    // The refusal reaches the caller through err, while the call itself returned true.
    EXPECT_EQ("Metadata set already attached", err);
    // Two lines: one from the first attach and one from the refused repeat.
    EXPECT_EQ(2, elapsedLines(log, "addMetaDatasetToFileObject"));

    // err still holds the refusal. Emptying it lets the next check speak for the save alone.
    err.clear();
    ASSERT_TRUE(c->saveMetaDataAttributeValues(path, "s1", 2, {{"size", "10"}, {"colour", "red"}}, err));
    EXPECT_EQ("", err);
    // The pairs went in as size, colour. std::map sorts by key, so the order of sending does not
    // affect the comparison.
    EXPECT_EQ((std::map<std::string, std::string>{{"colour", "red"}, {"size", "10"}}), values("s1"));
    EXPECT_EQ(1, log.count(" : Metadataset attribute values saved successfully for : " + path));
    // Save reports a refusal in its result as well.
    EXPECT_FALSE(c->saveMetaDataAttributeValues(path, "s1", 3, {{"colour", "blue"}}, err));
    EXPECT_EQ("Attribute count does not match", err);
    // The count of 3 did not fit the single value sent, and the refused save left the stored "red"
    // in place of "blue".
    EXPECT_EQ("red", values("s1")["colour"]);

    ASSERT_TRUE(c->getAssociatedMetadataSets(path, meta, sets, err));
    ASSERT_EQ(1u, sets.size());
    // Attribute values come back in the set's own record, under the attribute name with "attr_" in
    // front.
    EXPECT_EQ("red", (*sets[0])["attr_colour"]);
    EXPECT_EQ("1", (*meta[0])["total"]);

    err.clear();
    ASSERT_TRUE(c->removeMetaDatasetFromFileObject(path, "s1", err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, log.count(" : Metadataset removed successfully from : " + path));
    ASSERT_TRUE(c->removeMetaDatasetFromFileObject(path, "s1", err));
    EXPECT_EQ("Metadata set not attached", err);
}

// A verdict is read from an answer with exactly one "command" record. With two records or none the
// calls return true and leave err as it was.
TEST_F(QSConnectorMetadata, UnclearCommandAnswersCompleteWithoutVerdict)
{
    auto c = loggedIn();
    // Both records say "0" and "no", so a call that read just the first one would report a refusal
    // and fail the checks below.
    const std::string two = XmlAnswer("c")
                                .record("command", {{"result", "0"}, {"message", "no"}})
                                .record("command", {{"result", "0"}, {"message", "no"}})
                                .str();
    const std::string refusalWithoutMessage = XmlAnswer("c").record("command", {{"result", "5"}}).str();
    // A marker text: if it is still there after the three calls, none of them wrote to err.
    std::string err = "before";
    answerOnce("/core/addsettofileobject", two);
    EXPECT_TRUE(c->addMetaDatasetToFileObject(path, "s1", err));
    answerOnce("/core/saveattributevalues", two);
    EXPECT_TRUE(c->saveMetaDataAttributeValues(path, "s1", 0, {}, err));
    answerOnce("/core/removesetfromfileobject", XmlAnswer("c").str());
    EXPECT_TRUE(c->removeMetaDatasetFromFileObject(path, "s1", err));
    EXPECT_EQ("before", err);
    // One record is a verdict. Its result "5" counts as a refusal, and the missing message
    // replaces "before" with an empty text.
    answerOnce("/core/saveattributevalues", refusalWithoutMessage);
    EXPECT_FALSE(c->saveMetaDataAttributeValues(path, "s1", 0, {}, err));
    EXPECT_EQ("", err);
}

TEST_F(QSConnectorMetadata, FailureTextsAndElapsedLines)
{
    auto c = loggedIn();
    RecordList meta, sets;
    std::string err;
    struct Case
    {
        std::string function;
        std::string endpoint;
        // The closures capture c by reference, so they call whichever connector c holds at that
        // moment. The swap in the loop relies on this.
        std::function<bool()> call;
        std::string failure;
    };
    const std::string p = path;
    // The failure texts are compared exactly and differ in form: some end in a space after the
    // path, the attach text ends with the path itself, and the save text has no path. The
    // transport error follows directly, so a failed attach ends in "a b.txtNo message received".
    const Case cases[] = {
        {"getAvailableMetadataSets", "/core/getavailablemetadatasets",
         [&] { return c->getAvailableMetadataSets(p, meta, sets, err); }, "Failed getAvailableMetadataSets for: " + p + " "},
        {"getAssociatedMetadataSets", "/core/getmetadatavalues",
         [&] { return c->getAssociatedMetadataSets(p, meta, sets, err); }, "Failed getAssociatedMetadataSets: " + p + " "},
        {"getMetadatasetsForSearch", "/core/getmetadatasetsforsearch",
         [&] { return c->getMetadatasetsForSearch(p, meta, sets, err); }, "Failed getMetadatasetsForSearch for: " + p + " "},
        {"addMetaDatasetToFileObject", "/core/addsettofileobject",
         [&] { return c->addMetaDatasetToFileObject(p, "s1", err); }, "Failed addMetaDatasetToFileObject for: " + p},
        {"removeMetaDatasetFromFileObject", "/core/removesetfromfileobject",
         [&] { return c->removeMetaDatasetFromFileObject(p, "s1", err); },
         "Failed removeMetaDatasetFromFileObject for : " + p + " "},
        {"saveMetaDataAttributeValues", "/core/saveattributevalues",
         [&] { return c->saveMetaDataAttributeValues(p, "s1", 0, {}, err); }, "Failed saveMetaDataAttributeValues: "},
    };
    for (const Case& k : cases)
    {
        // A new capture for each row starts the counts at zero.
        LogCapture log({"root"});
        // The connection is dropped without an answer, which Poco reports as "No message
        // received".
        server.addFault(FerryTest::Fault::drop(k.endpoint));
        EXPECT_FALSE(k.call()) << k.function;
        EXPECT_EQ(k.failure + "No message received", err) << k.function;
        EXPECT_EQ(1, log.count(k.function + "No message received")) << k.function;
        EXPECT_EQ(1, elapsedLines(log, k.function)) << k.function;

        // Without a login: its own text, and no elapsed-time line.
        log.clear();
        auto out = makeConnector();
        // c now holds a connector without a login, and k.call() uses it. The swap at the end of
        // the loop body brings the logged-in one back for the next row.
        c.swap(out);
        EXPECT_FALSE(k.call());
        EXPECT_EQ(0, elapsedLines(log, k.function)) << k.function;
        // A position of 0 means that err begins with this text. What follows depends on the call.
        EXPECT_EQ(0u, err.find("Failed: No Authentication to ")) << err;
        c.swap(out);
    }
}
