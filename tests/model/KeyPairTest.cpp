#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/MutableSigningRequestTemplate.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/CertificateBundle.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QRegularExpression>
#include <functional>

using namespace testsupport;

namespace {

const QString kImported = QStringLiteral("Imported private key");

QString ThumbprintOf(const TestIdentity& identity) {
    const auto cert = Certificate::FromPEM(identity.certPem);
    return cert ? cert->KeyThumbprint() : QString();
}

TEST(KeyPairImportTest, EncryptedPemOpensOnlyWithItsPassword) {
    const TestPki& pki = TestPki::Get();
    EXPECT_EQ(KeyPair::FromPEM(pki.encryptedPkcs8KeyPem, QString()), nullptr);
    EXPECT_EQ(KeyPair::FromPEM(pki.encryptedPkcs8KeyPem, QStringLiteral("wrong")), nullptr);
    const auto key = KeyPair::FromPEM(pki.encryptedPkcs8KeyPem, pki.password);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Label(), kImported);
    EXPECT_EQ(key->Description(), "");
    EXPECT_EQ(key->Thumbprint(), ThumbprintOf(pki.ecLeaf));
    EXPECT_EQ(key->KeyType(), "ECC");
    EXPECT_EQ(key->KeySize(), 256);
}

struct PfxCase {
    const char* name;
    QByteArray (*data)();
    bool withPassword;
    const TestIdentity* (*owner)();  // null: no key expected
};

using testsupport::PrintTo;

class KeyPairFromPfxTest : public testing::TestWithParam<PfxCase> {};

TEST_P(KeyPairFromPfxTest, GivesTheFirstKeyOfTheContainer) {
    const PfxCase& c = GetParam();
    const auto key = KeyPair::FromPFX(c.data(), c.withPassword ? TestPki::Get().password : QString());
    if (c.owner == nullptr) {
        EXPECT_EQ(key, nullptr);
        return;
    }
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Thumbprint(), ThumbprintOf(*c.owner()));
    EXPECT_EQ(key->Label(), kImported);
    EXPECT_EQ(key->Description(), "");
}

