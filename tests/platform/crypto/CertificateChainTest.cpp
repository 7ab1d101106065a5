/*
 * Checks how X509Certificate::Chain builds a path from a certificate up through its issuers.
 * Issuers can come from three places: the certificates loaded with it, certificates a caller
 * offers for each issuer name asked, and the trusted roots once a location is set. Load joins
 * fixture PEMs into one input and keeps its first certificate, so the rest become that
 * certificate's bundle. The tests cover bundle order, bundle-before-offer precedence, signature
 * checks on candidates, and chains that must stop at cycles and at self-issued names.
 */
#include "platform/crypto/TrustedRoots.h"
#include "platform/crypto/X509Certificate.h"
#include "support/ChainIsolation.h"
#include "support/TestPki.h"
#include "support/X509Names.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace testsupport;

namespace {

// Chains end in the trusted roots; each test points them at nothing or at its own.
class CertificateChainTest : public testing::Test {
  protected:
    testsupport::ChainIsolation mChains;

    // The first identity in the list becomes the certificate; the others are its only issuers from
    // the bundle.
    static std::shared_ptr<X509Certificate> Load(const std::vector<const TestIdentity*>& bundle) {
        return X509Certificate::FromPEM(JoinPem(bundle).toLatin1());
    }

    const TestPki& pki = TestPki::Get();
    const QStringList kFullChain = {QStringLiteral("rsa.dravon.example"),
                                    QStringLiteral("Dravon Test Intermediate CA"),
                                    QStringLiteral("Dravon Test Root CA")};
};

TEST_F(CertificateChainTest, IssuersComeFromTheSameBundleInAnyOrder) {
    // The root is listed before the intermediate, but the chain still runs leaf, intermediate,
    // root.
    const auto cert = Load({&pki.rsaLeaf, &pki.root, &pki.intermediate});
    ASSERT_NE(cert, nullptr);
    const auto chain = cert->Chain();
    EXPECT_EQ(CommonNames(chain), kFullChain);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0]->Sha1Thumbprint(), cert->Sha1Thumbprint());
    EXPECT_EQ(chain[1]->ToDER(), pki.intermediate.certDer);
    EXPECT_EQ(chain[2]->ToDER(), pki.root.certDer);
}

TEST_F(CertificateChainTest, ALoneCertificateEndsItsChainWhenNoIssuerIsKnown) {
    const auto cert = Load({&pki.rsaLeaf});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(CommonNames(cert->Chain()), QStringList{QStringLiteral("rsa.dravon.example")});
}

// What this run loaded before is no source of issuers: the same certificate gets the same chain
// whatever was opened earlier, unless its caller offers the issuers.
TEST_F(CertificateChainTest, CertificatesLoadedEarlierAreNoIssuersUnlessOffered) {
    // The root and the intermediate are loaded on their own and kept alive, yet the leaf's chain
    // ignores them.
    const auto root = Load({&pki.root});
    const auto intermediate = X509Certificate::FromDER(pki.intermediate.certDer);
    ASSERT_TRUE(root && intermediate);
    const auto cert = Load({&pki.rsaLeaf});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(CommonNames(cert->Chain()), QStringList{QStringLiteral("rsa.dravon.example")});

    QStringList asked;
    // The callback receives an issuer's distinguished name and returns the candidates whose
    // subject equals it.
    const auto offered = cert->Chain([&](const QString& subject) {
        asked.append(subject);
        std::vector<std::shared_ptr<X509Certificate>> found;
        for (const auto& candidate : {root, intermediate}) {
            if (candidate->SubjectDistinguishedName() == subject) {
                found.push_back(candidate);
            }
        }
        return found;
    });
    EXPECT_EQ(CommonNames(offered), kFullChain);
    // Only two names are asked for: the leaf's issuer (the intermediate), then the intermediate's
    // issuer (the root). The root is self-signed, so no third name is asked.
    EXPECT_EQ(asked, (QStringList{cert->IssuerDistinguishedName(), intermediate->IssuerDistinguishedName()}));
}

TEST_F(CertificateChainTest, TheChainEndsInATrustedRoot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("roots.pem"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pki.root.certPem.toLatin1());
    }
    // The file holds only the root. The leaf-and-intermediate bundle then gains it as its third
    // link.
    ASSERT_TRUE(TrustedRoots::UseLocation(file));
    const auto cert = Load({&pki.rsaLeaf, &pki.intermediate});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(CommonNames(cert->Chain()), kFullChain);

    TrustedRoots::Disable();
    // After Disable, the same certificate's chain falls back to what its bundle holds.
    EXPECT_EQ(cert->Chain().size(), 2u);
    // A location that does not exist is refused with false.
    EXPECT_FALSE(TrustedRoots::UseLocation(dir.filePath(QStringLiteral("missing.pem"))));
}

