#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/PublicKey.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <QCryptographicHash>

using namespace testsupport;

namespace {

KeyHandle Wrap(EVP_PKEY* key) {
    return KeyHandle(key, EVP_PKEY_free);
}

TEST(JwkThumbprintTest, RsaKeyGivesTheRfc7638Example) {
    const QByteArray n = QByteArray::fromBase64(
        "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
        "BJECPebWKRXjBZCiFV4n3oknj"
        "hMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
        "FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQ"
        "vRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-"
        "kEgU8awapJz"
        "KnqDKgw",
        QByteArray::Base64UrlEncoding);
    BIGNUM* modulus =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.constData()), static_cast<int>(n.size()), nullptr);
    BIGNUM* exponent = BN_new();
    ASSERT_TRUE(modulus && exponent && BN_set_word(exponent, 65537));
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    ASSERT_TRUE(OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, modulus));
    ASSERT_TRUE(OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(context, &raw, EVP_PKEY_PUBLIC_KEY, params), 1);
    const KeyHandle key = Wrap(raw);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(modulus);
    BN_free(exponent);

    const auto publicKey = PublicKey::FromNative(key.get());
    ASSERT_NE(publicKey, nullptr);
    EXPECT_EQ(publicKey->JwkThumbprint(), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
    EXPECT_EQ(publicKey->KeyType(), "RSA");
    EXPECT_EQ(publicKey->BitLength(), 2048);
}

struct CurveCase {
    const char* requested;  // the name given to the generator
    const char* groupName;  // OpenSSL's name of the curve made
    const char* jwkName;
    int fieldBytes;
    int keySize;
};

void PrintTo(const CurveCase& value, std::ostream* os) {
    *os << value.requested;
}

class CurveTest : public testing::TestWithParam<CurveCase> {};

// The JWK members computed another way: from the uncompressed point, which always carries both
// coordinates at full field width.
QString IndependentEcThumbprint(EVP_PKEY* key, const char* jwkName, int fieldBytes) {
    unsigned char point[200];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
        length != static_cast<size_t>(1 + 2 * fieldBytes) || point[0] != 0x04) {
        return QStringLiteral("no uncompressed point");
    }
    const auto encode = [](const unsigned char* data, int size) {
        return QByteArray(reinterpret_cast<const char*>(data), size)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray json = QByteArray("{\"crv\":\"") + jwkName + "\",\"kty\":\"EC\",\"x\":\"" +
                            encode(point + 1, fieldBytes) + "\",\"y\":\"" +
                            encode(point + 1 + fieldBytes, fieldBytes) + "\"}";
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool HasCoordinateWithLeadingZero(EVP_PKEY* key, int fieldBytes) {
    unsigned char point[200];
    size_t length = 0;
    return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) == 1 &&
           length == static_cast<size_t>(1 + 2 * fieldBytes) && (point[1] == 0 || point[1 + fieldBytes] == 0);
}

TEST_P(CurveTest, GeneratesTheNamedCurveWithItsSizeAndThumbprint) {
    const CurveCase& c = GetParam();
    const auto key = PrivateKey::GenerateEC(QString::fromLatin1(c.requested));
    ASSERT_NE(key, nullptr);
    char group[80] = {};
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(key->Native(), group, sizeof group, &length), 1);
    EXPECT_STREQ(group, c.groupName);
    EXPECT_EQ(key->KeyType(), "ECC");
    EXPECT_EQ(key->BitLength(), c.keySize);
    EXPECT_EQ(key->JwkThumbprint(), IndependentEcThumbprint(key->Native(), c.jwkName, c.fieldBytes));
    const auto publicKey = key->GetPublicKey();
    ASSERT_NE(publicKey, nullptr);
    EXPECT_EQ(publicKey->JwkThumbprint(), key->JwkThumbprint());
    EXPECT_EQ(publicKey->KeyType(), "ECC");
    EXPECT_EQ(publicKey->BitLength(), c.keySize);
}

