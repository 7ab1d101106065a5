/*
 * Exercises certificate and key export from a Document. The fixture stores a key and a leaf
 * certificate with its chain. Offered reads which parts ExportOptionsForCertificate makes
 * available, and Export writes a file with chosen parts and reads it back. Tests check the order
 * of PEM blocks, that DER is the certificate alone, and that a PKCS#12 file opens only with its
 * password and holds the chosen certificates. They also check owner-only permissions on key files,
 * where the issuer walk stops, and how a key file's name picks its form and whether a password is
 * asked.
 */
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "document/DocumentFixture.h"
#include "support/Files.h"
#include "support/OpenSslTool.h"
#include "support/PemBlocks.h"
#include "support/QtPrinters.h"

using testing::ElementsAre;
using Formats = CertificateExportOptions::ExportFormats;

namespace {

// Which parts ExportOptionsForCertificate marks available for one certificate.
struct Availability {
    bool key;
    bool intermediates;
    bool root;
};

// The PEM blocks of a text, each named by its label and, for certificates, the
// common name it is for.
QStringList Blocks(const QByteArray& text) {
    QStringList blocks;
    for (const testsupport::PemBlock& block : testsupport::PemBlocks(text)) {
        // Certificates are named by common name so order checks read as the chain; other blocks,
        // such as keys, keep their PEM label.
        blocks.append(block.label == QLatin1String("CERTIFICATE")
                          ? Certificate::FromPEM(block.text)->CommonName()
                          : block.label);
    }
    return blocks;
}

// What a PKCS#12 file holds, opened with its password; `opened` is false when it
// does not open.
struct Pkcs12Contents {
    bool opened = false;
    testsupport::KeyHandle key;
    testsupport::X509Handle cert;
    // Certificates beside the main one, in the order the PKCS#12 file lists them.
    std::vector<testsupport::X509Handle> others;
};

Pkcs12Contents OpenPkcs12(const QByteArray& bytes, const char* password) {
    Pkcs12Contents contents;
    // d2i_PKCS12 advances the pointer it is given past what it parses, so it works on this copy of
    // the byte address.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The PKCS#12 structure is freed on every return, whether or not it parses.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pfx(d2i_PKCS12(nullptr, &data, long(bytes.size())),
                                                        PKCS12_free);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    // A wrong password or unreadable bytes leave opened false and the handles empty.
    if (!pfx || PKCS12_parse(pfx.get(), password, &key, &cert, &others) != 1) {
        return contents;
    }
    contents.opened = true;
    contents.key.reset(key, EVP_PKEY_free);
    contents.cert.reset(cert, X509_free);
    // Each certificate's ownership moves into a handle, so only the stack itself is freed next,
    // with sk_X509_free rather than a call that would also free its members.
    for (int i = 0; i < sk_X509_num(others); ++i) {
        contents.others.emplace_back(sk_X509_value(others, i), X509_free);
    }
    sk_X509_free(others);
    return contents;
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

    // Also checks, for every certificate asked about, that nothing is selected by default and that
    // PFX is the preset format.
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
        // Every export writes to the same file in the temporary folder, so each call replaces the
        // previous one.
        const QString path = mFolder.filePath(QStringLiteral("export"));
        // The write must succeed even when a requested part, such as a missing key, is left out.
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
    // Chain()[1] is the intermediate: no key is stored for it and nothing lies between it and the
    // root, but the root is offered.
    const auto intermediate = Offered(mLeaf->Chain()[1]);
    EXPECT_FALSE(intermediate.key || intermediate.intermediates);
    EXPECT_TRUE(intermediate.root);
    // A root offers nothing, not even itself as a root to add.
    const auto root = Offered(mLeaf->Chain()[2]);
    EXPECT_FALSE(root.key || root.intermediates || root.root);
}

