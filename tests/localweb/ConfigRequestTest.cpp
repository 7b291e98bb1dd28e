// "/excon": the companion decrypts the answer with the key it derives from
// the client identifier, the product word and its seed (AES-128-CBC, key by
// MD5 from the pass phrase and the salt, one round, fixed IV).
#include <gtest/gtest.h>
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include "localweb/LocalWebFixture.h"

using namespace FerryTest;

namespace {

const std::string CLIENT_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Derives the key as the companion does and decrypts the Base64 body. Throws a Poco::Exception
// when the pass phrase or salt does not fit, which the tests use to tell keys apart.
std::string companionDecrypt(const std::string& base64, const std::string& passphrase,
                             const std::string& salt = "pebkomra")
{
    // Deriving from a pass phrase also produces an IV. setIV replaces it with the fixed one, and
    // has to do so before the cipher is created from the key.
    Poco::Crypto::CipherKey key("aes-128-cbc", passphrase, salt, 1, "md5");
    key.setIV({0x51, 0x75, 0x65, 0x6c, 0x6c, 0x73, 0x74, 0x6f, 0x72, 0x49, 0x6e, 0x74, 0x65, 0x72, 0x4f, 0x70});
    Poco::Crypto::Cipher::Ptr cipher(Poco::Crypto::CipherFactory::defaultFactory().createCipher(key));
    return cipher->decryptString(base64, Poco::Crypto::Cipher::ENC_BASE64);
}

class ConfigRequest : public LocalWebFixture
{
protected:
    // The document with every value at its default but the names given.
    static std::string document(const std::string& profile, const std::string& team, const std::string& language,
                                const std::string& extra)
    {
        // The arguments are pasted in as they are, so callers must pass text that is already
        // escaped. Comparing with the whole string also pins the order of the elements and the
        // defaults.
        return "<commands><data><profile>" + profile +
               "</profile><teamfolderdisplayname>" + team +
               "</teamfolderdisplayname><teamfolderusername></teamfolderusername>"
               "<networkfolderdisplayname>Network Folders</networkfolderdisplayname>"
               "<defaultlockstatus>1</defaultlockstatus><defaultreadlockstatus>0</defaultreadlockstatus>"
               "<ssllevel>CLIENT_USE</ssllevel><sslverify>VERIFY_STRICT</sslverify><language>" +
               language + "</language><apilevel>2</apilevel><extra>" + extra +
               "</extra><disableofficehelper>0</disableofficehelper></data></commands>";
    }
};

} // namespace

TEST_F(ConfigRequest, CompanionReadsTheDocument)
{
    controller.profileName = "ann";
    // The cookies hold "&", "<" and ">", which would break the document if they were not escaped
    // in the extra element.
    controller.packedCookies = "sid=1&x=<2>";
    const Answer answer = get("/excon?seed=s33d");
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ("text/plain", answer.contentType());
    // The pass phrase is the client identifier, the word and the seed, joined in this order
    // without separators.
    EXPECT_EQ(document("ann", "Team Folders", "english", "sid=1&amp;x=&lt;2&gt;"),
              companionDecrypt(answer.body, CLIENT_ID + "ferrylink" + "s33d"));

    // An empty seed is a seed; no seed is refused.
    EXPECT_NO_THROW(companionDecrypt(get("/excon?seed=").body, CLIENT_ID + "ferrylink"));
    // The status is 403 although the text of the body begins with 404; both are part of the
    // expected answer.
    const Answer noSeed = get("/excon");
    EXPECT_EQ(403, noSeed.status);
    EXPECT_EQ("404 Sorry, Forbidden", noSeed.body);
}

TEST_F(ConfigRequest, TheProfileNameIsEscapedLikeEveryOtherName)
{
    controller.profileName = "ann&co<x>";
    const std::string plain = companionDecrypt(get("/excon?seed=p").body, CLIENT_ID + "ferrylink" + "p");
    EXPECT_NE(std::string::npos, plain.find("<profile>ann&amp;co&lt;x&gt;</profile>")) << plain;
}

TEST_F(ConfigRequest, SeedChangesTheCipherText)
{
    const std::string first = get("/excon?seed=a").body;
    // Salt and IV are fixed and nothing random goes in, so one seed gives the same body each time.
    EXPECT_EQ(first, get("/excon?seed=a").body);
    EXPECT_NE(first, get("/excon?seed=b").body);
    // Decrypting with the key of another seed leaves padding that does not check out, and the
    // cipher throws.
    EXPECT_THROW(companionDecrypt(first, CLIENT_ID + "ferrylink" + "b"), Poco::Exception);
}