const TestIdentity* RsaLeaf() {
    return &TestPki::Get().rsaLeaf;
}
const TestIdentity* EcLeaf() {
    return &TestPki::Get().ecLeaf;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, KeyPairFromPfxTest,
    testing::Values(
        PfxCase{"PemCertificateAndKey",
                [] { return (TestPki::Get().ecLeaf.certPem + TestPki::Get().ecLeaf.keyPem).toLatin1(); },
                false, EcLeaf},
        PfxCase{"Pkcs12RightPassword", [] { return TestPki::Get().pfxWithPassword; }, true, RsaLeaf},
        PfxCase{"Pkcs12NoPassword", [] { return TestPki::Get().pfxWithPassword; }, false, nullptr},
        PfxCase{"Pkcs12EmptyPassword", [] { return TestPki::Get().pfxEmptyPassword; }, false, EcLeaf},
        PfxCase{"Pkcs12LegacyRc2", [] { return TestPki::Get().pfxLegacyRc2; }, true, RsaLeaf},
        PfxCase{"Pkcs12CertificatesOnly",
                [] {
                    const TestPki& p = TestPki::Get();
                    return MakePkcs12(p.password, nullptr, {&p.rsaLeaf, &p.root});
                },
                true, nullptr},
        PfxCase{"PemCertificatesOnly", [] { return JoinPem({&TestPki::Get().rsaLeaf}).toLatin1(); }, false,
                nullptr},
        // An encrypted key in a bundle must not be dropped silently when no password is given.
        PfxCase{
            "PemEncryptedKeyNoPassword",
            [] { return (TestPki::Get().ecLeaf.certPem + TestPki::Get().encryptedPkcs8KeyPem).toLatin1(); },
            false, nullptr},
        PfxCase{
            "PemEncryptedKeyWithPassword",
            [] { return (TestPki::Get().ecLeaf.certPem + TestPki::Get().encryptedPkcs8KeyPem).toLatin1(); },
            true, EcLeaf},
        PfxCase{"Empty", [] { return QByteArray(); }, false, nullptr},
        PfxCase{"Garbage", [] { return QByteArray("\x00\x01\x02garbage\xff", 11); }, true, nullptr},
        PfxCase{"TruncatedPkcs12", [] { return TestPki::Get().pfxWithPassword.left(700); }, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyPairImportTest, EveryObjectHasItsOwnUuidButOneKeyOneThumbprint) {
    const TestPki& pki = TestPki::Get();
    const auto first = KeyPair::FromPEM(pki.rsaLeaf.keyPem, QString());
    const auto second = KeyPair::FromPEM(pki.rsaLeaf.keyPem, QString());
    const auto third = KeyPair::FromPFX(pki.pfxWithPassword, pki.password);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->Thumbprint(), second->Thumbprint());
    EXPECT_EQ(first->Thumbprint(), third->Thumbprint());
    EXPECT_NE(first->UUID(), second->UUID());
    EXPECT_NE(first->UUID(), third->UUID());
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(form.match(first->UUID()).hasMatch()) << first->UUID().toStdString();
}

TEST(KeyPairSaveDataTest, StoredFormLoadsBackWithItsValuesUnchanged) {
    for (const QString& text : {QStringLiteral("label, with comma "), QString()}) {
        const auto generated = KeyPair::GenerateECC(KeyPair::Curves::Secp384r1);
        ASSERT_NE(generated, nullptr);
        const QString stored = generated->ExportPrivateKeyPEM(QString());
        EXPECT_TRUE(stored.startsWith(QLatin1String("-----BEGIN PRIVATE KEY-----\n")));
        const auto back = KeyPair::FromSaveData(QStringLiteral("uuid-from-row"), text, text, stored);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->UUID(), "uuid-from-row");
        EXPECT_EQ(back->Label(), text);
        EXPECT_EQ(back->Description(), text);
        EXPECT_EQ(back->Thumbprint(), generated->Thumbprint());
        EXPECT_EQ(back->KeySize(), 384);
    }
    EXPECT_EQ(KeyPair::FromSaveData(QStringLiteral("u"), QString(), QString(), QStringLiteral("not a key")),
              nullptr);
    EXPECT_EQ(
        KeyPair::FromSaveData(QStringLiteral("u"), QString(), QString(), TestPki::Get().encryptedPkcs8KeyPem),
        nullptr);
}

