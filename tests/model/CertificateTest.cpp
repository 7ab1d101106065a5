#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/TrustedRoots.h"
#include "support/ChainIsolation.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Chains, and so the choice among a file's certificates, depend on what the process has loaded
// before; each test starts from nothing.
class CertificateTest : public testing::Test {
  protected:
    testsupport::ChainIsolation mChains;

    const TestPki& pki = TestPki::Get();
};

TEST_F(CertificateTest, PropertiesComeFromTheCertificate) {
    const auto cert = Certificate::FromPEM(pki.rsaLeaf.certPem);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->CommonName(), "rsa.dravon.example");
    EXPECT_EQ(cert->DistinguishedName(), "CN=rsa.dravon.example");
    EXPECT_EQ(cert->IssuerCommonName(), "Dravon Test Intermediate CA");
    EXPECT_EQ(cert->IssuerDistinguishedName(), "CN=Dravon Test Intermediate CA,O=Dravon Test PKI,C=DE");
    EXPECT_EQ(cert->AlternateNames(), "DNS:rsa.dravon.example, DNS:www.rsa.dravon.example");
    EXPECT_FALSE(cert->IsRoot());
    EXPECT_FALSE(cert->IsSelfSigned());
    EXPECT_EQ(cert->PEM(), pki.rsaLeaf.certPem);
    EXPECT_EQ(cert->DER(), pki.rsaLeaf.certDer);
    EXPECT_EQ(cert->Created(), QDateTime::fromSecsSinceEpoch(kDefaultNotBefore, Qt::UTC));
    EXPECT_EQ(cert->Expires(), QDateTime::fromSecsSinceEpoch(kDefaultNotAfter, Qt::UTC));
    EXPECT_EQ(cert->Expires().toSecsSinceEpoch(), kDefaultNotAfter);
    EXPECT_EQ(cert->Thumbprint().size(), 40);
    EXPECT_EQ(cert->Description(), "");

    const QStringList before = {cert->Thumbprint(), cert->KeyThumbprint(), cert->PEM(),
                                cert->DistinguishedName()};
    cert->SetDescription(QStringLiteral("web server"));
    EXPECT_EQ(cert->Description(), "web server");
    EXPECT_EQ(before, (QStringList{cert->Thumbprint(), cert->KeyThumbprint(), cert->PEM(),
                                   cert->DistinguishedName()}));
    EXPECT_EQ(cert->DER(), pki.rsaLeaf.certDer);
}

TEST_F(CertificateTest, KeyThumbprintIsTheThumbprintOfItsKeyPair) {
    for (const TestIdentity* identity : {&pki.rsaLeaf, &pki.ecLeaf, &pki.root}) {
        const auto cert = Certificate::FromPEM(identity->certPem);
        const auto key = KeyPair::FromPEM(identity->keyPem, QString());
        ASSERT_TRUE(cert && key);
        EXPECT_EQ(cert->KeyThumbprint(), key->Thumbprint()) << identity->commonName.toStdString();
        EXPECT_EQ(cert->KeyThumbprint().size(), 43);
    }
    EXPECT_NE(Certificate::FromPEM(pki.rsaLeaf.certPem)->KeyThumbprint(),
              Certificate::FromPEM(pki.ecLeaf.certPem)->KeyThumbprint());
}

TEST_F(CertificateTest, FromPemRefusesWhatIsNoCertificate) {
    const QList<QString> inputs = {
        QString(),
        QStringLiteral("   \n"),
        pki.rsaLeaf.keyPem,
        QString::fromLatin1(pki.pfxWithPassword),
        pki.rsaLeaf.certPem.left(pki.rsaLeaf.certPem.size() / 2),
    };
    for (const QString& input : inputs) {
        EXPECT_EQ(Certificate::FromPEM(input), nullptr) << input.left(40).toStdString();
    }
}

TEST_F(CertificateTest, ChainOfARootOrSelfSignedCertificateIsTheVeryObject) {
    for (const TestIdentity* identity : {&pki.root, &pki.selfSigned}) {
        const auto cert = Certificate::FromPEM(identity->certPem);
        ASSERT_NE(cert, nullptr);
        cert->SetDescription(QStringLiteral("kept"));
        const auto chain = cert->Chain();
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0], cert);
        EXPECT_EQ(chain[0]->Description(), "kept");
    }
}

TEST_F(CertificateTest, ChainOfALeafIsNewObjectsNearestIssuerFirst) {
    const auto leaf = Certificate::FromPEM(JoinPem({&pki.ecLeaf, &pki.root, &pki.intermediate}));
    ASSERT_NE(leaf, nullptr);
    leaf->SetDescription(QStringLiteral("not carried over"));
    const auto first = leaf->Chain();
    const auto second = leaf->Chain();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(first[0]->Thumbprint(), leaf->Thumbprint());
    EXPECT_EQ(first[1]->CommonName(), "Dravon Test Intermediate CA");
    EXPECT_EQ(first[2]->CommonName(), "Dravon Test Root CA");
    EXPECT_TRUE(first[2]->IsRoot());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i], leaf);
        EXPECT_NE(first[i], second[i]);
        EXPECT_EQ(first[i]->Thumbprint(), second[i]->Thumbprint());
        EXPECT_EQ(first[i]->Description(), "");
    }
}

