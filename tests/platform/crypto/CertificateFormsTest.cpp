/*
 * Checks the forms an X509Certificate gives of one parsed certificate: the SHA-1 thumbprint, PEM
 * and DER, validity in Unix seconds, and the JWK thumbprint of its public key. It also checks
 * distinguished and alternative names, the self-signed and root flags, and loading from bundles
 * and from bad input. Parameterised suites run the same checks on each TestPki identity. The pick
 * functions put off calling TestPki::Get() until a test runs, not when the table is initialised.
 * Comparisons with the openssl tool are skipped when the tool cannot be run.
 */
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/X509Certificate.h"
#include "support/OpenSslTool.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

std::shared_ptr<X509Certificate> Load(const TestIdentity& identity) {
    return X509Certificate::FromPEM(identity.certPem.toLatin1());
}

// The name becomes the test's suffix. pick is a plain function pointer, which the captureless
// lambdas below convert to.
struct NamedIdentity {
    const char* name;
    const TestIdentity* (*pick)();
};

using testsupport::PrintTo;

const NamedIdentity kIdentities[] = {
    {"root", [] { return &TestPki::Get().root; }},
    {"intermediate", [] { return &TestPki::Get().intermediate; }},
    {"rsaLeaf", [] { return &TestPki::Get().rsaLeaf; }},
    {"ecLeaf", [] { return &TestPki::Get().ecLeaf; }},
    {"selfSigned", [] { return &TestPki::Get().selfSigned; }},
};

class CertificateFormsTest : public testing::TestWithParam<NamedIdentity> {};

TEST_P(CertificateFormsTest, ThumbprintIsTheSha1FingerprintOpenSslPrints) {
    const TestIdentity& identity = *GetParam().pick();
    const QString expected = OpenSslSha1Fingerprint(identity.certPem.toLatin1());
    // An empty fingerprint is taken to mean the tool could not run.
    if (expected.isEmpty()) {
        GTEST_SKIP() << "the openssl tool is not available";
    }
    const auto cert = Load(identity);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->Sha1Thumbprint(), expected);
    // Forty characters: the 20 bytes of a SHA-1 digest in hex, with no separators.
    EXPECT_EQ(cert->Sha1Thumbprint().size(), 40);
}

TEST_P(CertificateFormsTest, PemAndDerRoundTrip) {
    const TestIdentity& identity = *GetParam().pick();
    const auto cert = Load(identity);
    ASSERT_NE(cert, nullptr);
    // The PEM must match exactly, so its line breaks and BEGIN and END lines match the fixture's.
    EXPECT_EQ(cert->ToPEM(), identity.certPem);
    EXPECT_EQ(cert->ToDER(), identity.certDer);
    const auto fromDer = X509Certificate::FromDER(identity.certDer);
    ASSERT_NE(fromDer, nullptr);
    EXPECT_EQ(fromDer->Sha1Thumbprint(), cert->Sha1Thumbprint());
}

TEST_P(CertificateFormsTest, ValidityIsUnixSeconds) {
    const TestIdentity& identity = *GetParam().pick();
    const auto cert = Load(identity);
    ASSERT_NE(cert, nullptr);
    // Compared as Unix seconds with the times the fixture was issued with.
    EXPECT_EQ(cert->ValidFrom(), identity.notBefore);
    EXPECT_EQ(cert->ValidTo(), identity.notAfter);
}

TEST_P(CertificateFormsTest, PublicKeyThumbprintEqualsThatOfTheKey) {
    const TestIdentity& identity = *GetParam().pick();
    const auto cert = Load(identity);
    ASSERT_NE(cert, nullptr);
    const auto key = cert->GetPublicKey();
    ASSERT_NE(key, nullptr);
    const auto direct = PublicKey::FromNative(identity.key.get());
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(key->JwkThumbprint(), direct->JwkThumbprint());
    // Forty-three characters: 32 bytes in Base64 without padding, that is 30 bytes as 40
    // characters plus the last 2 bytes as 3.
    EXPECT_EQ(key->JwkThumbprint().size(), 43);
}

INSTANTIATE_TEST_SUITE_P(TestPki, CertificateFormsTest, testing::ValuesIn(kIdentities),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateNamesTest, NamesFollowRfc2253AndAlternativeNamesAsOpenSslPrintsThem) {
    const TestPki& pki = TestPki::Get();
    const auto root = Load(pki.root);
    const auto intermediate = Load(pki.intermediate);
    const auto leaf = Load(pki.rsaLeaf);
    ASSERT_TRUE(root && intermediate && leaf);

    // Attributes run from most specific to least: CN, then O, then C.
    EXPECT_EQ(root->SubjectDistinguishedName(), "CN=Dravon Test Root CA,O=Dravon Test PKI,C=DE");
    EXPECT_EQ(root->IssuerDistinguishedName(), root->SubjectDistinguishedName());
    EXPECT_EQ(intermediate->IssuerDistinguishedName(), root->SubjectDistinguishedName());
    EXPECT_EQ(leaf->SubjectDistinguishedName(), "CN=rsa.dravon.example");
    EXPECT_EQ(leaf->IssuerDistinguishedName(), intermediate->SubjectDistinguishedName());

    EXPECT_EQ(leaf->SubjectCommonName(), "rsa.dravon.example");
    EXPECT_EQ(leaf->IssuerCommonName(), "Dravon Test Intermediate CA");
    EXPECT_EQ(leaf->SubjectAlternativeNames(), "DNS:rsa.dravon.example, DNS:www.rsa.dravon.example");
    // With no alternative-name extension, the result is an empty string, not null text.
    EXPECT_EQ(root->SubjectAlternativeNames(), "");
}