TEST(KeyPairExportTest, EncryptedExportOpensOnlyWithItsPassword) {
    const auto key = KeyPair::FromPEM(TestPki::Get().rsaLeaf.keyPem, QString());
    ASSERT_NE(key, nullptr);
    const QString encrypted = key->ExportPrivateKeyPEM(QStringLiteral("export"));
    EXPECT_TRUE(encrypted.startsWith(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----\n")));
    EXPECT_EQ(KeyPair::FromPEM(encrypted, QString()), nullptr);
    EXPECT_EQ(KeyPair::FromPEM(encrypted, QStringLiteral("Export")), nullptr);
    const auto back = KeyPair::FromPEM(encrypted, QStringLiteral("export"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Thumbprint(), key->Thumbprint());
    EXPECT_EQ(KeyPair::FromSaveData(QStringLiteral("u"), QString(), QString(), encrypted), nullptr);

    // The public key comes as SubjectPublicKeyInfo for RSA too, not in the PKCS#1 form.
    EXPECT_TRUE(key->ExportPublicKeyPEM().startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----\n")));
    EXPECT_FALSE(key->ExportPrivateKeyDER().isEmpty());
    EXPECT_FALSE(key->ExportPublicKeyDER().isEmpty());
}

TEST(KeyPairGenerationTest, RsaKeysHaveTheAskedSize) {
    const auto key = KeyPair::GenerateRSA(2048);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->KeySize(), 2048);
    EXPECT_EQ(key->KeyType(), "RSA");
    EXPECT_EQ(key->Label(), "");
    EXPECT_EQ(key->Description(), "");
    EXPECT_EQ(key->Thumbprint().size(), 43);
    for (qint64 bits : {qint64(0), qint64(-2048), qint64(64), qint64(1) << 40}) {
        EXPECT_EQ(KeyPair::GenerateRSA(bits), nullptr) << bits;
    }
}

struct CurveCase {
    const char* name;
    KeyPair::Curves curve;
    const char* groupName;
    int keySize;
};

class KeyPairCurveTest : public testing::TestWithParam<CurveCase> {};

TEST_P(KeyPairCurveTest, EachCurveValueMakesItsCurve) {
    const auto key = KeyPair::GenerateECC(GetParam().curve);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->KeyType(), "ECC");
    EXPECT_EQ(key->KeySize(), GetParam().keySize);
    EXPECT_EQ(key->Label(), "");
    EXPECT_EQ(key->Description(), "");
    // The curve itself, read back from the exported key by OpenSSL.
    const QByteArray pem = key->ExportPublicKeyPEM().toLatin1();
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* parsed = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(parsed, nullptr);
    char group[80] = {};
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_group_name(parsed, group, sizeof group, &length), 1);
    EXPECT_STREQ(group, GetParam().groupName);
    EVP_PKEY_free(parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, KeyPairCurveTest,
    testing::Values(CurveCase{"Secp256r1", KeyPair::Curves::Secp256r1, "prime256v1", 256},
                    CurveCase{"Secp384r1", KeyPair::Curves::Secp384r1, "secp384r1", 384},
                    CurveCase{"Secp224r1", KeyPair::Curves::Secp224r1, "secp224r1", 224},
                    CurveCase{"Secp521r1", KeyPair::Curves::Secp521r1, "secp521r1", 528}));

TEST(KeyPairGenerationTest, AValueOutsideTheCurvesGivesNull) {
    EXPECT_EQ(KeyPair::GenerateECC(static_cast<KeyPair::Curves>(4)), nullptr);
    EXPECT_EQ(KeyPair::GenerateECC(static_cast<KeyPair::Curves>(-1)), nullptr);
}

// A parsed certificate signing request.
struct ParsedRequest {
    bool parsed = false;
    bool verified = false;
    bool sameKey = false;
    int signatureNid = 0;
    QStringList dnsNames;
    QString subject;
};

ParsedRequest Parse(const QString& pem, EVP_PKEY* key) {
    ParsedRequest result;
    const QByteArray text = pem.toLatin1();
    BIO* bio = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (request == nullptr) {
        return result;
    }
    result.parsed = true;
    EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request);
    result.verified = X509_REQ_verify(request, requestKey) == 1;
    result.sameKey = EVP_PKEY_eq(requestKey, key) == 1;
    result.signatureNid = X509_REQ_get_signature_nid(request);
    char subject[512] = {};
    X509_NAME_oneline(X509_REQ_get_subject_name(request), subject, sizeof subject);
    result.subject = QString::fromUtf8(subject);
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    auto* names =
        static_cast<GENERAL_NAMES*>(X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            result.dnsNames.append(
                QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                    ASN1_STRING_length(name->d.dNSName)));
        } else {
            result.dnsNames.append(QStringLiteral("<not a DNS name>"));
        }
    }
    GENERAL_NAMES_free(names);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    X509_REQ_free(request);
    return result;
}

struct AlternateNamesCase {
    const char* name;
    const char* typed;
    QStringList expected;
};

class GenerateCsrTest : public testing::TestWithParam<std::tuple<AlternateNamesCase, bool>> {};

