#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <QTemporaryDir>

#include "document/DocumentFixture.h"
#include "document/ListSearches.h"
#include "document/TransactionBracket.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "support/Files.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class DocumentItemsTest : public DocumentFixture {
  protected:
    double Column(const char* column, const CertificatePtr& cert) {
        return Database()
            .SelectSQL(QStringLiteral("SELECT %1 FROM certificates WHERE thumbprint = ?1;")
                           .arg(QLatin1String(column)),
                       {cert->Thumbprint()})
            .ColumnAt(0)
            .DoubleValue();
    }

    QString StoredLabel(const KeyPairPtr& key) {
        return Database()
            .SelectSQL(QStringLiteral("SELECT label FROM private_keys WHERE thumbprint = ?1;"),
                       {key->Thumbprint()})
            .ColumnAt(0)
            .StringValue();
    }
};

TEST_F(DocumentItemsTest, ALeafIsSavedWithItsChainFiledAndItsImportedKeyRenamed) {
    auto key = KeyPair::FromPFX(Pki().pfxWithPassword, Pki().password);
    ASSERT_TRUE(key);
    mDocument.SaveKey(key);
    auto issuerKey = KeyOf(Pki().intermediate);
    mDocument.SaveKey(issuerKey);
    auto otherKey = KeyOf(Pki().root);
    otherKey->SetLabel(QStringLiteral("My root key"));
    mDocument.SaveKey(otherKey);
    auto leaf = LeafWithChain();
    leaf->SetDescription(QStringLiteral("the server"));

    mDocument.SaveCertificate(leaf);

    const auto chain = leaf->Chain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 3);
    EXPECT_THAT(CertificateFolders(chain[0]), IsEmpty());
    EXPECT_THAT(CertificateFolders(chain[1]), ElementsAre("Intermediates/"));
    EXPECT_THAT(CertificateFolders(chain[2]), ElementsAre("Roots/"));
    EXPECT_THAT(mDocument.Folders(QString(), false), ElementsAre("Intermediates", "Roots"));

    auto stored = mDocument.GetCertificate(leaf->Thumbprint());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Description(), QStringLiteral("the server"));
    auto row = Database().SelectSQL(QStringLiteral("SELECT * FROM certificates WHERE thumbprint = ?1;"),
                                    {leaf->Thumbprint()});
    EXPECT_EQ(row.Column(QStringLiteral("key_thumbprint")).StringValue(), key->Thumbprint());
    EXPECT_EQ(row.Column(QStringLiteral("subject_cn")).StringValue(), QStringLiteral("rsa.dravon.example"));
    EXPECT_EQ(row.Column(QStringLiteral("issuer_cn")).StringValue(), Pki().intermediate.commonName);
    EXPECT_EQ(row.Column(QStringLiteral("subject_dn")).StringValue(), leaf->DistinguishedName());
    EXPECT_EQ(row.Column(QStringLiteral("issuer_dn")).StringValue(), chain[1]->DistinguishedName());
    EXPECT_EQ(row.Column(QStringLiteral("created")).DoubleValue(), double(Pki().rsaLeaf.notBefore));
    EXPECT_EQ(row.Column(QStringLiteral("expires")).DoubleValue(), double(Pki().rsaLeaf.notAfter));
    EXPECT_EQ(row.Column(QStringLiteral("pem")).StringValue(), leaf->PEM());

    // Every imported key in the chain takes the saved certificate's name.
    EXPECT_EQ(StoredLabel(key), QStringLiteral("rsa.dravon.example"));
    EXPECT_EQ(StoredLabel(issuerKey), QStringLiteral("rsa.dravon.example"));
    EXPECT_EQ(StoredLabel(otherKey), QStringLiteral("My root key"));
    EXPECT_TRUE(DocumentStorage::Transactions(mDocument).Levels().isEmpty());
}

