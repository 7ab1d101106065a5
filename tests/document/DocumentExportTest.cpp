#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "document/DocumentFixture.h"
#include "support/Files.h"

using testing::ElementsAre;
using Formats = CertificateExportOptions::ExportFormats;

namespace {

struct Availability {
    bool key;
    bool intermediates;
    bool root;
};

// The PEM blocks of a text, each named by its label and, for certificates, the
// common name it is for.
QStringList Blocks(const QByteArray& text) {
    QStringList blocks;
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN ([A-Z ]+)-----[^-]+-----END \\1-----\\n"));
    auto matches = block.globalMatch(QString::fromUtf8(text));
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.captured(1) == QLatin1String("CERTIFICATE")) {
            blocks.append(Certificate::FromPEM(match.captured(0))->CommonName());
        } else {
            blocks.append(match.captured(1));
        }
    }
    return blocks;
}

class DocumentExportTest : public DocumentFixture {
  protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        mKey = KeyPair::FromPFX(Pki().pfxWithPassword, Pki().password);
        mLeaf = LeafWithChain();
        mDocument.SaveKey(mKey);
        mDocument.SaveCertificate(mLeaf);
    }

    Availability Offered(const CertificatePtr& cert) {
        const CertificateExportOptions options = mDocument.ExportOptionsForCertificate(cert);
        EXPECT_FALSE(options.IncludePrivateKey || options.IncludeIntermediates || options.IncludeRoot);
        EXPECT_EQ(options.Format, Formats::PFX);
        return {options.PrivateKeyAvailable, options.IntermediatesAvailable, options.RootAvailable};
    }

    QByteArray Export(const CertificatePtr& cert, Formats format, bool key, bool intermediates, bool root,
                      const QString& password = QString()) {
        CertificateExportOptions options;
        options.Format = format;
        options.IncludePrivateKey = key;
        options.IncludeIntermediates = intermediates;
        options.IncludeRoot = root;
        options.Password = password;
        const QString path = mFolder.filePath(QStringLiteral("export"));
        EXPECT_TRUE(mDocument.ExportCertificate(cert, path, options));
        return testsupport::ReadBytes(path);
    }

    KeyPairPtr mKey;
    CertificatePtr mLeaf;
    QTemporaryDir mFolder;
};

TEST_F(DocumentExportTest, OptionsOfferWhatTheKeystoreHolds) {
    const auto leaf = Offered(mLeaf);
    EXPECT_TRUE(leaf.key && leaf.intermediates && leaf.root);
    const auto intermediate = Offered(mLeaf->Chain()[1]);
    EXPECT_FALSE(intermediate.key || intermediate.intermediates);
    EXPECT_TRUE(intermediate.root);
    const auto root = Offered(mLeaf->Chain()[2]);
    EXPECT_FALSE(root.key || root.intermediates || root.root);
}

TEST_F(DocumentExportTest, PemHoldsTheChosenPartsInOrder) {
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, true, true, true)),
                ElementsAre("PRIVATE KEY", "rsa.dravon.example", "Dravon Test Intermediate CA",
                            "Dravon Test Root CA"));
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, false, false, true)),
                ElementsAre("rsa.dravon.example", "Dravon Test Root CA"));
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, false, true, false)),
                ElementsAre("rsa.dravon.example", "Dravon Test Intermediate CA"));

    const QByteArray encrypted = Export(mLeaf, Formats::PEM, true, false, false, QStringLiteral("pem pass"));
    EXPECT_THAT(Blocks(encrypted), ElementsAre("ENCRYPTED PRIVATE KEY", "rsa.dravon.example"));
    auto reloaded = KeyPair::FromPEM(QString::fromUtf8(encrypted), QStringLiteral("pem pass"));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Thumbprint(), mKey->Thumbprint());

    // A root exported with its root finds itself.
    EXPECT_THAT(Blocks(Export(mLeaf->Chain()[2], Formats::PEM, false, false, true)),
                ElementsAre("Dravon Test Root CA", "Dravon Test Root CA"));
}

TEST_F(DocumentExportTest, DerIsTheCertificateAlone) {
    EXPECT_EQ(Export(mLeaf, Formats::DER, true, true, true, QStringLiteral("ignored")),
              Pki().rsaLeaf.certDer);
}

TEST_F(DocumentExportTest, Pkcs12OpensWithItsPasswordAndHoldsKeyAndChosenCertificates) {
    const QByteArray bytes = Export(mLeaf, Formats::PFX, true, true, false, QStringLiteral("pfx pass"));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pfx(d2i_PKCS12(nullptr, &data, long(bytes.size())),
                                                        PKCS12_free);
    ASSERT_TRUE(pfx);
    EXPECT_EQ(PKCS12_verify_mac(pfx.get(), "wrong", -1), 0);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    ASSERT_EQ(PKCS12_parse(pfx.get(), "pfx pass", &key, &cert, &others), 1);
    EXPECT_EQ(X509_cmp(cert, Pki().rsaLeaf.cert.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(key, Pki().rsaLeaf.key.get()), 1);
    ASSERT_EQ(sk_X509_num(others), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(others, 0), Pki().intermediate.cert.get()), 0);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(others, X509_free);

    // The file holds a private key, so only its owner may read it.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mFolder.filePath(QStringLiteral("export"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DocumentExportTest, AnExpiredIssuerEndsTheWalk) {
    Document other;
    testsupport::IssueOptions expiredCa;
    expiredCa.commonName = QStringLiteral("Expired CA");
    expiredCa.issuer = &Pki().root;
    expiredCa.ca = true;
    expiredCa.notAfter = QDateTime::currentSecsSinceEpoch() - 60;
    const auto expired = testsupport::Issue(expiredCa);
    testsupport::IssueOptions leafOptions;
    leafOptions.commonName = QStringLiteral("leaf of expired");
    leafOptions.issuer = &expired;
    const auto leafIdentity = testsupport::Issue(leafOptions);

    Load(Pki().root);
    Load(expired);
    auto leaf = Load(leafIdentity);
    other.SaveCertificate(leaf);
    ASSERT_EQ(leaf->Chain().size(), 3u);

    const CertificateExportOptions options = other.ExportOptionsForCertificate(leaf);
    EXPECT_FALSE(options.IntermediatesAvailable || options.RootAvailable);
}

TEST_F(DocumentExportTest, ACertificateThatIsItsOwnIssuerDoesNotLoop) {
    auto self = Load(Pki().selfSigned);
    mDocument.SaveCertificate(self);
    const auto offered = Offered(self);
    EXPECT_FALSE(offered.intermediates || offered.root);
    EXPECT_THAT(Blocks(Export(self, Formats::PEM, false, true, true)),
                ElementsAre("self-signed.dravon.example"));
}

TEST_F(DocumentExportTest, AKeyThatIsNotStoredIsLeftOutWithoutError) {
    mDocument.DeleteKey(mKey);
    EXPECT_FALSE(Offered(mLeaf).key);
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, true, false, false)), ElementsAre("rsa.dravon.example"));
}

}  // namespace