TEST_P(GenerateCsrTest, TheRequestVerifiesAndCarriesExactlyTheTrimmedNames) {
    const auto& [names, rsa] = GetParam();
    const TestIdentity& owner = rsa ? TestPki::Get().rsaLeaf : TestPki::Get().ecLeaf;
    const auto key = KeyPair::FromPEM(owner.keyPem, QString());
    ASSERT_NE(key, nullptr);
    auto subject = std::make_shared<MutableSigningRequestTemplate>();
    subject->CommonName(QStringLiteral("www.dravon.example"));
    subject->AlternateNames(QString::fromUtf8(names.typed));
    subject->Organization(QStringLiteral("Dravon Ltd"));
    subject->Country(QStringLiteral("GB"));

    const QString pem = key->GenerateCSR(subject->ImmutableVersion());
    EXPECT_TRUE(pem.startsWith(QLatin1String("-----BEGIN CERTIFICATE REQUEST-----\n")));
    const ParsedRequest request = Parse(pem, owner.key.get());
    ASSERT_TRUE(request.parsed);
    EXPECT_TRUE(request.verified);
    EXPECT_TRUE(request.sameKey);
    EXPECT_EQ(request.signatureNid, rsa ? NID_sha256WithRSAEncryption : NID_ecdsa_with_SHA256);
    EXPECT_EQ(request.dnsNames, names.expected);
    // Empty fields are left out; the common name is no alternative name of its own.
    EXPECT_EQ(request.subject, "/C=GB/O=Dravon Ltd/CN=www.dravon.example");
}

INSTANTIATE_TEST_SUITE_P(
    Names, GenerateCsrTest,
    testing::Combine(
        testing::Values(
            AlternateNamesCase{"TwoWithBlanksAndTrailingComma",
                               " a.dravon.example ,  b.dravon.example,",
                               {QStringLiteral("a.dravon.example"), QStringLiteral("b.dravon.example")}},
            AlternateNamesCase{"None", "", {}}, AlternateNamesCase{"OnlyCommasAndBlanks", " , ,, ", {}},
            AlternateNamesCase{"EmptyPartInTheMiddle",
                               "x.example,,\ty.example",
                               {QStringLiteral("x.example"), QStringLiteral("y.example")}},
            // A dNSName holds ASCII only: international names go in as their A-labels.
            AlternateNamesCase{
                "InternationalNameAsItsALabel",
                "bücher.example, www.dravon.example",
                {QStringLiteral("xn--bcher-kva.example"), QStringLiteral("www.dravon.example")}},
            AlternateNamesCase{
                "InternationalWildcardKeepsItsWildcard",
                "*.Bücher.example, *.dravon.example",
                {QStringLiteral("*.xn--bcher-kva.example"), QStringLiteral("*.dravon.example")}},
            AlternateNamesCase{"WhatLooksLikeAnAddressStaysADnsName",
                               "192.0.2.1, DNS:evil.example, IP:1.2.3.4",
                               {QStringLiteral("192.0.2.1"), QStringLiteral("DNS:evil.example"),
                                QStringLiteral("IP:1.2.3.4")}}),
        testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Rsa" : "Ec");
    });

class CsrNameWithoutAsciiFormTest : public testing::TestWithParam<const char*> {};

