#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/PfxContents.h"
#include "support/ChainIsolation.h"
#include "support/Items.h"
#include "support/IterationCounts.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// One opening serves both factories: the key derivations of the file run once, whatever is taken.
TEST(PfxContentsTest, CertificateAndKeyComeFromOneOpening) {
    const testsupport::ChainIsolation chains;
    const TestPki& pki = TestPki::Get();
    const KeyDerivationProbe probe;
    const auto contents = PfxContents::Load(pki.pfxWithPassword, pki.password);
    ASSERT_NE(contents, nullptr);
    const int perOpening = probe.Count();
    EXPECT_EQ(perOpening, 2);  // the certificates' safe and the key

    const auto cert = Certificate::FromPFX(*contents);
    const auto key = KeyPair::FromPFX(*contents);
    ASSERT_TRUE(cert && key);
    EXPECT_EQ(cert->CommonName(), "rsa.dravon.example");
    EXPECT_EQ(key->Thumbprint(), cert->KeyThumbprint());
    EXPECT_EQ(key->Label(), "Imported private key");
    EXPECT_EQ(probe.Count(), perOpening);

    EXPECT_EQ(PfxContents::Load(pki.pfxWithPassword, QStringLiteral("wrong")), nullptr);
    EXPECT_EQ(PfxContents::Load(pki.rsaLeaf.keyPem.toLatin1().left(40), QString()), nullptr);
}

struct BundleCase {
    const char* name;
    std::vector<const TestIdentity*> (*certificates)();
    const char* chosen;
    std::size_t outside;  // certificates of the file that the chosen one's chain leaves out
};

using testsupport::PrintTo;

class PfxContentsBundleTest : public testing::TestWithParam<BundleCase> {
  protected:
    testsupport::ChainIsolation mChains;
};

// Whatever the order, the leaf is chosen with its whole chain, and what the chain leaves out is
// counted.
TEST_P(PfxContentsBundleTest, TheLeafIsChosenWithItsChainAndTheRestCounted) {
    const BundleCase& c = GetParam();
    const auto contents = PfxContents::Load(JoinPem(c.certificates()).toLatin1(), QString());
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->CertificateCount(), c.certificates().size());
    EXPECT_EQ(contents->PrivateKeyCount(), 0u);
    const auto cert = Certificate::FromPFX(*contents);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->CommonName(), c.chosen);
    const auto chain = cert->Chain();
    EXPECT_EQ(contents->CountOutside(chain), c.outside)
        << testsupport::CommonNames(chain).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, PfxContentsBundleTest,
    testing::Values(
        BundleCase{"ForwardOrder",
                   [] {
                       const TestPki& p = TestPki::Get();
                       return std::vector<const TestIdentity*>{&p.rsaLeaf, &p.intermediate, &p.root};
                   },
                   "rsa.dravon.example", 0},
        BundleCase{"ReverseOrder",
                   [] {
                       const TestPki& p = TestPki::Get();
                       return std::vector<const TestIdentity*>{&p.root, &p.intermediate, &p.rsaLeaf};
                   },
                   "rsa.dravon.example", 0},
        BundleCase{
            "WithAnUnrelatedCertificate",
            [] {
                const TestPki& p = TestPki::Get();
                return std::vector<const TestIdentity*>{&p.selfSigned, &p.root, &p.intermediate, &p.rsaLeaf};
            },
            "rsa.dravon.example", 1},
        BundleCase{
            "TwoLeavesOfOneIssuer",
            [] {
                const TestPki& p = TestPki::Get();
                return std::vector<const TestIdentity*>{&p.root, &p.intermediate, &p.ecLeaf, &p.rsaLeaf};
            },
            "ec.dravon.example", 1},
        BundleCase{"ACertificateTwice",
                   [] {
                       const TestPki& p = TestPki::Get();
                       return std::vector<const TestIdentity*>{&p.intermediate, &p.rsaLeaf, &p.intermediate};
                   },
                   "rsa.dravon.example", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
