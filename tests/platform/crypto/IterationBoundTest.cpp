#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"
#include "support/ChainIsolation.h"
#include "support/CraftedPkcs12.h"
#include "support/IterationCounts.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <functional>

using namespace testsupport;

namespace {

// Password-protected input whose iteration counts were edited; `derivations` is how many key
// derivations loading it may start (each refused by the probe, so none runs).
struct HostileCase {
    const char* name;
    std::function<QByteArray()> data;
    int derivations = 0;
};

using testsupport::PrintTo;

class IterationBoundTest : public testing::TestWithParam<HostileCase> {
  protected:
    testsupport::ChainIsolation mChains;
    const TestPki& pki = TestPki::Get();
};

// A count out of bound is refused from the file's structure, before any key is derived: with the
// bound missing, the MAC case would run 2^31-1 iterations, and the others would reach the probe.
TEST_P(IterationBoundTest, CountsOutOfBoundAreRefusedBeforeAnyDerivation) {
    const QByteArray data = GetParam().data();
    const KeyDerivationProbe probe(/*refuse=*/true);
    EXPECT_FALSE(CertificateBundle::Load(data, pki.password));
    EXPECT_EQ(PrivateKey::FromPEM(data, pki.password), nullptr);
    EXPECT_EQ(probe.Count(), GetParam().derivations);
}

QByteArray Raised(const QByteArray& pfx, Pkcs12Count where, std::int64_t count) {
    return WithIterationCount(pfx, TestPki::Get().password, where, count);
}

QByteArray BundleWithKey(const QString& keyPem) {
    const TestPki& pki = TestPki::Get();
    return (pki.ecLeaf.certPem + keyPem + pki.intermediate.certPem).toLatin1();
}

constexpr std::int64_t kMaxWork = static_cast<std::int64_t>(openssl_support::kMaxDerivationWork);

// The EC leaf's key, encrypted with PBKDF2 and the PRF at `count` iterations, in a bundle.
QByteArray PemKey(int prfNid, std::int64_t count) {
    const TestPki& pki = TestPki::Get();
    return BundleWithKey(
        WithIterationCount(KeyToPbkdf2Pkcs8Pem(pki.ecLeaf.keyPem, pki.password, prfNid), count));
}

INSTANTIATE_TEST_SUITE_P(
    Files, IterationBoundTest,
    testing::Values(
        HostileCase{
            "MacCount",
            [] { return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::Mac, kHostileIterations); }},
        HostileCase{"Pbkdf2CountOfTheCertificates",
                    [] {
                        return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                      kHostileIterations);
                    }},
        HostileCase{"Pbkdf2CountOfTheKey",
                    [] {
                        return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::ShroudedKey,
                                      kHostileIterations);
                    }},
        HostileCase{"LegacyRc2CountOfTheCertificates",
                    [] {
                        return Raised(TestPki::Get().pfxLegacyRc2, Pkcs12Count::EncryptedSafe,
                                      kHostileIterations);
                    }},
        HostileCase{
            "LegacyTripleDesCountOfTheKey",
            [] { return Raised(TestPki::Get().pfxLegacyRc2, Pkcs12Count::ShroudedKey, kHostileIterations); }},
        HostileCase{"OneAboveTheBound",
                    [] {
                        return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                      openssl_support::kMaxDerivationWork + 1);
                    }},
        // The bound of a whole file counts its MAC (SHA-256 at 2,048: one hash per iteration,
        // 1,024) and its key (PBKDF2-HMAC-SHA-256 at 2,048 for a 32-byte key: 2,048) with the
        // certificates' safe. The bound itself is allowed: the first derivation starts (and
        // the probe refuses it); one more is refused before any.
        HostileCase{"TheFileAtItsBound",
                    [] {
                        return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                      kMaxWork - 1024 - 2048);
                    },
                    1},
        HostileCase{"TheFileOneAboveItsBound",
                    [] {
                        return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                      kMaxWork - 1024 - 2048 + 1);
                    }},
        // A count costs what its derivation does. A 32-byte key takes two blocks of
        // HMAC-SHA-1 per iteration...
        HostileCase{"Sha1KeyOfTwoBlocksAtItsBound", [] { return PemKey(NID_hmacWithSHA1, kMaxWork / 2); }, 2},
        HostileCase{"Sha1KeyOfTwoBlocksAboveItsBound",
                    [] { return PemKey(NID_hmacWithSHA1, kMaxWork / 2 + 1); }},
        // ... an iteration of HMAC-SHA-512 costs three of SHA-256 ...
        HostileCase{"Sha512KeyAtItsBound", [] { return PemKey(NID_hmacWithSHA512, kMaxWork / 3); }, 2},
        HostileCase{"Sha512KeyAboveItsBound", [] { return PemKey(NID_hmacWithSHA512, kMaxWork / 3 + 1); }},
        // ... and a 3DES key of a PKCS#12 file derives three blocks of SHA-1 (key and IV),
        // at one hash each, beside its MAC (1,024) and its RC2 certificates (two blocks at
        // 2,048: 2,048).
        HostileCase{"TripleDesKeyAtItsBound",
                    [] {
                        return Raised(TestPki::Get().pfxLegacyRc2, Pkcs12Count::ShroudedKey,
                                      (kMaxWork - 1024 - 2048) * 2 / 3);
                    },
                    1},
        HostileCase{"TripleDesKeyAboveItsBound",
                    [] {
                        return Raised(TestPki::Get().pfxLegacyRc2, Pkcs12Count::ShroudedKey,
                                      (kMaxWork - 1024 - 2048) * 2 / 3 + 1);
                    }},
        HostileCase{"Pbkdf2CountOfAPemKey",
                    [] {
                        return BundleWithKey(
                            WithIterationCount(TestPki::Get().encryptedPkcs8KeyPem, kHostileIterations));
                    }},
        HostileCase{"ScryptWorkOfAPemKey",
                    [] {
                        const TestPki& pki = TestPki::Get();
                        return BundleWithKey(WithIterationCount(
                            KeyToScryptPkcs8Pem(pki.ecLeaf.keyPem, pki.password), kMaxWork));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files as real systems write them load as before, each derivation run once.
TEST(IterationBoundLoadTest, FilesOfEveryCurrentFormStillLoad) {
    const testsupport::ChainIsolation chains;
    const TestPki& pki = TestPki::Get();
    const QString scryptKey = KeyToScryptPkcs8Pem(pki.ecLeaf.keyPem, pki.password);
    for (const QByteArray& pfx : {pki.pfxWithPassword, pki.pfxLegacyRc2}) {
        const KeyDerivationProbe probe;
        const auto container = CertificateBundle::FromPFX(pfx, pki.password);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->Certificates().size(), 3u);
        EXPECT_EQ(container->PrivateKeys().size(), 1u);
        EXPECT_EQ(probe.Count(), 2);  // the certificates' safe and the key
    }
    const KeyDerivationProbe probe;
    EXPECT_NE(PrivateKey::FromPEM(pki.encryptedPkcs8KeyPem.toLatin1(), pki.password), nullptr);
    EXPECT_NE(PrivateKey::FromPEM(scryptKey.toLatin1(), pki.password), nullptr);
    EXPECT_EQ(probe.Count(), 2);
}

// Files in the forms common tools write (OpenSSL, NSS, GnuTLS, keytool, Python), with 1,000,000
// iterations for every part, are within the bound: loading them goes on to derive (the probe refuses
// each derivation; a MAC raised here no longer verifies, so those stop at the MAC).
struct ToolCase {
    const char* name;
    std::function<QByteArray()> data;
    int derivations;
};

constexpr std::int64_t kMillion = 1'000'000;

QByteArray EveryCountRaised(QByteArray pfx) {
    for (const Pkcs12Count where : {Pkcs12Count::EncryptedSafe, Pkcs12Count::ShroudedKey, Pkcs12Count::Mac}) {
        pfx = Raised(pfx, where, kMillion);
    }
    return pfx;
}

const ToolCase kToolCases[] = {
    // PBES2 with AES-256 and HMAC-SHA-256, a SHA-256 MAC: OpenSSL 3, keytool since Java 17, NSS, Python.
    {"Pkcs12Aes256", [] { return EveryCountRaised(TestPki::Get().pfxWithPassword); }, 0},
    // RC2-40 certificates and a 3DES key: openssl -legacy, keytool of Java 8, older systems.
    {"Pkcs12Rc2AndTripleDes", [] { return EveryCountRaised(TestPki::Get().pfxLegacyRc2); }, 0},
    // 3DES throughout: Python's and NSS's choice for old importers.
    {"Pkcs12TripleDesThroughout",
     [] {
         const TestPki& pki = TestPki::Get();
         return EveryCountRaised(
             CraftPkcs12(pki.password, {{true, 2048, {CertificateBag(pki.rsaLeaf), CertificateBag(pki.root)}},
                                        {false, 0, {ShroudedKeyBag(pki.rsaLeaf.key)}}}));
     },
     0},
    // PEM keys with PBKDF2 over HMAC-SHA-1 (older GnuTLS) and HMAC-SHA-512.
    {"PemKeySha1", [] { return PemKey(NID_hmacWithSHA1, kMillion); }, 1},
    {"PemKeySha512", [] { return PemKey(NID_hmacWithSHA512, kMillion); }, 1},
};

class ToolFileBoundTest : public testing::TestWithParam<ToolCase> {
  protected:
    testsupport::ChainIsolation mChains;
};

TEST_P(ToolFileBoundTest, IsWithinTheBound) {
    const QByteArray data = GetParam().data();
    const KeyDerivationProbe probe(/*refuse=*/true);
    auto failure = CertificateBundle::Failure::None;
    EXPECT_FALSE(
        CertificateBundle::Load(data, TestPki::Get().password, CertificateBundle::Keys::All, &failure));
    EXPECT_EQ(failure, CertificateBundle::Failure::NotOpened);
    EXPECT_EQ(probe.Count(), GetParam().derivations);
}

INSTANTIATE_TEST_SUITE_P(Files, ToolFileBoundTest, testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
