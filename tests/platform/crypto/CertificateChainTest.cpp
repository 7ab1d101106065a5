#include "platform/crypto/CertificateChain.h"
#include "platform/crypto/X509Certificate.h"
#include "support/ChainIsolation.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace testsupport;

namespace {

// Chains depend on what the process has loaded before; each test starts from nothing.
class CertificateChainTest : public testing::Test {
  protected:
    testsupport::ChainIsolation mChains;

    static QStringList Names(const std::vector<std::shared_ptr<X509Certificate>>& chain) {
        QStringList names;
        for (const auto& member : chain) {
            names.append(member->SubjectCommonName());
        }
        return names;
    }

    static std::shared_ptr<X509Certificate> Load(const std::vector<const TestIdentity*>& bundle) {
        return X509Certificate::FromPEM(JoinPem(bundle).toLatin1());
    }

    const TestPki& pki = TestPki::Get();
    const QStringList kFullChain = {QStringLiteral("rsa.dravon.example"),
                                    QStringLiteral("Dravon Test Intermediate CA"),
                                    QStringLiteral("Dravon Test Root CA")};
};

TEST_F(CertificateChainTest, IssuersComeFromTheSameBundleInAnyOrder) {
    const auto cert = Load({&pki.rsaLeaf, &pki.root, &pki.intermediate});
    ASSERT_NE(cert, nullptr);
    const auto chain = cert->Chain();
    EXPECT_EQ(Names(chain), kFullChain);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0]->Sha1Thumbprint(), cert->Sha1Thumbprint());
    EXPECT_EQ(chain[1]->ToDER(), pki.intermediate.certDer);
    EXPECT_EQ(chain[2]->ToDER(), pki.root.certDer);
}

TEST_F(CertificateChainTest, ALoneCertificateEndsItsChainWhenNoIssuerIsKnown) {
    const auto cert = Load({&pki.rsaLeaf});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Names(cert->Chain()), QStringList{QStringLiteral("rsa.dravon.example")});
}

TEST_F(CertificateChainTest, IssuersLoadedEarlierInTheRunAreFoundInThePool) {
    ASSERT_NE(Load({&pki.root}), nullptr);
    ASSERT_NE(X509Certificate::FromDER(pki.intermediate.certDer), nullptr);
    const auto cert = Load({&pki.rsaLeaf});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Names(cert->Chain()), kFullChain);

    CertificatePool::Clear();
    EXPECT_EQ(cert->Chain().size(), 1u);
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
    ASSERT_TRUE(TrustedRoots::UseLocation(file));
    const auto cert = Load({&pki.rsaLeaf, &pki.intermediate});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Names(cert->Chain()), kFullChain);

    TrustedRoots::Disable();
    EXPECT_EQ(cert->Chain().size(), 2u);
    EXPECT_FALSE(TrustedRoots::UseLocation(dir.filePath(QStringLiteral("missing.pem"))));
}

TEST_F(CertificateChainTest, TheBundleIsAskedBeforeThePool) {
    // A reissued intermediate: same name and key, another certificate.
    IssueOptions options;
    options.commonName = pki.intermediate.commonName;
    options.subjectPrefix = {{QStringLiteral("C"), QStringLiteral("DE")},
                             {QStringLiteral("O"), QStringLiteral("Dravon Test PKI")}};
    options.key = pki.intermediate.key;
    options.ca = true;
    options.issuer = &pki.root;
    options.notBefore = kDefaultNotBefore + 3600;
    const TestIdentity reissued = Issue(options);
    ASSERT_NE(reissued.certDer, pki.intermediate.certDer);

    ASSERT_NE(Load({&reissued}), nullptr);
    const auto withOriginal = Load({&pki.rsaLeaf, &pki.intermediate});
    ASSERT_NE(withOriginal, nullptr);
    EXPECT_EQ(withOriginal->Chain().at(1)->ToDER(), pki.intermediate.certDer);

    const auto withReissued = Load({&pki.rsaLeaf, &reissued});
    ASSERT_NE(withReissued, nullptr);
    EXPECT_EQ(withReissued->Chain().at(1)->ToDER(), reissued.certDer);
}

TEST_F(CertificateChainTest, AnIssuerWhoseKeyDoesNotVerifyTheSignatureIsPassedOver) {
    IssueOptions options;
    options.commonName = pki.intermediate.commonName;
    options.subjectPrefix = {{QStringLiteral("C"), QStringLiteral("DE")},
                             {QStringLiteral("O"), QStringLiteral("Dravon Test PKI")}};
    options.ca = true;
    options.issuer = &pki.root;
    const TestIdentity impostor = Issue(options);  // same name, another key

    const auto cert = Load({&pki.ecLeaf, &impostor, &pki.root});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->Chain().size(), 1u);
}