TEST_F(DocumentExportTest, PemHoldsTheChosenPartsInOrder) {
    // The order is key, certificate, then intermediates up to the root; leaving out a part does
    // not reorder the rest.
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, true, true, true)),
                ElementsAre("PRIVATE KEY", "rsa.dravon.example", "Dravon Test Intermediate CA",
                            "Dravon Test Root CA"));
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, false, false, true)),
                ElementsAre("rsa.dravon.example", "Dravon Test Root CA"));
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, false, true, false)),
                ElementsAre("rsa.dravon.example", "Dravon Test Intermediate CA"));

    // A password turns the key block into "ENCRYPTED PRIVATE KEY", and reloading with that
    // password gives the stored key's thumbprint.
    const QByteArray encrypted = Export(mLeaf, Formats::PEM, true, false, false, QStringLiteral("pem pass"));
    EXPECT_THAT(Blocks(encrypted), ElementsAre("ENCRYPTED PRIVATE KEY", "rsa.dravon.example"));
    auto reloaded = KeyPair::FromPEM(QString::fromUtf8(encrypted), QStringLiteral("pem pass"));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Thumbprint(), mKey->Thumbprint());
}

TEST_F(DocumentExportTest, ARootExportedWithEveryOptionHoldsItselfOnce) {
    const CertificatePtr root = mLeaf->Chain()[2];
    // Storing the root's own key makes a key available for the root.
    mDocument.SaveKey(KeyOf(Pki().root));
    // With every option set the root still appears once, as the certificate, and is not added
    // again as its own root.
    EXPECT_THAT(Blocks(Export(root, Formats::PEM, true, true, true)),
                ElementsAre("PRIVATE KEY", "Dravon Test Root CA"));

    const Pkcs12Contents pfx =
        OpenPkcs12(Export(root, Formats::PFX, true, true, true, QStringLiteral("p")), "p");
    ASSERT_TRUE(pfx.opened);
    EXPECT_EQ(X509_cmp(pfx.cert.get(), Pki().root.cert.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(pfx.key.get(), Pki().root.key.get()), 1);
    EXPECT_TRUE(pfx.others.empty());
}

TEST_F(DocumentExportTest, DerIsTheCertificateAlone) {
    // Key, chain and password are all requested, yet the output must equal the leaf's DER bytes
    // exactly.
    EXPECT_EQ(Export(mLeaf, Formats::DER, true, true, true, QStringLiteral("ignored")),
              Pki().rsaLeaf.certDer);
}

TEST_F(DocumentExportTest, Pkcs12OpensWithItsPasswordAndHoldsKeyAndChosenCertificates) {
    const QByteArray bytes = Export(mLeaf, Formats::PFX, true, true, false, QStringLiteral("pfx pass"));
    EXPECT_FALSE(OpenPkcs12(bytes, "wrong").opened);
    const Pkcs12Contents pfx = OpenPkcs12(bytes, "pfx pass");
    ASSERT_TRUE(pfx.opened);
    EXPECT_EQ(X509_cmp(pfx.cert.get(), Pki().rsaLeaf.cert.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(pfx.key.get(), Pki().rsaLeaf.key.get()), 1);
    // Intermediates but no root were chosen, so the only other certificate is the intermediate.
    ASSERT_EQ(pfx.others.size(), 1u);
    EXPECT_EQ(X509_cmp(pfx.others[0].get(), Pki().intermediate.cert.get()), 0);

    // The file holds a private key, so only its owner may read it.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mFolder.filePath(QStringLiteral("export"))).constData(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DocumentExportTest, AnExpiredIssuerEndsTheWalk) {
    // A separate Document, so none of the fixture's stored certificates can serve as issuers here.
    Document other;
    testsupport::IssueOptions expiredCa;
    expiredCa.commonName = QStringLiteral("Expired CA");
    expiredCa.issuer = &Pki().root;
    expiredCa.ca = true;
    // The CA expired a minute before the test runs.
    expiredCa.notAfter = QDateTime::currentSecsSinceEpoch() - 60;
    const auto expired = testsupport::Issue(expiredCa);
    testsupport::IssueOptions leafOptions;
    leafOptions.commonName = QStringLiteral("leaf of expired");
    leafOptions.issuer = &expired;
    const auto leafIdentity = testsupport::Issue(leafOptions);

    auto leaf = Certificate::FromPEM(testsupport::JoinPem({&leafIdentity, &expired, &Pki().root}));
    ASSERT_TRUE(leaf);
    other.SaveCertificate(leaf);
    // The parsed chain holds all three certificates. The empty offer below therefore comes from
    // the walk stopping at the expired issuer, which also hides the valid root above it.
    ASSERT_EQ(leaf->Chain().size(), 3u);

    const CertificateExportOptions options = other.ExportOptionsForCertificate(leaf);
    EXPECT_FALSE(options.IntermediatesAvailable || options.RootAvailable);
}

// A CA that renews its certificate keeps its name under a new key that expires
// later. A certificate issued under the older key must still be exported with the
// older intermediate, whether the renewed one leads to the same root or to a root
// that is not stored.
class RenewedIssuerExportTest : public DocumentExportTest, public testing::WithParamInterface<bool> {};

TEST_P(RenewedIssuerExportTest, TheIntermediateThatSignedIsExportedAndTheFileVerifies) {
    const bool renewedUnderTheSameRoot = GetParam();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Seconds in a day, for the expiry offsets below.
    constexpr qint64 kDay = 24 * 60 * 60;

    testsupport::IssueOptions older;
    older.commonName = QStringLiteral("Dravon Renewed CA");
    older.issuer = &Pki().root;
    older.ca = true;
    // The older intermediate A expires in 1000 days and the renewal B in 3000, under the same
    // common name, so B looks like the better issuer by name and expiry.
    older.notAfter = now + 1000 * kDay;
    const testsupport::TestIdentity intermediateA = testsupport::Issue(older);

    testsupport::IssueOptions otherRootOptions;
    otherRootOptions.commonName = QStringLiteral("Dravon Other Root CA");
    otherRootOptions.ca = true;
    // No issuer is set for this other root, and it is never stored.
    const testsupport::TestIdentity otherRoot = testsupport::Issue(otherRootOptions);

    testsupport::IssueOptions renewed = older;
    renewed.issuer = renewedUnderTheSameRoot ? &Pki().root : &otherRoot;
    renewed.notAfter = now + 3000 * kDay;
    const testsupport::TestIdentity intermediateB = testsupport::Issue(renewed);

    testsupport::IssueOptions leafOptions;
    leafOptions.commonName = QStringLiteral("renewal.dravon.example");
    leafOptions.issuer = &intermediateA;
    const testsupport::TestIdentity leafIdentity = testsupport::Issue(leafOptions);

    // The first root and both intermediates are stored before the leaf; the other root is not.
    for (const testsupport::TestIdentity* stored : {&Pki().root, &intermediateA, &intermediateB}) {
        mDocument.SaveCertificate(Load(*stored));
    }
    const CertificatePtr leaf = Load(leafIdentity);
    mDocument.SaveCertificate(leaf);

    const Availability offered = Offered(leaf);
    EXPECT_TRUE(offered.intermediates && offered.root);

    const QByteArray pem = Export(leaf, Formats::PEM, false, true, true);
    EXPECT_THAT(Blocks(pem),
                ElementsAre("renewal.dravon.example", "Dravon Renewed CA", "Dravon Test Root CA"));
    // The PEM of A, not B, must be in the file, since the name check above cannot tell them apart.
    EXPECT_TRUE(pem.contains(intermediateA.certPem.toLatin1()));

    const QString rootFile = mFolder.filePath(QStringLiteral("root.pem"));
    testsupport::WriteBytes(rootFile, Pki().root.certPem.toLatin1());
    const QString exported = mFolder.filePath(QStringLiteral("export"));
    // The exported file is both the untrusted set and the certificate to verify, against the
    // stored root alone; exit code 0 means openssl built a path through A.
    const testsupport::ToolResult verified =
        testsupport::RunOpenSsl({QStringLiteral("verify"), QStringLiteral("-CAfile"), rootFile,
                                 QStringLiteral("-untrusted"), exported, exported});
    ASSERT_TRUE(verified.started);
    EXPECT_EQ(verified.exitCode, 0) << verified.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Renewals, RenewedIssuerExportTest, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "UnderTheSameRoot" : "UnderARootThatIsNotStored");
});

