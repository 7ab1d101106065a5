/*
 * Checks how CertificateBundle reads PKCS#12 and PEM input into certificates and private keys, and
 * how it writes PKCS#12 back. Every test takes its material from the shared TestPki. Certificates
 * are compared by their common names, in order. Keys are compared by JWK thumbprint, with
 * KeyThumbprint giving the expected value from a fixture's native key. Written files are checked
 * in two ways: in process, with OpenSSL's PKCS12 functions, and through the openssl command-line
 * tool, which the test skips when the tool cannot be started.
 */
#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/TrustedRoots.h"
#include "platform/crypto/X509Certificate.h"
#include "support/ChainIsolation.h"
#include "support/OpenSslTool.h"
#include "support/TestPki.h"
#include "support/X509Names.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <QTemporaryDir>

using namespace testsupport;

namespace {

// A private key from a bundle and the fixture's key match when both give the same JWK thumbprint,
// so a key's identity is checked without comparing key bytes.
QString KeyThumbprint(const TestIdentity& identity) {
    return PublicKey::FromNative(identity.key.get())->JwkThumbprint();
}

class CertificateBundleTest : public testing::Test {
  protected:
    // Constructed before and destroyed after each test, so whatever it sets up spans the whole
    // test body.
    testsupport::ChainIsolation mChains;

    const TestPki& pki = TestPki::Get();
    // The order Certificates() must give for the RSA PKCS#12 fixtures: the leaf, then its issuers
    // up to the root.
    const QStringList kLeafFirst = {QStringLiteral("rsa.dravon.example"),
                                    QStringLiteral("Dravon Test Intermediate CA"),
                                    QStringLiteral("Dravon Test Root CA")};
};

TEST_F(CertificateBundleTest, Pkcs12OpensWithItsPasswordOnly) {
    const auto container = CertificateBundle::FromPFX(pki.pfxWithPassword, pki.password);
    ASSERT_TRUE(container);
    EXPECT_EQ(CommonNames(container->Certificates()), kLeafFirst);
    ASSERT_EQ(container->PrivateKeys().size(), 1u);
    EXPECT_EQ(container->PrivateKeys()[0]->JwkThumbprint(), KeyThumbprint(pki.rsaLeaf));
    // The certificates of one file find their issuers among each other.
    EXPECT_EQ(container->Certificates()[0]->Chain().size(), 3u);

    // FromPFX returns a falsy result, not an exception, for a wrong password; a null QString does
    // not open a file sealed with a password.
    EXPECT_FALSE(CertificateBundle::FromPFX(pki.pfxWithPassword, QString()));
    EXPECT_FALSE(CertificateBundle::FromPFX(pki.pfxWithPassword, QStringLiteral("wrong")));
}

TEST_F(CertificateBundleTest, EmptyAndAbsentPasswordsBothOpenWithTheEmptyPassword) {
    const auto empty = CertificateBundle::FromPFX(pki.pfxEmptyPassword, QString());
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->PrivateKeys().size(), 1u);
    EXPECT_EQ(empty->PrivateKeys()[0]->JwkThumbprint(), KeyThumbprint(pki.ecLeaf));
    // A non-empty password is refused here, so the empty password is really matched and not
    // ignored.
    EXPECT_FALSE(CertificateBundle::FromPFX(pki.pfxEmptyPassword, QStringLiteral("x")));

    // A file made with a null password, holding the EC leaf and its key plus the root. Opening it
    // with a null QString gives back the two certificates and the one key.
    const QByteArray absent = MakePkcs12(QString(), &pki.ecLeaf, {&pki.root}, Pkcs12Form::Modern, true);
    const auto opened = CertificateBundle::FromPFX(absent, QString());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Certificates().size(), 2u);
    EXPECT_EQ(opened->PrivateKeys().size(), 1u);
}

TEST_F(CertificateBundleTest, LegacyRc2FilesImport) {
    // Asserted first, so that a failed import below points at the file and not at legacy
    // algorithms the library reports missing.
    ASSERT_TRUE(CryptoLibrary::LegacyAvailable());
    const auto container = CertificateBundle::FromPFX(pki.pfxLegacyRc2, pki.password);
    ASSERT_TRUE(container);
    EXPECT_EQ(CommonNames(container->Certificates()), kLeafFirst);
    ASSERT_EQ(container->PrivateKeys().size(), 1u);
    EXPECT_EQ(container->PrivateKeys()[0]->JwkThumbprint(), KeyThumbprint(pki.rsaLeaf));
}

TEST_F(CertificateBundleTest, PemBundleKeepsItsOrder) {
    // The key block sits between two certificates and takes no place among them. The certificates
    // stay in file order: root, EC leaf, intermediate.
    const QString bundle =
        pki.root.certPem + pki.ecLeaf.keyPem + pki.ecLeaf.certPem + pki.intermediate.certPem;
    const auto container = CertificateBundle::FromPEM(bundle.toLatin1(), QString());
    ASSERT_TRUE(container);
    EXPECT_EQ(CommonNames(container->Certificates()),
              (QStringList{QStringLiteral("Dravon Test Root CA"), QStringLiteral("ec.dravon.example"),
                           QStringLiteral("Dravon Test Intermediate CA")}));
    ASSERT_EQ(container->PrivateKeys().size(), 1u);
    // The EC leaf at index 1 still finds both issuers, although the root comes before it in the
    // file.
    EXPECT_EQ(container->Certificates()[1]->Chain().size(), 3u);
}