TEST_F(CertificateChainTest, IssuersThatNameEachOtherDoNotLoop) {
    const KeyHandle keyA = NewEcKey();
    const KeyHandle keyB = NewEcKey();
    IssueOptions a;
    a.commonName = QStringLiteral("Cycle A");
    a.key = keyA;
    a.signingKey = keyB;
    a.issuerCommonName = QStringLiteral("Cycle B");
    a.ca = true;
    IssueOptions b = a;
    b.commonName = QStringLiteral("Cycle B");
    b.key = keyB;
    b.signingKey = keyA;
    b.issuerCommonName = QStringLiteral("Cycle A");
    const TestIdentity certA = Issue(a);
    const TestIdentity certB = Issue(b);

    const auto cert = Load({&certA, &certB});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Names(cert->Chain()), (QStringList{QStringLiteral("Cycle A"), QStringLiteral("Cycle B")}));
}

TEST_F(CertificateChainTest, ACertificateNamingItselfAsIssuerWithoutBeingSelfSignedDoesNotLoop) {
    IssueOptions options;
    options.commonName = QStringLiteral("mirror.dravon.example");
    options.signingKey = NewEcKey();
    const TestIdentity mirror = Issue(options);
    const auto cert = Load({&mirror, &mirror});
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Names(cert->Chain()), QStringList{QStringLiteral("mirror.dravon.example")});
}

TEST_F(CertificateChainTest, ASelfSignedCertificateIsItsOwnChain) {
    for (const TestIdentity* identity : {&pki.root, &pki.selfSigned}) {
        const auto cert = Load({identity, &pki.intermediate});
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(Names(cert->Chain()), QStringList{identity->commonName});
    }
}

TEST_F(CertificateChainTest, ThePoolKeepsEachCertificateOnceAndStaysBounded) {
    ASSERT_NE(Load({&pki.root, &pki.intermediate}), nullptr);
    ASSERT_NE(Load({&pki.root}), nullptr);
    const auto root = X509Certificate::FromDER(pki.root.certDer);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CertificatePool::Size(), 2u);

    // One key signs them all, so that making many certificates stays cheap.
    IssueOptions options;
    options.key = NewEcKey();
    const auto addBulk = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            options.commonName = QStringLiteral("bulk-%1.dravon.example").arg(i);
            ASSERT_NE(X509Certificate::FromDER(Issue(options).certDer), nullptr);
        }
    };
    addBulk(0, CertificatePool::kCapacity - 2);
    EXPECT_EQ(CertificatePool::Size(), CertificatePool::kCapacity);
    // Loading the root again is a use: it moves to the end of the line.
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    addBulk(CertificatePool::kCapacity, CertificatePool::kCapacity + 5);
    EXPECT_EQ(CertificatePool::Size(), CertificatePool::kCapacity);

    // The entries used least recently made room: the intermediate is gone, the
    // root that was used again is still the pooled object.
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    const auto leaf = X509Certificate::FromPEM(pki.rsaLeaf.certPem.toLatin1());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->Chain().size(), 1u);
}

TEST_F(CertificateChainTest, BytesLoadedBeforeGiveThePooledCertificate) {
    const auto first = X509Certificate::FromPEM(pki.root.certPem.toUtf8());
    const auto again = X509Certificate::FromPEM(pki.root.certPem.toUtf8());
    const auto asDer = X509Certificate::FromDER(pki.root.certDer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again->Native(), first->Native());
    EXPECT_EQ(asDer->Native(), first->Native());

    // Other bytes are another certificate; a pool cleared parses anew.
    EXPECT_NE(X509Certificate::FromPEM(pki.intermediate.certPem.toUtf8())->Native(), first->Native());
    CertificatePool::Clear();
    EXPECT_NE(X509Certificate::FromPEM(pki.root.certPem.toUtf8())->Native(), first->Native());
    // Bytes that are no certificate stay refused however often they come.
    const QByteArray broken = pki.root.certDer.left(pki.root.certDer.size() / 2);
    EXPECT_EQ(X509Certificate::FromDER(broken), nullptr);
    EXPECT_EQ(X509Certificate::FromDER(broken), nullptr);
}

}  // namespace