// A coordinate whose first byte is zero must still be written at full field width.
TEST_P(CurveTest, ThumbprintPadsShortCoordinates) {
    const CurveCase& c = GetParam();
    for (int attempt = 0; attempt < 20000; ++attempt) {
        const KeyHandle raw = NewEcKey(c.groupName);
        if (!HasCoordinateWithLeadingZero(raw.get(), c.fieldBytes)) {
            continue;
        }
        const auto key = PrivateKey::FromNative(raw.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->JwkThumbprint(), IndependentEcThumbprint(raw.get(), c.jwkName, c.fieldBytes));
        return;
    }
    FAIL() << "no key with a short coordinate came up";
}

INSTANTIATE_TEST_SUITE_P(Curves, CurveTest,
                         testing::Values(CurveCase{"secp256r1", "prime256v1", "P-256", 32, 256},
                                         CurveCase{"secp384r1", "secp384r1", "P-384", 48, 384},
                                         CurveCase{"secp224r1", "secp224r1", "P-224", 28, 224},
                                         CurveCase{"secp521r1", "secp521r1", "P-521", 66, 528}),
                         [](const auto& info) { return std::string(info.param.requested); });

TEST(KeyGenerationTest, RsaHasTheAskedSizeAndBadRequestsGiveNull) {
    const auto key = PrivateKey::GenerateRSA(2048);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->KeyType(), "RSA");
    EXPECT_EQ(key->BitLength(), 2048);
    EXPECT_EQ(key->JwkThumbprint().size(), 43);
    EXPECT_EQ(PrivateKey::GenerateRSA(0), nullptr);
    EXPECT_EQ(PrivateKey::GenerateRSA(-2048), nullptr);
    EXPECT_EQ(PrivateKey::GenerateRSA(128), nullptr);
    EXPECT_EQ(PrivateKey::GenerateEC(QStringLiteral("no-such-curve")), nullptr);
    // A curve OpenSSL knows, but whose keys have no thumbprint to name them by.
    EXPECT_EQ(PrivateKey::GenerateEC(QStringLiteral("brainpoolP256r1")), nullptr);
    EXPECT_EQ(PrivateKey::GenerateEC(QString()), nullptr);
}

struct PemCase {
    const char* name;
    std::function<QString()> pem;
    QString password;
    bool loads;
    TestIdentity TestPki::*owner;  // whose key it is
};

using testsupport::PrintTo;

class PrivateKeyPemTest : public testing::TestWithParam<PemCase> {};

TEST_P(PrivateKeyPemTest, LoadsOnlyWithTheRightPassword) {
    const PemCase& c = GetParam();
    const auto key = PrivateKey::FromPEM(c.pem().toLatin1(), c.password);
    if (!c.loads) {
        EXPECT_EQ(key, nullptr);
        return;
    }
    ASSERT_NE(key, nullptr);
    const auto expected = PublicKey::FromNative((TestPki::Get().*c.owner).key.get());
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(key->JwkThumbprint(), expected->JwkThumbprint());
}

const QString kPassword = QStringLiteral("correct horse 42");