TEST_F(CertificateTest, ChainEndsWhereIssuersRunInACircle) {
    const auto [certA, certB] = MakeIssuerCycle();
    const auto cert = Certificate::FromPEM(JoinPem({&certA, &certB}));
    ASSERT_NE(cert, nullptr);
    const auto chain = cert->Chain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1]->CommonName(), "Cycle B");

    // The same from a PKCS#12 file, where every certificate's chain is measured.
    const auto fromFile =
        Certificate::FromPFX(MakePkcs12(QStringLiteral("p"), nullptr, {&certA, &certB}), QStringLiteral("p"));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->CommonName(), "Cycle A");
}

TEST_F(CertificateTest, ChainOfACertificateNamingItselfAsIssuerWithoutBeingCaIsItself) {
    IssueOptions options;
    options.commonName = QStringLiteral("mirror.dravon.example");
    options.signingKey = NewEcKey();
    const TestIdentity mirror = Issue(options);
    const auto cert = Certificate::FromPEM(mirror.certPem + mirror.certPem);
    ASSERT_NE(cert, nullptr);
    EXPECT_FALSE(cert->IsSelfSigned());
    const auto chain = cert->Chain();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]->Thumbprint(), cert->Thumbprint());
}

enum class Form { Pem, Pkcs12 };

const char* FormName(Form form) {
    return form == Form::Pem ? "Pem" : "Pkcs12";
}
void PrintTo(Form form, std::ostream* out) {
    *out << FormName(form);
}

struct PickCase {
    const char* name;
    std::vector<const TestIdentity*> (*certificates)();
    const char* expected;
};

using testsupport::PrintTo;

class FromPfxPickTest : public testing::TestWithParam<std::tuple<PickCase, Form>> {
  protected:
    testsupport::ChainIsolation mChains;
};

TEST_P(FromPfxPickTest, TheLongestChainWinsAndTheEarlierOneOnATie) {
    const auto& [pick, form] = GetParam();
    const auto certificates = pick.certificates();
    const QString password = QStringLiteral("pick");
    const QByteArray data =
        form == Form::Pem ? JoinPem(certificates).toUtf8() : MakePkcs12(password, nullptr, certificates);
    const auto cert = Certificate::FromPFX(data, password);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->CommonName(), pick.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, FromPfxPickTest,
    testing::Combine(
        testing::Values(
            PickCase{"ChainsOfOneThreeTwo",
                     [] {
                         const TestPki& p = TestPki::Get();
                         return std::vector<const TestIdentity*>{&p.root, &p.rsaLeaf, &p.intermediate};
                     },
                     "rsa.dravon.example"},
            PickCase{
                "TieGoesToTheRsaLeafFirst",
                [] {
                    const TestPki& p = TestPki::Get();
                    return std::vector<const TestIdentity*>{&p.root, &p.intermediate, &p.rsaLeaf, &p.ecLeaf};
                },
                "rsa.dravon.example"},
            PickCase{
                "TieGoesToTheEcLeafFirst",
                [] {
                    const TestPki& p = TestPki::Get();
                    return std::vector<const TestIdentity*>{&p.ecLeaf, &p.rsaLeaf, &p.intermediate, &p.root};
                },
                "ec.dravon.example"},
            PickCase{"TwoLoneCertificates",
                     [] {
                         const TestPki& p = TestPki::Get();
                         return std::vector<const TestIdentity*>{&p.selfSigned, &p.root};
                     },
                     "self-signed.dravon.example"},
            PickCase{"IntermediateAboveRoot",
                     [] {
                         const TestPki& p = TestPki::Get();
                         return std::vector<const TestIdentity*>{&p.root, &p.intermediate};
                     },
                     "Dravon Test Intermediate CA"}),
        testing::Values(Form::Pem, Form::Pkcs12)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + FormName(std::get<1>(info.param));
    });

TEST_F(CertificateTest, FromPfxOpensOnlyWithThePassword) {
    EXPECT_EQ(Certificate::FromPFX(pki.pfxWithPassword, QString()), nullptr);
    EXPECT_EQ(Certificate::FromPFX(pki.pfxWithPassword, QStringLiteral("wrong")), nullptr);
    const auto cert = Certificate::FromPFX(pki.pfxWithPassword, pki.password);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->CommonName(), "rsa.dravon.example");

    const auto legacy = Certificate::FromPFX(pki.pfxLegacyRc2, pki.password);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->Thumbprint(), cert->Thumbprint());

    const auto empty = Certificate::FromPFX(pki.pfxEmptyPassword, QString());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->CommonName(), "ec.dravon.example");
}

TEST_F(CertificateTest, FromPfxRefusesContainersWithoutCertificatesAndBadData) {
    const auto keyOnly = CertificateBundle::FromPEM(pki.ecLeaf.keyPem.toLatin1(), QString());
    ASSERT_TRUE(keyOnly);
    const QList<QByteArray> inputs = {
        keyOnly->ToPFX(QStringLiteral("p")),
        pki.ecLeaf.keyPem.toLatin1(),
        QByteArray(),
        QByteArray("\x30\x82\x01\x00garbage", 12),
        pki.pfxWithPassword.left(pki.pfxWithPassword.size() - 1),
    };
    for (const QByteArray& input : inputs) {
        EXPECT_EQ(Certificate::FromPFX(input, QStringLiteral("p")), nullptr);
    }
}

TEST_F(CertificateTest, ABundleWithAnEncryptedKeyNeedsThePassword) {
    const QByteArray bundle =
        (pki.ecLeaf.certPem + pki.encryptedPkcs8KeyPem + pki.intermediate.certPem).toLatin1();
    EXPECT_EQ(Certificate::FromPFX(bundle, QString()), nullptr);
    const auto cert = Certificate::FromPFX(bundle, pki.password);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->CommonName(), "ec.dravon.example");
}

}  // namespace