TEST_F(DocumentExportTest, ACertificateThatIsItsOwnIssuerDoesNotLoop) {
    auto self = Load(Pki().selfSigned);
    mDocument.SaveCertificate(self);
    const auto offered = Offered(self);
    EXPECT_FALSE(offered.intermediates || offered.root);
    EXPECT_THAT(Blocks(Export(self, Formats::PEM, false, true, true)),
                ElementsAre("self-signed.dravon.example"));
}

TEST_F(DocumentExportTest, AKeyThatIsNotStoredIsLeftOutWithoutError) {
    // After the key is deleted the export still asks for a key, yet it writes only the certificate
    // and reports success.
    mDocument.DeleteKey(mKey);
    EXPECT_FALSE(Offered(mLeaf).key);
    EXPECT_THAT(Blocks(Export(mLeaf, Formats::PEM, true, false, false)), ElementsAre("rsa.dravon.example"));
}

// Key export: the file's name decides the form, and only a private key written
// as PEM asks for a password.
enum class KeyForm { PrivatePem, PrivateDer, PublicPem, PublicDer };

// A certificate whose key has no thumbprint (an algorithm or a curve without a JWK thumbprint) has no
// key in the keystore, even beside a key stored without a thumbprint by an earlier version: the
// export offers none, writes none, and saving the certificate renames no key after it.
struct KeylessCase {
    const char* name;
    // Makes a key of an algorithm or curve for which the keystore has no thumbprint.
    testsupport::KeyHandle (*make)();
};