TEST_F(DocumentItemsTest, SavingAgainChangesOnlyWhatChanged) {
    auto leaf = LeafWithChain();
    mDocument.SaveCertificate(leaf);
    const double firstUpdate = Column("last_updated", leaf);

    mDocument.SaveCertificate(LeafWithChain());
    EXPECT_EQ(Column("last_updated", leaf), firstUpdate);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificate_folders;")), 2);

    // A stored period wider than the certificate's is kept; a narrower one widens.
    Database().ExecuteSQL(
        QStringLiteral("UPDATE certificates SET created = created + 100, expires = expires + 50;"));
    mDocument.SaveCertificate(LeafWithChain());
    EXPECT_EQ(Column("created", leaf), double(Pki().rsaLeaf.notBefore));
    EXPECT_EQ(Column("expires", leaf), double(Pki().rsaLeaf.notAfter + 50));

    // A change of letter case in the description is a change.
    leaf->SetDescription(QStringLiteral("Note"));
    mDocument.SaveCertificate(leaf);
    Database().ExecuteSQL(QStringLiteral("UPDATE certificates SET last_updated = 0;"));
    leaf->SetDescription(QStringLiteral("note"));
    mDocument.SaveCertificate(leaf);
    EXPECT_GT(Column("last_updated", leaf), 0.0);
    EXPECT_EQ(mDocument.GetCertificate(leaf->Thumbprint())->Description(), QStringLiteral("note"));
}

TEST_F(DocumentItemsTest, SavingALeafKeepsTheDescriptionsOfItsIssuers) {
    auto intermediate = Certificate::FromPEM(testsupport::JoinPem({&Pki().intermediate, &Pki().root}));
    ASSERT_TRUE(intermediate);
    intermediate->SetDescription(QStringLiteral("our issuing CA"));
    mDocument.SaveCertificate(intermediate);

    mDocument.SaveCertificate(LeafWithChain());

    auto stored = mDocument.GetCertificate(intermediate->Thumbprint());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Description(), QStringLiteral("our issuing CA"));
}

TEST_F(DocumentItemsTest, ARootIsFiledUnderRootsAndASelfSignedCertificateNowhere) {
    mDocument.SaveCertificate(Load(Pki().root));
    mDocument.SaveCertificate(Load(Pki().selfSigned));
    EXPECT_THAT(CertificateFolders(Load(Pki().root)), ElementsAre("Roots/"));
    EXPECT_THAT(CertificateFolders(Load(Pki().selfSigned)), IsEmpty());
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 2);
}

TEST_F(DocumentItemsTest, AKeyIsStoredOnceAndUpdatedByUuidOrThumbprint) {
    auto key = KeyOf(Pki().ecLeaf);
    key->SetLabel(QStringLiteral("Label"));
    mDocument.SaveKey(key);
    auto row = Database().SelectSQL(QStringLiteral("SELECT * FROM private_keys;"));
    ASSERT_EQ(row.RowCount(), 1);
    EXPECT_EQ(row.Column(QStringLiteral("key_uuid")).StringValue(), key->UUID());
    EXPECT_EQ(row.Column(QStringLiteral("type")).StringValue(), QStringLiteral("ECC"));
    EXPECT_EQ(row.Column(QStringLiteral("key_size")).IntegerValue(), 256);
    EXPECT_EQ(row.Column(QStringLiteral("thumbprint")).StringValue(), key->Thumbprint());
    EXPECT_TRUE(row.Column(QStringLiteral("pem"))
                    .StringValue()
                    .startsWith(QStringLiteral("-----BEGIN PRIVATE KEY-----")));
    EXPECT_EQ(row.Column(QStringLiteral("created")).DoubleValue(),
              row.Column(QStringLiteral("last_updated")).DoubleValue());

    // Unchanged: nothing is written.
    Database().ExecuteSQL(QStringLiteral("UPDATE private_keys SET last_updated = 0;"));
    mDocument.SaveKey(key);
    EXPECT_EQ(Count(QStringLiteral("SELECT last_updated FROM private_keys;")), 0);

    // The same key imported again has a new UUID; it updates the stored row.
    auto again = KeyOf(Pki().ecLeaf);
    mDocument.SaveKey(again);
    auto updated =
        Database().SelectSQL(QStringLiteral("SELECT key_uuid, label, last_updated FROM private_keys;"));
    ASSERT_EQ(updated.RowCount(), 1);
    EXPECT_EQ(updated.Column(QStringLiteral("key_uuid")).StringValue(), key->UUID());
    EXPECT_EQ(updated.Column(QStringLiteral("label")).StringValue(), QStringLiteral("Imported private key"));
    EXPECT_GT(updated.Column(QStringLiteral("last_updated")).DoubleValue(), 0.0);
}