// The certificates a certificate came with are asked first, at every step: an offered reissue of
// the intermediate is passed over, and the bundle's root still ends a chain whose intermediate was
// offered.
TEST_F(CertificateChainTest, TheBundleIsAskedBeforeTheOfferedCertificates) {
    // A reissued intermediate: same name and key, another certificate.
    IssueOptions options;
    options.commonName = pki.intermediate.commonName;
    options.subjectPrefix = {{QStringLiteral("C"), QStringLiteral("DE")},
                             {QStringLiteral("O"), QStringLiteral("Dravon Test PKI")}};
    options.key = pki.intermediate.key;
    options.ca = true;
    options.issuer = &pki.root;
    // The start of validity is moved by 3600 seconds, which gives a different DER for the same
    // name and key; the next line asserts that.
    options.notBefore = kDefaultNotBefore + 3600;
    const TestIdentity reissued = Issue(options);
    ASSERT_NE(reissued.certDer, pki.intermediate.certDer);
    // The reissue is offered for every name asked, including the root's name.
    const auto offerReissued = [&](const QString&) {
        return std::vector<std::shared_ptr<X509Certificate>>{Load({&reissued})};
    };

    const auto withOriginal = Load({&pki.rsaLeaf, &pki.intermediate});
    ASSERT_NE(withOriginal, nullptr);
    // The bundle's own intermediate wins at position 1 over the offered reissue.
    EXPECT_EQ(withOriginal->Chain(offerReissued).at(1)->ToDER(), pki.intermediate.certDer);

    const auto withRoot = Load({&pki.rsaLeaf, &pki.root});
    ASSERT_NE(withRoot, nullptr);
    // The bundle has no intermediate here, so the offered reissue fills position 1. The root at
    // position 2 can only come from the bundle, because the offer returns just the reissue.
    const auto chain = withRoot->Chain(offerReissued);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1]->ToDER(), reissued.certDer);
    EXPECT_EQ(chain[2]->ToDER(), pki.root.certDer);
}

TEST_F(CertificateChainTest, AnIssuerWhoseKeyDoesNotVerifyTheSignatureIsPassedOver) {
    IssueOptions options;
    options.commonName = pki.intermediate.commonName;
    options.subjectPrefix = {{QStringLiteral("C"), QStringLiteral("DE")},
                             {QStringLiteral("O"), QStringLiteral("Dravon Test PKI")}};
    options.ca = true;
    options.issuer = &pki.root;
    // No key is set in the options, so the impostor has a key of its own and not the
    // intermediate's.
    const TestIdentity impostor = Issue(options);  // same name, another key

    const auto cert = Load({&pki.ecLeaf, &impostor, &pki.root});
    ASSERT_NE(cert, nullptr);
    // The impostor's key does not verify the leaf's signature, and the root did not sign the leaf,
    // so the chain stops at the leaf.
    EXPECT_EQ(cert->Chain().size(), 1u);
}

TEST_F(CertificateChainTest, IssuersThatNameEachOtherDoNotLoop) {
    const auto [certA, certB] = MakeIssuerCycle();

    const auto cert = Load({&certA, &certB});
    ASSERT_NE(cert, nullptr);
    // A issues B and B issues A. The chain takes each once and stops instead of returning to A.
    EXPECT_EQ(CommonNames(cert->Chain()),
              (QStringList{QStringLiteral("Cycle A"), QStringLiteral("Cycle B")}));
}

TEST_F(CertificateChainTest, ACertificateNamingItselfAsIssuerWithoutBeingSelfSignedDoesNotLoop) {
    IssueOptions options;
    options.commonName = QStringLiteral("mirror.dravon.example");
    // Signed with a fresh key, not the certificate's own: the issuer name equals the subject, but
    // the signature does not verify under its own key.
    options.signingKey = NewEcKey();
    const TestIdentity mirror = Issue(options);
    // Loaded twice, so the bundle offers the same certificate as its own issuer.
    const auto cert = Load({&mirror, &mirror});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(CommonNames(cert->Chain()), QStringList{QStringLiteral("mirror.dravon.example")});
}

TEST_F(CertificateChainTest, ASelfSignedCertificateIsItsOwnChain) {
    for (const TestIdentity* identity : {&pki.root, &pki.selfSigned}) {
        // The intermediate in the bundle is not added, because a self-signed certificate ends its
        // chain at itself.
        const auto cert = Load({identity, &pki.intermediate});
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(CommonNames(cert->Chain()), QStringList{identity->commonName});
    }
}

}  // namespace