const KeylessCase kKeylessCases[] = {
    {"Ed25519", [] { return testsupport::NewKeyOf("ED25519"); }},
    {"RsaPss", [] { return testsupport::NewKeyOf("RSA-PSS"); }},
    {"Dsa", [] { return testsupport::NewKeyOf("DSA"); }},
    {"BrainpoolP256r1", [] { return testsupport::NewEcKey("brainpoolP256r1"); }},
};

class KeylessCertificateExportTest : public DocumentExportTest,
                                     public testing::WithParamInterface<KeylessCase> {};

TEST_P(KeylessCertificateExportTest, OffersAndWritesNoKey) {
    // A key stored without a thumbprint, under a label that saving a matching certificate would
    // replace.
    const QString legacy = StoreKeyWithoutThumbprint(testsupport::NewEcKey("brainpoolP256r1"),
                                                     QStringLiteral("Imported private key"));
    const testsupport::TestIdentity identity =
        testsupport::Issue({.commonName = QStringLiteral("keyless.dravon.example"),
                            .issuer = &Pki().intermediate,
                            .key = GetParam().make()});
    const CertificatePtr cert = Load(identity);
    ASSERT_TRUE(cert);
    // Each key type in the table leaves the certificate without a key thumbprint.
    EXPECT_EQ(cert->KeyThumbprint(), QString());
    mDocument.SaveCertificate(cert);
    const CertificatePtr stored = mDocument.GetCertificate(cert->Thumbprint());
    ASSERT_TRUE(stored);

    EXPECT_FALSE(Offered(stored).key);
    EXPECT_EQ(Blocks(Export(stored, Formats::PEM, true, false, false)),
              QStringList{QStringLiteral("keyless.dravon.example")});
    const Pkcs12Contents pfx =
        OpenPkcs12(Export(stored, Formats::PFX, true, false, false, QStringLiteral("pw")), "pw");
    // The PKCS#12 file still opens with its password but holds no key.
    EXPECT_TRUE(pfx.opened);
    EXPECT_EQ(pfx.key, nullptr);
    // One row still carrying the first label shows that saving the keyless certificate left the
    // earlier key untouched.
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_keys WHERE key_uuid = ?1 AND label = "
                                   "'Imported private key';"),
                    {legacy}),
              1);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeylessCertificateExportTest, testing::ValuesIn(kKeylessCases),
                         [](const testing::TestParamInfo<KeylessCase>& info) {
                             return std::string(info.param.name);
                         });

