#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"
#include "support/ChainIsolation.h"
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

INSTANTIATE_TEST_SUITE_P(
    Files, IterationBoundTest,
    testing::Values(HostileCase{"MacCount",
                                [] {
                                    return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::Mac,
                                                  kHostileIterations);
                                }},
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
                    HostileCase{"LegacyTripleDesCountOfTheKey",
                                [] {
                                    return Raised(TestPki::Get().pfxLegacyRc2, Pkcs12Count::ShroudedKey,
                                                  kHostileIterations);
                                }},
                    HostileCase{"OneAboveTheBound",
                                [] {
                                    return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                                  openssl_support::kMaxIterations + 1);
                                }},
                    // The bound of a whole file counts its MAC and its key (2,048 each) with the
                    // certificates' safe. The bound itself is allowed: the first derivation starts
                    // (and the probe refuses it); one more is refused before any.
                    HostileCase{"TheFileAtItsBound",
                                [] {
                                    return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                                  openssl_support::kMaxFileWork - 2 * 2048);
                                },
                                1},
                    HostileCase{"TheFileOneAboveItsBound",
                                [] {
                                    return Raised(TestPki::Get().pfxWithPassword, Pkcs12Count::EncryptedSafe,
                                                  openssl_support::kMaxFileWork - 2 * 2048 + 1);
                                }},
                    HostileCase{"Pbkdf2CountOfAPemKey",
                                [] {
                                    return BundleWithKey(WithIterationCount(
                                        TestPki::Get().encryptedPkcs8KeyPem, kHostileIterations));
                                }},
                    HostileCase{"ScryptWorkOfAPemKey",
                                [] {
                                    const TestPki& pki = TestPki::Get();
                                    return BundleWithKey(WithIterationCount(
                                        KeyToScryptPkcs8Pem(pki.ecLeaf.keyPem, pki.password),
                                        openssl_support::kMaxIterations));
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

}  // namespace