TEST_F(ConfigRequest, ValuesFromTheClientConfiguration)
{
    controller.teamFolderName = "R&D";
    controller.clientConfig["language"] = Varmel::Data::VariantField(std::string("en&gb"));
    controller.clientConfig["ssllevel"] = Varmel::Data::VariantField(std::string("TLSV1_2_CLIENT_USE"));
    controller.clientConfig["sslverify"] = Varmel::Data::VariantField(std::string("VERIFY_NONE"));
    // Both flags are set against their defaults: this one turns defaultlockstatus from 1 to 0, the
    // next turns disableofficehelper from 0 to 1.
    controller.clientConfig["officehelperlockonedit"] = Varmel::Data::VariantField(false);
    controller.clientConfig["officehelperdisabled"] = Varmel::Data::VariantField(true);
    // "ferrylink1" is the word followed by the seed 1.
    const std::string plain = companionDecrypt(get("/excon?seed=1").body, CLIENT_ID + "ferrylink1");
    // The folder name is escaped, unlike the language below, which comes from the client
    // configuration.
    EXPECT_NE(std::string::npos, plain.find("<teamfolderdisplayname>R&amp;D</teamfolderdisplayname>"));
    // Words of the configuration go out as they are.
    EXPECT_NE(std::string::npos, plain.find("<language>en&gb</language>"));
    EXPECT_NE(std::string::npos, plain.find("<ssllevel>TLSV1_2_CLIENT_USE</ssllevel><sslverify>VERIFY_NONE</sslverify>"));
    EXPECT_NE(std::string::npos, plain.find("<defaultlockstatus>0</defaultlockstatus>"));
    EXPECT_NE(std::string::npos, plain.find("<disableofficehelper>1</disableofficehelper>"));
    // No profile name was set, and the element is still written, empty.
    EXPECT_NE(std::string::npos, plain.find("<profile></profile>"));
}

TEST_F(ConfigRequest, NamesFromTheServerCannotAddElements)
{
    // The account and folder names come from the server; markup in them must
    // stay text in the companion's document.
    controller.profileName = "ann</profile><extra>x</extra><profile>";
    controller.teamFolderAccount = "t&<eam>";
    // Quotes and apostrophes are escaped too, not just the characters that open tags or entities.
    controller.networkFolderName = "N\"et'&";
    const std::string plain = companionDecrypt(get("/excon?seed=1").body, CLIENT_ID + "ferrylink1");
    EXPECT_NE(std::string::npos,
              plain.find("<profile>ann&lt;/profile&gt;&lt;extra&gt;x&lt;/extra&gt;&lt;profile&gt;</profile>"))
        << plain;
    EXPECT_NE(std::string::npos, plain.find("<teamfolderusername>t&amp;&lt;eam&gt;</teamfolderusername>")) << plain;
    EXPECT_NE(std::string::npos,
              plain.find("<networkfolderdisplayname>N&quot;et&apos;&amp;</networkfolderdisplayname>"))
        << plain;
    // No cookies are set here, so the document's own extra element is empty and this text could
    // only come from the profile name.
    EXPECT_EQ(std::string::npos, plain.find("<extra>x</extra>"));
}

TEST_F(ConfigRequest, CipherMaterialIsConfigurable)
{
    // Replaces the word within the pass phrase; the next line replaces the salt. The document
    // itself stays at its defaults.
    controller.clientConfig["interopword"] = Varmel::Data::VariantField(std::string("otherword"));
    controller.clientConfig["interopsalt"] = Varmel::Data::VariantField(std::string("saltsalt"));
    const std::string body = get("/excon?seed=x").body;
    // "otherwordx" is the configured word followed by the seed x. Decryption succeeds only if both
    // the new word and the new salt were used.
    EXPECT_EQ(document("", "Team Folders", "english", ""),
              companionDecrypt(body, CLIENT_ID + "otherwordx", "saltsalt"));
}

TEST_F(ConfigRequest, FailureIsAnErrorNotAnEmptySuccess)
{
    // A configuration value of the wrong kind, and cipher material that
    // cannot be used: the answer is a server error with nothing in it.
    controller.clientConfig["ssllevel"] = Varmel::Data::VariantField(true);
    Answer answer = get("/excon?seed=x");
    EXPECT_EQ(500, answer.status);
    EXPECT_EQ("", answer.body);

    // Clears the boolean ssllevel first, so that the second failure can only come from the IV.
    controller.clientConfig = Varmel::Data::VariantRow();
    controller.clientConfig["interopiv"] = Varmel::Data::VariantField(std::string("not hex"));
    answer = get("/excon?seed=x");
    EXPECT_EQ(500, answer.status);
    EXPECT_EQ("", answer.body);
}