TEST_P(CsrNameWithoutAsciiFormTest, FailsWithAMessageThatNamesIt) {
    const auto key = KeyPair::FromPEM(TestPki::Get().ecLeaf.keyPem, QString());
    ASSERT_NE(key, nullptr);
    const QString bad = QString::fromUtf8(GetParam());
    auto subject = std::make_shared<MutableSigningRequestTemplate>();
    subject->CommonName(QStringLiteral("www.dravon.example"));
    subject->AlternateNames(QStringLiteral("www.dravon.example, ") + bad);
    QString error;
    EXPECT_EQ(key->GenerateCSR(subject, &error), "");
    EXPECT_TRUE(error.contains(QLatin1Char('"') + bad + QLatin1Char('"'))) << error.toStdString();

    // A later request that can be made clears the message.
    subject->AlternateNames(QStringLiteral("bücher.example"));
    EXPECT_NE(key->GenerateCSR(subject, &error), "");
    EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(Names, CsrNameWithoutAsciiFormTest,
                         testing::Values("bü cher.example", "bücher..example", "a\u2488.example",
                                         "\uFFFD.example"));

// A refused request names the template's field at fault, so that a window can
// take the user back to it.
struct RefusedFieldCase {
    const char* name;
    std::function<void(MutableSigningRequestTemplate&)> fill;
    SigningRequestTemplate::Field refused;
};

class CsrRefusedFieldTest : public testing::TestWithParam<RefusedFieldCase> {};

TEST_P(CsrRefusedFieldTest, IsNamed) {
    const auto key = KeyPair::FromPEM(TestPki::Get().ecLeaf.keyPem, QString());
    ASSERT_NE(key, nullptr);
    auto subject = std::make_shared<MutableSigningRequestTemplate>();
    subject->CommonName(QStringLiteral("www.dravon.example"));
    subject->AlternateNames(QStringLiteral("www.dravon.example"));
    GetParam().fill(*subject);
    auto refused = SigningRequestTemplate::Field::State;  // anything but the answer

    const QString pem = key->GenerateCSR(subject, nullptr, &refused);

    EXPECT_EQ(pem.isEmpty(), GetParam().refused != SigningRequestTemplate::Field::None);
    EXPECT_EQ(refused, GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsrRefusedFieldTest,
    testing::Values(
        RefusedFieldCase{"AlternateName",
                         [](MutableSigningRequestTemplate& t) {
                             t.AlternateNames(QStringLiteral("a.dravon.example, bü cher.example"));
                         },
                         SigningRequestTemplate::Field::AlternateNames},
        RefusedFieldCase{"Country",
                         [](MutableSigningRequestTemplate& t) { t.Country(QStringLiteral("USA")); },
                         SigningRequestTemplate::Field::Country},
        RefusedFieldCase{
            "CommonName",
            [](MutableSigningRequestTemplate& t) { t.CommonName(QString(65, QLatin1Char('a'))); },
            SigningRequestTemplate::Field::CommonName},
        RefusedFieldCase{
            "Organization",
            [](MutableSigningRequestTemplate& t) { t.Organization(QString(65, QLatin1Char('o'))); },
            SigningRequestTemplate::Field::Organization},
        RefusedFieldCase{"Made", [](MutableSigningRequestTemplate& t) { t.Country(QStringLiteral("DE")); },
                         SigningRequestTemplate::Field::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GenerateCsrFailureTest, AnUnacceptableSubjectGivesTheEmptyText) {
    const auto key = KeyPair::FromPEM(TestPki::Get().ecLeaf.keyPem, QString());
    ASSERT_NE(key, nullptr);
    for (const QString& country : {QStringLiteral("USA"), QStringLiteral("D")}) {
        auto subject = std::make_shared<MutableSigningRequestTemplate>();
        subject->CommonName(QStringLiteral("www.dravon.example"));
        subject->Country(country);
        QString error;
        EXPECT_EQ(key->GenerateCSR(subject, &error), "") << country.toStdString();
        EXPECT_EQ(error,
                  QStringLiteral("The country \"%1\" cannot be used in a signing request.").arg(country));
    }
    auto tooLong = std::make_shared<MutableSigningRequestTemplate>();
    tooLong->CommonName(QString(65, QLatin1Char('a')));
    EXPECT_EQ(key->GenerateCSR(tooLong), "");

    auto fine = std::make_shared<MutableSigningRequestTemplate>();
    fine->CommonName(QStringLiteral("Grüße"));
    fine->EmailAddress(QStringLiteral("admin@dravon.example"));
    const QString pem = key->GenerateCSR(fine);
    const ParsedRequest request = Parse(pem, TestPki::Get().ecLeaf.key.get());
    EXPECT_TRUE(request.verified);
    EXPECT_TRUE(request.subject.contains(QStringLiteral("emailAddress=admin@dravon.example")));
    EXPECT_THROW(key->GenerateCSR(nullptr), NilObjectException);
}

}  // namespace
