/*
 * Makes P-256 keys and X.509 certificates in memory with OpenSSL and writes them as PEM files. The
 * constructor makes the CA first, because the server certificate needs the CA's name, key
 * identifier and private key. That private key is not written to disk and is gone when the
 * constructor returns. The client certificate comes from the same builder without an issuer, so it
 * signs itself and carries the CA extensions.
 */
#include "server/TestCertificates.h"
#include <Poco/File.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace FerryTest {

namespace {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation failed");
    return key;
}

// X509_add_ext stores a copy, so ext is freed here in either case, and before check() can throw
// past it.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, "bad extension");
    bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    check(added, "cannot add extension");
}

// Signs a certificate for key; a null issuer makes it self-signed (the CA).
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                            const std::string& altNames = std::string())
{
    Certificate cert(X509_new(), X509_free);
    check(cert != nullptr, "no memory");
    // X.509 counts versions from zero: 2 means version 3, the first that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial below 2^63, so it fits eight bytes as a positive DER
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // The start lies an hour back, so a peer whose clock is slightly behind still accepts the
    // certificate; it ends 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ferry Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so both name entries must be in
    // place by now.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code which certificates to read. "hash" is computed from the
    // subject's public key, which must be set already, and "keyid" is taken from the issuer's own
    // key identifier.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!issuer)
    {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames.c_str());
    }
    // The signature covers every field above, so it comes last. X509_sign returns the signature's
    // length, hence the test for more than zero.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

void writeCertificate(const std::string& path, X509* cert)
{
    Bio bio(BIO_new_file(path.c_str(), "w"), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "cannot write certificate");
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    Bio bio(BIO_new_file(path.c_str(), "w"), BIO_free);
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write key");
}
} // namespace

TestCertificates::TestCertificates(const std::string& folder, const std::string& hostName)
    : m_caFile(folder + "/clientca.pem"), m_certificateFile(folder + "/server.pem"), m_keyFile(folder + "/server.key")
{
    // BIO_new_file creates no folders, so this must come before the writes.
    Poco::File(folder).createDirectories();
    Key caKey = newKey();
    Certificate ca = makeCertificate(caKey.get(), "Ferry Test CA", nullptr, nullptr);
    Key serverKey = newKey();
    Certificate server =
        hostName.empty()
            ? makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(),
                              "DNS:127.0.0.1,DNS:localhost,IP:127.0.0.1")
            : makeCertificate(serverKey.get(), hostName.c_str(), ca.get(), caKey.get(), "DNS:" + hostName);
    writeCertificate(m_caFile, ca.get());
    writeCertificate(m_certificateFile, server.get());
    writeKey(m_keyFile, serverKey.get());
}

void TestCertificates::writeClientCertificate(const std::string& path, const std::string& keyPassphrase)
{
    Key key = newKey();
    Certificate cert = makeCertificate(key.get(), "Ferry Test Client", nullptr, nullptr);
    // The same open file takes the certificate and then the key; opening it again with "w" would
    // wipe the first part.
    Bio bio(BIO_new_file(path.c_str(), "w"), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), cert.get()) == 1, "cannot write certificate");
    if (keyPassphrase.empty())
        return;
    // OpenSSL takes the pass phrase through a pointer that is not const, so it gets a local copy.
    std::string phrase = keyPassphrase;
    check(PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(),
                                   reinterpret_cast<unsigned char*>(&phrase[0]), static_cast<int>(phrase.size()),
                                   nullptr, nullptr) == 1,
          "cannot write key");
}

} // namespace FerryTest