TEST_F(CertificateBundleTest, ABundleWhoseKeyDoesNotOpenDoesNotLoad) {
    // The certificates are fine, but the PKCS#8 key is encrypted. FromPEM and Load both refuse the
    // whole bundle when that key does not open; they do not drop only the key.
    const QString bundle = pki.ecLeaf.certPem + pki.encryptedPkcs8KeyPem + pki.intermediate.certPem;
    EXPECT_FALSE(CertificateBundle::FromPEM(bundle.toLatin1(), QString()));
    EXPECT_FALSE(CertificateBundle::FromPEM(bundle.toLatin1(), QStringLiteral("wrong")));
    EXPECT_FALSE(CertificateBundle::Load(bundle.toLatin1(), QString()));

    // With the right password the same bytes load in full: two certificates and the EC leaf's key.
    const auto opened = CertificateBundle::Load(bundle.toLatin1(), pki.password);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Certificates().size(), 2u);
    ASSERT_EQ(opened->PrivateKeys().size(), 1u);
    EXPECT_EQ(opened->PrivateKeys()[0]->JwkThumbprint(), KeyThumbprint(pki.ecLeaf));
}

TEST_F(CertificateBundleTest, KeysOfOtherAlgorithmsArePassedOverAndTheCertificatesKept) {
    // An Ed25519 key, generated fresh for this test; KeyHandle frees it with EVP_PKEY_free.
    const KeyHandle edwards(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    ASSERT_NE(edwards, nullptr);
    const QString keyPem = KeyToPkcs8Pem(edwards.get());
    // PrivateKey does not take this algorithm. Unlike a key that fails to decrypt, such a key is
    // skipped and counted in PassedOverKeys, and the certificate is kept.
    EXPECT_EQ(PrivateKey::FromPEM(keyPem.toLatin1(), QString()), nullptr);
    const auto container = CertificateBundle::FromPEM((pki.root.certPem + keyPem).toLatin1(), QString());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->Certificates().size(), 1u);
    EXPECT_TRUE(container->PrivateKeys().empty());
    EXPECT_EQ(container->PassedOverKeys(), 1u);
}

TEST_F(CertificateBundleTest, WindowsLineEndingsRead) {
    const QString bundle = pki.ecLeaf.certPem + pki.encryptedPkcs8KeyPem + pki.intermediate.certPem;
    // Every "\n" becomes "\r\n", in the Base64 lines and in the BEGIN and END lines alike.
    const QByteArray crlf = bundle.toLatin1().replace("\n", "\r\n");
    const auto container = CertificateBundle::FromPEM(crlf, pki.password);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->Certificates().size(), 2u);
    EXPECT_EQ(container->PrivateKeys().size(), 1u);
    // FromPEM keeps the first certificate, the EC leaf. Its DER must match the fixture byte for
    // byte, so the CRs did not leak into the decoded data.
    const auto cert = X509Certificate::FromPEM(crlf);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->ToDER(), pki.ecLeaf.certDer);
}

TEST_F(CertificateBundleTest, BadInputGivesNothing) {
    const QByteArray pem = pki.rsaLeaf.certPem.toLatin1();
    // Empty bytes, text, zeros, a PFX cut in half, a PFX cut to 20 bytes, a PEM missing its last
    // 30 characters (so no END line), and a public-key block. None of these is a bundle.
    const QList<QByteArray> inputs = {
        QByteArray(),
        QByteArray("hello"),
        QByteArray(300, '\0'),
        pki.pfxWithPassword.left(pki.pfxWithPassword.size() / 2),
        pki.pfxWithPassword.left(20),
        pem.left(pem.size() - 30),
        QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
    };
    for (const QByteArray& input : inputs) {
        // Each input must fail both with a password and with none. The hex of its first 40 bytes
        // tells which input failed.
        EXPECT_FALSE(CertificateBundle::Load(input, pki.password)) << input.left(40).toHex().toStdString();
        EXPECT_FALSE(CertificateBundle::Load(input, QString()));
    }
    // A flipped byte in the middle of the file fails its MAC.
    QByteArray flipped = pki.pfxWithPassword;
    // XOR with 0x55 flips four bits of the middle byte. The right password is used, so only the
    // damage can make this fail.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    EXPECT_FALSE(CertificateBundle::FromPFX(flipped, pki.password));
}