TEST_F(DocumentItemsTest, DeletionsCascadeToLinksOnly) {
    auto leaf = LeafWithChain();
    auto key = KeyPair::FromPFX(Pki().pfxWithPassword, Pki().password);
    mDocument.SaveKey(key);
    mDocument.SaveCertificate(leaf);
    mDocument.AddToFolder(key, QStringLiteral("Keys"));
    const auto chain = leaf->Chain();

    QStringList& trace = Trace();
    mDocument.DeleteCertificates({chain[1], chain[2], chain[1]});
    mDocument.DeleteCertificate(chain[0]);
    EXPECT_THAT(trace, testing::Contains("DELETE FROM certificates WHERE thumbprint IN (?1, ?2, ?3);"));
    EXPECT_THAT(trace, testing::Contains("DELETE FROM certificates WHERE thumbprint IN (?1);"));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificate_folders;")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM folders;")), 3);
    EXPECT_TRUE(mDocument.GetKey(key->Thumbprint()));  // the key stays

    mDocument.SaveCertificate(leaf);
    mDocument.DeleteKey(mDocument.GetKey(key->Thumbprint()));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_key_folders;")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 3);  // the certificates stay
}

TEST_F(DocumentItemsTest, DeletingAnEmptyListDeletesNothing) {
    mDocument.SaveCertificate(Load(Pki().selfSigned));
    mDocument.SaveKey(KeyOf(Pki().ecLeaf));
    mDocument.DeleteCertificates({});
    mDocument.DeleteKeys({});
    mDocument.DeleteSigningRequests({});
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_keys;")), 1);
    EXPECT_THROW(mDocument.DeleteCertificates({nullptr}), NilObjectException);
}

std::shared_ptr<MutableSigningRequestTemplate> Subject(const QString& country) {
    auto subject = std::make_shared<MutableSigningRequestTemplate>();
    subject->CommonName(QStringLiteral("www.dravon.example"));
    subject->AlternateNames(QStringLiteral("a.dravon.example, b.dravon.example"));
    subject->Organization(QStringLiteral("Dravon"));
    subject->OrganizationalUnit(QStringLiteral("Ops"));
    subject->Country(country);
    subject->EmailAddress(QStringLiteral("ops@dravon.example"));
    subject->Locality(QStringLiteral("Town"));
    subject->State(QStringLiteral("State"));
    return subject;
}

TEST_F(DocumentItemsTest, ASigningRequestIsStoredWithItsSubjectAndReadBack) {
    auto key = KeyOf(Pki().ecLeaf);
    mDocument.SaveKey(key);
    auto subject = Subject(QStringLiteral("DE"));
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    auto request = mDocument.GenerateSigningRequest(key, subject);
    subject->CommonName(QStringLiteral("changed afterwards"));
    auto second = mDocument.GenerateSigningRequest(key, subject);

    ASSERT_TRUE(request);
    ASSERT_TRUE(second);
    EXPECT_NE(request->UUID(), second->UUID());
    EXPECT_EQ(request->KeyThumbprint(), key->Thumbprint());
    EXPECT_GE(request->Created().toSecsSinceEpoch(), before);
    EXPECT_EQ(request->Template()->CommonName(), QStringLiteral("www.dravon.example"));
    auto row = Database().SelectSQL(QStringLiteral("SELECT * FROM signing_requests WHERE request_uuid = ?1;"),
                                    {request->UUID()});
    const std::pair<const char*, const char*> columns[] = {
        {"common_name", "www.dravon.example"},
        {"alternate_names", "a.dravon.example, b.dravon.example"},
        {"organization", "Dravon"},
        {"organizational_unit", "Ops"},
        {"country", "DE"},
        {"email_address", "ops@dravon.example"},
        {"locality", "Town"},
        {"state", "State"}};
    for (const auto& [column, value] : columns) {
        EXPECT_EQ(row.Column(QString::fromLatin1(column)).StringValue(), QString::fromUtf8(value)) << column;
    }
    EXPECT_EQ(row.Column(QStringLiteral("key_thumbprint")).StringValue(), key->Thumbprint());
    EXPECT_EQ(row.Column(QStringLiteral("pem")).StringValue(), request->PEM());

    // The stored text is a request for the key's subject, signed by the key.
    const QByteArray pem = request->PEM().toUtf8();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> csr(
        PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr), X509_REQ_free);
    ASSERT_TRUE(csr);
    EXPECT_EQ(X509_REQ_verify(csr.get(), Pki().ecLeaf.key.get()), 1);
}