TEST(CertificateNamesTest, Utf8IsKeptAndSpecialCharactersAreEscaped) {
    IssueOptions options;
    options.commonName = QStringLiteral("Müller, Söhne & Co");
    options.subjectPrefix = {{QStringLiteral("O"), QStringLiteral("Straße+Weg")}};
    const TestIdentity identity = Issue(options);
    const auto cert = Load(identity);
    ASSERT_NE(cert, nullptr);
    // The comma and the plus are escaped with a backslash, the ampersand is not, and the UTF-8
    // letters are kept as they are.
    EXPECT_EQ(cert->SubjectDistinguishedName(), QStringLiteral("CN=Müller\\, Söhne & Co,O=Straße\\+Weg"));
    // The common name alone comes back without escapes.
    EXPECT_EQ(cert->SubjectCommonName(), QStringLiteral("Müller, Söhne & Co"));
}

TEST(CertificateNamesTest, AddressEntriesAreListedAsOpenSslPrintsThem) {
    IssueOptions options;
    options.commonName = QStringLiteral("localhost");
    options.dnsNames = {QStringLiteral("localhost")};
    options.ipAddresses = {QStringLiteral("127.0.0.1")};
    const auto cert = Load(Issue(options));
    ASSERT_NE(cert, nullptr);
    // Entries are joined by ", " and addresses carry the "IP Address:" prefix.
    EXPECT_EQ(cert->SubjectAlternativeNames(), "DNS:localhost, IP Address:127.0.0.1");
}

TEST(CertificateNamesTest, ValidityBeyond2049IsRead) {
    IssueOptions options;
    options.commonName = QStringLiteral("long.dravon.example");
    options.notAfter = 4102444800;  // 2100-01-01, written as GeneralizedTime
    const auto cert = Load(Issue(options));
    ASSERT_NE(cert, nullptr);
    // The date is read past the range of UTCTime and comes back in seconds unchanged.
    EXPECT_EQ(cert->ValidTo(), 4102444800);
}

struct FlagCase {
    const char* name;
    // A std::function, because the last case builds a new identity in a lambda that is more than a
    // pointer pick.
    std::function<TestIdentity()> make;
    bool selfSigned;
    bool root;
};

class CertificateFlagsTest : public testing::TestWithParam<FlagCase> {};

TEST_P(CertificateFlagsTest, RootAndSelfSigned) {
    const auto cert = Load(GetParam().make());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->IsSelfSigned(), GetParam().selfSigned);
    EXPECT_EQ(cert->IsRoot(), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CertificateFlagsTest,
    testing::Values(FlagCase{"RootCa", [] { return TestPki::Get().root; }, true, true},
                    FlagCase{"IntermediateCa", [] { return TestPki::Get().intermediate; }, false, false},
                    FlagCase{"Leaf", [] { return TestPki::Get().ecLeaf; }, false, false},
                    FlagCase{"SelfSignedNoCa", [] { return TestPki::Get().selfSigned; }, true, false},
                    FlagCase{"OwnNameAsIssuerButSignedByAnotherKey",
                             [] {
                                 IssueOptions options;
                                 options.commonName = QStringLiteral("mirror.dravon.example");
                                 // Its own name is the issuer, but it is signed by another key, so
                                 // it is neither self-signed nor a root.
                                 options.signingKey = NewEcKey();
                                 return Issue(options);
                             },
                             false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateLoadTest, FirstCertificateOfABundleLoadsWithTheOthersAsSiblings) {
    const TestPki& pki = TestPki::Get();
    const QString bundle = pki.rsaLeaf.keyPem + JoinPem({&pki.rsaLeaf, &pki.intermediate, &pki.root});
    // The key block ahead of the certificates is passed over, and the leaf, as the first
    // certificate, is the one returned.
    const auto cert = X509Certificate::FromPEM(bundle.toLatin1());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->SubjectCommonName(), "rsa.dravon.example");
    ASSERT_NE(cert->Siblings(), nullptr);
    // Siblings holds all three certificates of the bundle, the leaf included.
    EXPECT_EQ(cert->Siblings()->size(), 3u);
}

TEST(CertificateLoadTest, BadInputGivesNull) {
    const TestPki& pki = TestPki::Get();
    const QByteArray pem = pki.rsaLeaf.certPem.toLatin1();
    // Each input lacks a whole, decodable certificate, as the notes beside the entries say; a key
    // alone or PKCS#12 bytes are not accepted as one.
    const QList<QByteArray> inputs = {
        QByteArray(),
        QByteArray("not a certificate"),
        pem.left(pem.size() / 2),                                                      // truncated block
        pem.left(pem.indexOf("-----END")),                                             // no end line
        QByteArray(pem).replace(100, 8, "@@@@@@@@"),                                   // broken Base64
        pki.rsaLeaf.keyPem.toLatin1(),                                                 // a key alone
        pki.pfxWithPassword,                                                           // PKCS#12 bytes
        QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),  // no DER inside
    };
    for (const QByteArray& input : inputs) {
        EXPECT_EQ(X509Certificate::FromPEM(input), nullptr) << input.left(60).toStdString();
    }
    EXPECT_EQ(X509Certificate::FromDER(QByteArray()), nullptr);
    // The first 200 bytes of a valid DER: a certificate cut short.
    EXPECT_EQ(X509Certificate::FromDER(pki.rsaLeaf.certDer.left(200)), nullptr);
    // Bytes that open like a DER SEQUENCE but hold no certificate.
    EXPECT_EQ(X509Certificate::FromDER(QByteArray(500, '\x30')), nullptr);
}

}  // namespace