QString TraditionalPlain(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QString text = QString::fromLatin1(data, length);
    BIO_free(bio);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PrivateKeyPemTest,
    testing::Values(
        PemCase{"Pkcs8Rsa", [] { return TestPki::Get().rsaLeaf.keyPem; }, QString(), true, &TestPki::rsaLeaf},
        PemCase{"Pkcs8EcWithUnneededPassword", [] { return TestPki::Get().ecLeaf.keyPem; }, kPassword, true,
                &TestPki::ecLeaf},
        PemCase{"TraditionalRsa", [] { return TraditionalPlain(TestPki::Get().rsaLeaf.key.get()); },
                QString(), true, &TestPki::rsaLeaf},
        PemCase{"TraditionalEc", [] { return TraditionalPlain(TestPki::Get().ecLeaf.key.get()); }, QString(),
                true, &TestPki::ecLeaf},
        PemCase{"EncryptedPkcs8", [] { return TestPki::Get().encryptedPkcs8KeyPem; }, kPassword, true,
                &TestPki::ecLeaf},
        PemCase{"EncryptedPkcs8EmptyPassword", [] { return TestPki::Get().encryptedPkcs8KeyPem; }, QString(),
                false, &TestPki::ecLeaf},
        PemCase{"EncryptedPkcs8WrongPassword", [] { return TestPki::Get().encryptedPkcs8KeyPem; },
                QStringLiteral("wrong"), false, &TestPki::ecLeaf},
        // A key encrypted under the empty password still needs one given: an empty answer means "none".
        PemCase{"EncryptedUnderTheEmptyPassword",
                [] { return KeyToEncryptedPkcs8Pem(TestPki::Get().ecLeaf.key.get(), QString()); }, QString(),
                false, &TestPki::ecLeaf},
        PemCase{"EncryptedTraditional", [] { return TestPki::Get().encryptedTraditionalKeyPem; }, kPassword,
                true, &TestPki::rsaLeaf},
        PemCase{"EncryptedTraditionalEmptyPassword", [] { return TestPki::Get().encryptedTraditionalKeyPem; },
                QString(), false, &TestPki::rsaLeaf},
        PemCase{"EncryptedTraditionalWrongPassword", [] { return TestPki::Get().encryptedTraditionalKeyPem; },
                QStringLiteral("wrong"), false, &TestPki::rsaLeaf},
        PemCase{"KeyAfterCertificate",
                [] { return TestPki::Get().ecLeaf.certPem + TestPki::Get().ecLeaf.keyPem; }, QString(), true,
                &TestPki::ecLeaf},
        PemCase{"CertificateOnly", [] { return TestPki::Get().ecLeaf.certPem; }, QString(), false,
                &TestPki::ecLeaf},
        PemCase{"Empty", [] { return QString(); }, QString(), false, &TestPki::ecLeaf},
        PemCase{
            "Garbage",
            [] { return QStringLiteral("-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n"); },
            QString(), false, &TestPki::ecLeaf},
        PemCase{"Truncated", [] { return TestPki::Get().rsaLeaf.keyPem.left(300); }, QString(), false,
                &TestPki::rsaLeaf}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateKeyExportTest, EncryptedPkcs8UsesPbes2WithAes256AndOpensOnlyWithItsPassword) {
    const auto key = PrivateKey::FromPEM(TestPki::Get().rsaLeaf.keyPem.toLatin1(), QString());
    ASSERT_NE(key, nullptr);
    const QString pem = key->ToEncryptedPkcs8PEM(QStringLiteral("s3cret"));
    ASSERT_TRUE(pem.startsWith(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----")));
    EXPECT_EQ(PrivateKey::FromPEM(pem.toLatin1(), QString()), nullptr);
    EXPECT_EQ(PrivateKey::FromPEM(pem.toLatin1(), QStringLiteral("s3cret!")), nullptr);
    const auto back = PrivateKey::FromPEM(pem.toLatin1(), QStringLiteral("s3cret"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->JwkThumbprint(), key->JwkThumbprint());
    EXPECT_EQ(key->ToEncryptedPkcs8PEM(QString()), "");

    const QByteArray text = pem.toLatin1();
    BIO* bio = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    X509_SIG* sig = PEM_read_bio_PKCS8(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(sig, nullptr);
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig, &algorithm, nullptr);
    EXPECT_EQ(OBJ_obj2nid(algorithm->algorithm), NID_pbes2);
    auto* scheme =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(OBJ_obj2nid(scheme->encryption->algorithm), NID_aes_256_cbc);
    PBE2PARAM_free(scheme);
    X509_SIG_free(sig);
}

TEST(PrivateKeyExportTest, Pkcs8PemLoadsBackToTheSameKey) {
    for (const TestIdentity* owner : {&TestPki::Get().rsaLeaf, &TestPki::Get().ecLeaf}) {
        const auto key = PrivateKey::FromNative(owner->key.get());
        ASSERT_NE(key, nullptr);
        const QString pem = key->ToPkcs8PEM();
        EXPECT_TRUE(pem.startsWith(QLatin1String("-----BEGIN PRIVATE KEY-----\n")));
        const auto back = PrivateKey::FromPEM(pem.toLatin1(), QString());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(back->Native(), owner->key.get()), 1);
    }
}

TEST(PrivateKeyExportTest, DerFormsArePkcs1ForRsaAndSec1WithSpkiForEc) {
    const auto rsa = PrivateKey::FromNative(TestPki::Get().rsaLeaf.key.get());
    const auto ec = PrivateKey::FromNative(TestPki::Get().ecLeaf.key.get());
    ASSERT_TRUE(rsa && ec);

    const auto parses = [](const QByteArray& der, auto parse) {
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
        auto* object = parse(&cursor, static_cast<long>(der.size()));
        const bool whole = object != nullptr &&
                           cursor == reinterpret_cast<const unsigned char*>(der.constData()) + der.size();
        return std::make_pair(object, whole);
    };

    // RSAPrivateKey (PKCS#1) and ECPrivateKey (SEC1) parse as the type-specific forms, not as PKCS#8.
    for (const auto& [key, type] : {std::make_pair(rsa, EVP_PKEY_RSA), std::make_pair(ec, EVP_PKEY_EC)}) {
        const QByteArray der = key->ToDER();
        ASSERT_FALSE(der.isEmpty());
        auto [parsed, whole] = parses(
            der, [type](const unsigned char** c, long l) { return d2i_PrivateKey(type, nullptr, c, l); });
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(whole);
        EXPECT_EQ(EVP_PKEY_eq(parsed, key->Native()), 1);
        EVP_PKEY_free(parsed);
        auto [pkcs8, ignored] = parses(
            der, [](const unsigned char** c, long l) { return d2i_PKCS8_PRIV_KEY_INFO(nullptr, c, l); });
        EXPECT_EQ(pkcs8, nullptr);
        PKCS8_PRIV_KEY_INFO_free(pkcs8);
    }
    // SEC1: the version INTEGER 1 opens the sequence.
    const QByteArray ecDer = ec->ToDER();
    const int header = (static_cast<unsigned char>(ecDer[1]) & 0x80) ? 2 + (ecDer[1] & 0x7F) : 2;
    EXPECT_EQ(ecDer.mid(header, 3), QByteArray("\x02\x01\x01", 3));

    // Public keys: RSAPublicKey (PKCS#1) for RSA, SubjectPublicKeyInfo for EC.
    const QByteArray rsaPublic = rsa->GetPublicKey()->ToDER();
    auto [rsaParsed, rsaWhole] = parses(rsaPublic, [](const unsigned char** c, long l) {
        return d2i_PublicKey(EVP_PKEY_RSA, nullptr, c, l);
    });
    ASSERT_NE(rsaParsed, nullptr);
    EXPECT_TRUE(rsaWhole);
    EXPECT_EQ(EVP_PKEY_eq(rsaParsed, rsa->Native()), 1);
    EVP_PKEY_free(rsaParsed);
    auto [notSpki, ignored] =
        parses(rsaPublic, [](const unsigned char** c, long l) { return d2i_PUBKEY(nullptr, c, l); });
    EXPECT_EQ(notSpki, nullptr);
    EVP_PKEY_free(notSpki);

    const QByteArray ecPublic = ec->GetPublicKey()->ToDER();
    auto [ecParsed, ecWhole] =
        parses(ecPublic, [](const unsigned char** c, long l) { return d2i_PUBKEY(nullptr, c, l); });
    ASSERT_NE(ecParsed, nullptr);
    EXPECT_TRUE(ecWhole);
    EXPECT_EQ(EVP_PKEY_eq(ecParsed, ec->Native()), 1);
    EVP_PKEY_free(ecParsed);
}

TEST(PublicKeyTest, PemIsSubjectPublicKeyInfoAndHoldsNoPrivateHalf) {
    for (const TestIdentity* owner : {&TestPki::Get().rsaLeaf, &TestPki::Get().ecLeaf}) {
        const auto key = PrivateKey::FromNative(owner->key.get());
        ASSERT_NE(key, nullptr);
        const auto publicKey = key->GetPublicKey();
        ASSERT_NE(publicKey, nullptr);
        const QString pem = publicKey->ToPEM();
        EXPECT_TRUE(pem.startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----\n")));
        EXPECT_EQ(PrivateKey::FromNative(publicKey->Native()), nullptr);
    }
}

}  // namespace