TEST_F(DocumentItemsTest, ASigningRequestThatCannotBeMadeIsNotStored) {
    auto key = KeyOf(Pki().ecLeaf);
    EXPECT_EQ(mDocument.GenerateSigningRequest(key, Subject(QStringLiteral("Germany"))), nullptr);
    auto badName = Subject(QStringLiteral("DE"));
    badName->AlternateNames(QStringLiteral("a.dravon.example, bü cher.example"));
    QString error;
    EXPECT_EQ(mDocument.GenerateSigningRequest(key, badName, &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("The alternate name \"bü cher.example\" is not a valid domain name."));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM signing_requests;")), 0);
    EXPECT_THROW(mDocument.GenerateSigningRequest(nullptr, Subject(QStringLiteral("DE"))),
                 NilObjectException);
}

// Rows an earlier version stored with the empty thumbprint, for keys whose thumbprint could not be
// made: each is still listed, exported, renamed and deleted as itself, and the empty thumbprint ties
// it to nothing: no certificate, no signing request, no other such row.
TEST_F(DocumentItemsTest, KeysStoredWithoutAThumbprintStayThemselvesAndTieToNothing) {
    const testsupport::KeyHandle brainpool = testsupport::NewEcKey("brainpoolP256r1");
    const QString first = StoreKeyWithoutThumbprint(brainpool, QStringLiteral("Old A"));
    StoreKeyWithoutThumbprint(testsupport::NewEcKey("secp256k1"), QStringLiteral("Old B"));
    const auto keyless = Load(testsupport::Issue({.commonName = QStringLiteral("keyless.dravon.example"),
                                                  .issuer = &Pki().intermediate,
                                                  .key = testsupport::NewKeyOf("ED25519")}));
    ASSERT_TRUE(keyless);
    mDocument.SaveCertificate(keyless);
    Database().ExecuteSQL(QStringLiteral(
        "INSERT INTO signing_requests (request_uuid, created, key_thumbprint, common_name, "
        "alternate_names, organization, organizational_unit, country, email_address, locality, "
        "state, pem) VALUES ('r', 0, '', 'old', '', '', '', '', '', '', '', '');"));

    const auto keys = mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0);
    ASSERT_EQ(testsupport::Labels(keys), (QStringList{"Old A", "Old B"}));
    const KeyPairPtr key = keys[0];
    EXPECT_EQ(key->UUID(), first);
    EXPECT_EQ(key->Thumbprint(), QString());
    EXPECT_EQ(mDocument.GetKey(QString()), nullptr);
    EXPECT_EQ(listsearch::CertificateCounts(mDocument, keys), (std::vector<qint64>{0, 0}));
    EXPECT_TRUE(listsearch::SigningRequests(mDocument, *key, QString()).empty());
    QString error;
    EXPECT_EQ(mDocument.GenerateSigningRequest(key, Subject(QStringLiteral("DE")), &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM signing_requests;")), 1);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("old.pem"));
    ASSERT_TRUE(mDocument.ExportKey(key, file, false, [] { return std::optional<QString>(QString()); }));
    EXPECT_EQ(QString::fromLatin1(testsupport::ReadBytes(file)), testsupport::KeyToPkcs8Pem(brainpool.get()));

    key->SetLabel(QStringLiteral("Renamed"));
    mDocument.SaveKey(key);
    mDocument.AddToFolder(key, QStringLiteral("Old"));
    EXPECT_EQ(
        testsupport::Labels(mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0)),
        (QStringList{"Old B", "Renamed"}));
    EXPECT_EQ(testsupport::Labels(
                  mDocument.GetKeys(QStringLiteral("Old"), nullptr, QStringLiteral("label"), true, -1, 0)),
              QStringList{"Renamed"});

    mDocument.DeleteKeys({key});
    EXPECT_EQ(
        testsupport::Labels(mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0)),
        QStringList{"Old B"});
}

// A new key is stored only with its thumbprint, however it was made.
TEST_F(DocumentItemsTest, ANewKeyWithoutAThumbprintIsNotStored) {
    const QString pem = testsupport::KeyToPkcs8Pem(testsupport::NewEcKey("brainpoolP256r1").get());
    const KeyPairPtr key =
        KeyPair::FromSaveData(QStringLiteral("not-stored"), QStringLiteral("New"), QString(), pem);
    ASSERT_TRUE(key);
    EXPECT_THROW(mDocument.SaveKey(key), RuntimeException);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_keys;")), 0);
}

}  // namespace