// What we write must open elsewhere: the openssl tool reads it with the password, and the file uses
// PBE-SHA1-3DES with 2048 iterations and a SHA-1 MAC.
TEST_F(CertificateBundleTest, WrittenFilesUseTripleDesAndASha1MacAndOpenInOpenSsl) {
    // The key comes first, then the leaf, the intermediate and the root.
    const QString bundle = pki.rsaLeaf.keyPem + JoinPem({&pki.rsaLeaf, &pki.intermediate, &pki.root});
    const auto container = CertificateBundle::FromPEM(bundle.toLatin1(), QString());
    ASSERT_TRUE(container);
    const QByteArray pfx = container->ToPFX(QStringLiteral("export pass"));
    ASSERT_FALSE(pfx.isEmpty());

    // d2i_PKCS12 moves the cursor it is given, so a separate pointer is passed and the QByteArray
    // is left unchanged.
    const auto* cursor = reinterpret_cast<const unsigned char*>(pfx.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx.size()));
    ASSERT_NE(p12, nullptr);
    const X509_ALGOR* macAlgorithm = nullptr;
    const ASN1_INTEGER* macIterations = nullptr;
    // The MAC value and its salt are not needed, so null is passed for them.
    PKCS12_get0_mac(nullptr, &macAlgorithm, nullptr, &macIterations, p12);
    ASSERT_NE(macAlgorithm, nullptr);
    EXPECT_EQ(OBJ_obj2nid(macAlgorithm->algorithm), NID_sha1);
    EXPECT_EQ(ASN1_INTEGER_get(macIterations), 2048);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    // PKCS12_parse finds the certificate that matches the key. The other two, the intermediate and
    // the root, come back in the stack.
    ASSERT_EQ(PKCS12_parse(p12, "export pass", &key, &cert, &others), 1);
    EXPECT_EQ(EVP_PKEY_eq(key, pki.rsaLeaf.key.get()), 1);
    EXPECT_EQ(X509_cmp(cert, pki.rsaLeaf.cert.get()), 0);
    EXPECT_EQ(sk_X509_num(others), 2);
    // PKCS12_parse hands ownership of the key, the certificate and the stack to the caller.
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(others, X509_free);
    PKCS12_free(p12);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("export.p12"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pfx);
    }
    const ToolResult info =
        RunOpenSsl({QStringLiteral("pkcs12"), QStringLiteral("-in"), file, QStringLiteral("-info"),
                    QStringLiteral("-noout"), QStringLiteral("-passin"), QStringLiteral("pass:export pass")});
    // The skip comes after the in-process checks, so those still count when the tool is missing.
    if (!info.started) {
        GTEST_SKIP() << "the openssl tool is not available";
    }
    EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
    // These are lines that "openssl pkcs12 -info" prints for the MAC, the encrypted certificate
    // bag and the key bag.
    EXPECT_TRUE(info.output.contains("MAC: sha1, Iteration 2048")) << info.output.toStdString();
    EXPECT_TRUE(
        info.output.contains("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"))
        << info.output.toStdString();
    EXPECT_TRUE(info.output.contains("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"))
        << info.output.toStdString();

    const ToolResult wrong =
        RunOpenSsl({QStringLiteral("pkcs12"), QStringLiteral("-in"), file, QStringLiteral("-noout"),
                    QStringLiteral("-passin"), QStringLiteral("pass:wrong")});
    // A wrong password must make the tool exit with an error, so the checks above did not pass
    // without using the password.
    EXPECT_NE(wrong.exitCode, 0);
}

TEST_F(CertificateBundleTest, WrittenFilesReadBackWithTheirPasswordIncludingTheEmptyOne) {
    // The null password and one with non-ASCII characters both go through ToPFX and back through
    // FromPFX.
    for (const QString& password : {QString(), QStringLiteral("pässwörd")}) {
        const QString bundle = pki.ecLeaf.certPem + pki.ecLeaf.keyPem + pki.intermediate.certPem;
        const auto container = CertificateBundle::FromPEM(bundle.toLatin1(), QString());
        ASSERT_TRUE(container);
        const QByteArray pfx = container->ToPFX(password);
        ASSERT_FALSE(pfx.isEmpty());
        const auto back = CertificateBundle::FromPFX(pfx, password);
        ASSERT_TRUE(back);
        EXPECT_EQ(CommonNames(back->Certificates()),
                  (QStringList{QStringLiteral("ec.dravon.example"),
                               QStringLiteral("Dravon Test Intermediate CA")}));
        ASSERT_EQ(back->PrivateKeys().size(), 1u);
        EXPECT_EQ(back->PrivateKeys()[0]->JwkThumbprint(), KeyThumbprint(pki.ecLeaf));
        // The other password must fail: "x" when the file was written with none, and a null
        // QString when it was written with "pässwörd".
        EXPECT_FALSE(CertificateBundle::FromPFX(pfx, password.isEmpty() ? QStringLiteral("x") : QString()));
    }
    // Certificates alone make a file too; nothing at all makes none.
    const auto certsOnly = CertificateBundle::FromPEM(pki.root.certPem.toLatin1(), QString());
    ASSERT_TRUE(certsOnly);
    const auto back = CertificateBundle::FromPFX(certsOnly->ToPFX(QStringLiteral("p")), QStringLiteral("p"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Certificates().size(), 1u);
    EXPECT_TRUE(back->PrivateKeys().empty());
    // A default-constructed bundle has nothing to write, and ToPFX then gives an empty QByteArray.
    EXPECT_EQ(CertificateBundle().ToPFX(QStringLiteral("p")), QByteArray());
}

}  // namespace
