#include "platform/crypto/DecodedCertificates.h"
#include "platform/crypto/X509Certificate.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The cache's own tests count its entries, so each starts from an empty cache. A small capacity
// bounds it as the run's own does, and filling it costs a few certificates instead of thousands.
class DecodedCertificatesTest : public testing::Test {
  protected:
    static constexpr std::size_t kSmallCapacity = 16;

    void SetUp() override {
        DecodedCertificates::Clear();
        DecodedCertificates::SetCapacity(kSmallCapacity);
    }
    void TearDown() override {
        DecodedCertificates::SetCapacity(DecodedCertificates::kCapacity);
        DecodedCertificates::Clear();
    }

    const TestPki& pki = TestPki::Get();
};

TEST_F(DecodedCertificatesTest, EachCertificateIsKeptOnceAndTheCacheStaysBounded) {
    ASSERT_NE(X509Certificate::FromPEM(JoinPem({&pki.root, &pki.intermediate}).toLatin1()), nullptr);
    ASSERT_NE(X509Certificate::FromPEM(pki.root.certPem.toLatin1()), nullptr);
    const auto root = X509Certificate::FromDER(pki.root.certDer);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DecodedCertificates::Size(), 2u);
    const auto intermediate = X509Certificate::FromDER(pki.intermediate.certDer);
    ASSERT_NE(intermediate, nullptr);

    // One key signs them all, so that making many certificates stays cheap.
    IssueOptions options;
    options.key = NewEcKey();
    const auto addBulk = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            options.commonName = QStringLiteral("bulk-%1.dravon.example").arg(i);
            ASSERT_NE(X509Certificate::FromDER(Issue(options).certDer), nullptr);
        }
    };
    addBulk(0, kSmallCapacity - 2);
    EXPECT_EQ(DecodedCertificates::Size(), kSmallCapacity);
    // Loading the root again is a use: it moves to the end of the line.
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    addBulk(kSmallCapacity, kSmallCapacity + 5);
    EXPECT_EQ(DecodedCertificates::Size(), kSmallCapacity);

    // The entries used least recently made room: the intermediate is decoded anew, the root that was
    // used again is still the cached object.
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    EXPECT_NE(X509Certificate::FromDER(pki.intermediate.certDer)->Native(), intermediate->Native());
    EXPECT_EQ(DecodedCertificates::Size(), kSmallCapacity);

    // A smaller capacity drops the entries used least recently at once; the root, used last, stays.
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    DecodedCertificates::SetCapacity(1);
    EXPECT_EQ(DecodedCertificates::Size(), 1u);
    EXPECT_EQ(X509Certificate::FromDER(pki.root.certDer)->Native(), root->Native());
    EXPECT_EQ(DecodedCertificates::Size(), 1u);
}

TEST_F(DecodedCertificatesTest, BytesDecodedBeforeGiveTheCachedCertificate) {
    const auto first = X509Certificate::FromPEM(pki.root.certPem.toUtf8());
    const auto again = X509Certificate::FromPEM(pki.root.certPem.toUtf8());
    const auto asDer = X509Certificate::FromDER(pki.root.certDer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again->Native(), first->Native());
    EXPECT_EQ(asDer->Native(), first->Native());

    // Other bytes are another certificate; a cleared cache decodes anew.
    EXPECT_NE(X509Certificate::FromPEM(pki.intermediate.certPem.toUtf8())->Native(), first->Native());
    DecodedCertificates::Clear();
    EXPECT_NE(X509Certificate::FromPEM(pki.root.certPem.toUtf8())->Native(), first->Native());
    // Bytes that are no certificate stay refused however often they come.
    const QByteArray broken = pki.root.certDer.left(pki.root.certDer.size() / 2);
    EXPECT_EQ(X509Certificate::FromDER(broken), nullptr);
    EXPECT_EQ(X509Certificate::FromDER(broken), nullptr);
}

}  // namespace