struct KeyExportCase {
    const char* name;
    const char* file;
    bool publicOnly;
    KeyForm form;
};

using testsupport::PrintTo;

class KeyExportTest : public DocumentExportTest, public testing::WithParamInterface<KeyExportCase> {};

TEST_P(KeyExportTest, WritesTheFormTheNameSaysAndAsksOnlyForAPrivatePem) {
    const KeyExportCase& c = GetParam();
    // The file name alone selects the form, and publicOnly selects a private or a public key.
    const QString path = mFolder.filePath(QString::fromUtf8(c.file));
    int asked = 0;
    // The callback counts its calls and answers with an empty string.
    EXPECT_TRUE(mDocument.ExportKey(mKey, path, c.publicOnly, [&asked]() -> std::optional<QString> {
        ++asked;
        return QString();
    }));

    const QByteArray written = testsupport::ReadBytes(path);
    switch (c.form) {
        case KeyForm::PrivatePem:
            // That answer is expected to produce the same bytes as ExportPrivateKeyPEM given an
            // empty string.
            EXPECT_EQ(written, mKey->ExportPrivateKeyPEM(QString()).toUtf8());
            break;
        case KeyForm::PrivateDer:
            EXPECT_EQ(written, mKey->ExportPrivateKeyDER());
            break;
        case KeyForm::PublicPem:
            EXPECT_EQ(written, mKey->ExportPublicKeyPEM().toUtf8());
            break;
        case KeyForm::PublicDer:
            EXPECT_EQ(written, mKey->ExportPublicKeyDER());
            break;
    }
    // Only the private PEM form asks for a password; DER and public forms never call the callback.
    EXPECT_EQ(asked, c.form == KeyForm::PrivatePem ? 1 : 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Only private key files are checked for owner-only permissions.
    if (!c.publicOnly) {
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, KeyExportTest,
    testing::Values(KeyExportCase{"PrivatePem", "key.pem", false, KeyForm::PrivatePem},
                    KeyExportCase{"PrivateWithoutExtension", "key", false, KeyForm::PrivatePem},
                    KeyExportCase{"PrivateDer", "key.der", false, KeyForm::PrivateDer},
                    KeyExportCase{"PrivateCerInCapitals", "key.CER", false, KeyForm::PrivateDer},
                    KeyExportCase{"PublicKeyFile", "public.key", true, KeyForm::PublicPem},
                    KeyExportCase{"PublicCer", "public.cer", true, KeyForm::PublicDer},
                    KeyExportCase{"DerOnlyAsTheLastExtension", "key.der.pem", false, KeyForm::PrivatePem}),
    [](const testing::TestParamInfo<KeyExportCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentExportTest, APrivateKeyIsEncryptedWithThePasswordGivenAndNothingIsWrittenWithout) {
    const QString path = mFolder.filePath(QStringLiteral("key.pem"));
    // Declining the password, or passing no callback, fails the export, and the check below shows
    // that no file was left behind.
    EXPECT_FALSE(mDocument.ExportKey(mKey, path, false, [] { return std::nullopt; }));
    EXPECT_FALSE(mDocument.ExportKey(mKey, path, false, nullptr));
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(mDocument.ExportKey(mKey, path, false, [] { return QStringLiteral("key pass"); }));
    const QString written = QString::fromUtf8(testsupport::ReadBytes(path));
    EXPECT_THAT(Blocks(written.toUtf8()), ElementsAre("ENCRYPTED PRIVATE KEY"));
    // Without the password the written key does not load; with it, it reloads as the same key.
    EXPECT_FALSE(KeyPair::FromPEM(written, QString()));
    const auto reloaded = KeyPair::FromPEM(written, QStringLiteral("key pass"));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Thumbprint(), mKey->Thumbprint());
}

}  // namespace
