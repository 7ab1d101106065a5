/*
 * Builds benchmark keystore files from synthetic OpenSSL keys and certificates, caching each
 * encrypted result under a temporary folder named by a hash of the schema scripts. One
 * process-wide CA signs every certificate, and RowOf turns each certificate into the column values
 * the Insert helpers write as raw SQL rows. CachedKeystore creates an empty plain document, runs
 * the caller's fill inside one transaction, runs ANALYZE, then re-saves the file with kPassword.
 * The Keystore functions differ only in the fill they pass and the cache name, which must encode
 * every parameter so distinct keystores never share a file.
 */
#include "bench/BenchKeystores.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "document/Document.h"
#include "document/TransactionBracket.h"
#include "model/KeyPair.h"
#include "platform/core/Resources.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/database/KeystoreConnection.h"
#include "platform/database/SQLiteDatabase.h"

namespace bench {

// The password of every cached keystore; benchmarks that open one must pass this same text.
const QString kPassword = QStringLiteral("bench password");

KeyPtr NewKey() {
    // Each call generates a fresh key on the P-256 curve, owned by the returned pointer and freed
    // with EVP_PKEY_free.
    return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

QString Pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied into the QString before
    // the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(size));
}

QString KeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Written without a cipher, so the PEM holds the private key unencrypted.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(size));
}

namespace {

constexpr int kFolders = 50;
constexpr int kSharedKeys = 500;
constexpr int kKeys = 1000;
// Total certificates in a KeysKeystore; those beyond kKeys × certsPerKey go to a key the keystore
// does not hold.
constexpr int kKeysKeystoreCertificates = 100000;

CertPtr NewCertificate(const QString& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                       long days) {
    CertPtr cert(X509_new(), X509_free);
    // The value is zero-based, so 2 marks an X.509 v3 certificate, which the basic-constraints
    // extension needs.
    X509_set_version(cert.get(), 2);
    // Seeded once from the clock and incremented per certificate, so serials are distinct within a
    // run.
    static long serial = QDateTime::currentSecsSinceEpoch();
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const QByteArray cn = name.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, making it self-signed.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Days become seconds from now: 3650 days gives 315,360,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    if (ca) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signed by the issuer's key, or by its own key when self-signed.
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

QString FolderOf(const QString& path) {
    // Creates the folder and its parents if missing and returns the path, so a static initializer
    // can use it.
    QDir().mkpath(path);
    return path;
}

// The schema scripts a new keystore runs, by content: a keystore cached under
// other scripts (a new one, or one still being written) is not reused.
QString SchemaKey() {
    // Hashes each script's name and content for versions 1 to kSchemaVersion; an unreadable script
    // adds only its name, and the key is the first 16 hex digits.
    const QDir schemas(QDir(resources::ResourcesFolder()).filePath(QStringLiteral("Schemas")));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 i = 1; i <= Document::kSchemaVersion; ++i) {
        const QString name = QStringLiteral("%1.sql").arg(i);
        QFile script(schemas.filePath(name));
        hash.addData(name.toUtf8());
        if (script.open(QIODevice::ReadOnly)) {
            hash.addData(script.readAll());
        }
    }
    return QString::fromLatin1(hash.result().toHex().left(16));
}

}  // namespace

// Members initialize in declaration order key, cert, pem, which this needs: the certificate uses
// the key and the PEM uses the certificate.
BenchCa::BenchCa()
    : key(NewKey()),
      cert(NewCertificate(QStringLiteral("Bench Root CA"), key.get(), nullptr, nullptr, true, 3650)),
      pem(Pem(cert.get())) {}

CertPtr BenchCa::Issue(const QString& name, EVP_PKEY* subjectKey, long days) const {
    return NewCertificate(name, subjectKey, cert.get(), key.get(), false, days);
}

std::pair<QString, QString> BenchCa::Leaf(const QString& name) const {
    KeyPtr leafKey = NewKey();
    CertPtr leaf = Issue(name, leafKey.get(), 3650);
    // The root's PEM follows the leaf's so the text carries its chain; the leaf key survives only
    // as PEM.
    return {Pem(leaf.get()) + pem, KeyPem(leafKey.get())};
}

const BenchCa& Ca() {
    // Created on the first call and shared for the rest of the process, so every certificate of a
    // run has the same issuer.
    static BenchCa ca;
    return ca;
}

CertificateRow RowOf(X509* cert, const QString& keyThumbprint) {
    CertificateRow row;
    row.thumbprint = X509Certificate::FromNative(cert)->Sha1Thumbprint();
    row.keyThumbprint = keyThumbprint;
    char name[256] = {};
    // The buffer holds 255 bytes, so a longer common name is cut.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof(name));
    row.name = QString::fromUtf8(name);
    int days = 0;
    int seconds = 0;
    // A null start time measures from now; the difference is added to the current time, so 1 day
    // and 10 seconds gives now + 86,410.
    ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert));
    row.expires = double(QDateTime::currentSecsSinceEpoch()) + days * 86400.0 + seconds;
    row.pem = Pem(cert);
    return row;
}

void InsertCertificate(SQLiteDatabase& database, const CertificateRow& row, const QString& folderUuid) {
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // The issuer columns always name the bench root, and ?2 fills both created and last_updated.
    database.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO certificates (thumbprint, created, last_updated, key_thumbprint, issuer_dn, "
            "subject_dn, issuer_cn, subject_cn, description, expires, pem) VALUES (?1, ?2, ?2, ?3, "
            "'CN=Bench Root CA', ?4, 'Bench Root CA', ?5, '', ?6, ?7);"),
        {row.thumbprint, now, row.keyThumbprint, QStringLiteral("CN=") + row.name, row.name, row.expires,
         row.pem});
    // An empty folder id files the certificate in no folder.
    if (!folderUuid.isEmpty()) {
        database.ExecuteSQL(
            QStringLiteral("INSERT INTO certificate_folders (folder_uuid, thumbprint) VALUES (?1, ?2);"),
            {folderUuid, row.thumbprint});
    }
}

void InsertKey(SQLiteDatabase& database, const QString& uuid, const QString& label, const QString& thumbprint,
               const QString& pem, const QString& folderUuid) {
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // Type and size are always ECC 256, whatever key the PEM holds.
    database.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO private_keys (key_uuid, label, description, type, key_size, thumbprint, pem, "
            "created, last_updated) VALUES (?1, ?2, '', 'ECC', 256, ?3, ?4, ?5, ?5);"),
        {uuid, label, thumbprint, pem, now});
    if (!folderUuid.isEmpty()) {
        database.ExecuteSQL(
            QStringLiteral("INSERT INTO private_key_folders (folder_uuid, key_uuid) VALUES (?1, ?2);"),
            {folderUuid, uuid});
    }
}

void InsertFolder(SQLiteDatabase& database, const QString& uuid, const QString& path) {
    // The stored path ends in a slash: "Clients/Client 7" is stored as "Clients/Client 7/".
    database.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?2);"),
                        {uuid, path + QLatin1Char('/')});
}

QString ScratchPath(const QString& name) {
    // All scratch files share one temporary folder, removed when its destructor runs at process
    // exit.
    static QTemporaryDir folder;
    return folder.filePath(name);
}

QString CachedKeystore(const QString& name, const std::function<void(SQLiteDatabase&)>& fill) {
    // Computed once per process; a changed schema gives a new folder, so older files are never
    // opened.
    static const QString folder =
        FolderOf(QDir::temp().filePath(QStringLiteral("dravon-bench-") + SchemaKey()));
    const QString file = QDir(folder).filePath(name + QStringLiteral(".drvn"));
    // An existing file is returned as it is, without checking its rows.
    if (QFile::exists(file)) {
        return file;
    }
    const QString plain = ScratchPath(name + QStringLiteral("-plain.drvn"));
    // An empty plain keystore is saved first, and the raw connection below fills it.
    Document().SaveTo(plain, QString());
    {
        SQLiteDatabase database;
        database.SetDatabaseFile(plain);
        ConnectKeystore(database);
        // The whole fill runs in one transaction, so rows are not committed one at a time.
        TransactionBracket(database).Run([&] { fill(database); });
        // Stores the planner's statistics in the file, so every later opening queries with them.
        database.ExecuteSQL(QStringLiteral("ANALYZE;"));
        // The connection must close before Document reopens the plain file.
        database.Close();
    }
    const QString made = file + QStringLiteral(".part");
    // A leftover partial file from an interrupted run is removed before writing.
    QFile::remove(made);
    Document(plain, QString()).SaveTo(made, kPassword);
    QFile::remove(plain);
    // The rename runs only after the encrypted save, so the final name never points at a
    // half-written file.
    QFile::rename(made, file);
    return file;
}

std::shared_ptr<Document> OpenDocument(const QString& file, const QString& password) {
    return std::make_shared<Document>(file, password);
}

QString ItemsKeystore(int n) {
    return CachedKeystore(QStringLiteral("items-%1").arg(n), [n](SQLiteDatabase& database) {
        QStringList folderIds;
        for (int f = 0; f < kFolders; ++f) {
            folderIds.append(QStringLiteral("folder-%1").arg(f));
            // Fifty folders, one per client number; certificate and key i both go into folder i %
            // 50.
            InsertFolder(database, folderIds.last(), QStringLiteral("Clients/Client %1").arg(f));
        }
        std::vector<KeyPtr> keys;
        std::vector<QString> keyPems;
        for (int i = 0; i < kSharedKeys; ++i) {
            keys.push_back(NewKey());
            // Certificate i uses key i % 500, so 500 key generations cover any n.
            keyPems.push_back(KeyPem(keys.back().get()));
        }
        for (int i = 0; i < n; ++i) {
            // A made-up thumbprint, i zero-padded to 39 digits (i = 7 gives "key-" and 38 zeros
            // then "7"), which ties each certificate to its key row.
            const QString keyThumbprint = QStringLiteral("key-%1").arg(i, 39, 10, QLatin1Char('0'));
            const QString name = QStringLiteral("host-%1.%2.example").arg(i).arg(i % 2 == 0 ? "even" : "odd");
            // Validity cycles 1 to 3650 days: i = 0 gives 1 day, i = 3649 gives 3650, i = 3650
            // gives 1 again.
            CertPtr cert = Ca().Issue(name, keys[std::size_t(i % kSharedKeys)].get(), 1 + i % 3650);
            InsertCertificate(database, RowOf(cert.get(), keyThumbprint), folderIds[i % kFolders]);
            InsertKey(database, QStringLiteral("uuid-%1").arg(i), name, keyThumbprint,
                      keyPems[std::size_t(i % kSharedKeys)], folderIds[i % kFolders]);
        }
        // One real leaf with its key, for the export.
        KeyPtr leafKey = NewKey();
        CertPtr leaf = Ca().Issue(QStringLiteral("export.bench.example"), leafKey.get(), 3650);
        const QString leafKeyPem = KeyPem(leafKey.get());
        // Unlike the made-up thumbprints, this one is computed from the key, so the export can
        // match the leaf to its key.
        const QString leafKeyThumbprint = KeyPair::FromPEM(leafKeyPem, QString())->Thumbprint();
        // The root goes in with no key and no folder, so the leaf's chain can be found.
        InsertCertificate(database, RowOf(Ca().cert.get(), QString()), QString());
        InsertCertificate(database, RowOf(leaf.get(), leafKeyThumbprint), QString());
        InsertKey(database, QStringLiteral("export-key"), QStringLiteral("export key"), leafKeyThumbprint,
                  leafKeyPem, QString());
    });
}

QString KeysKeystore(int certsPerKey) {
    return CachedKeystore(
        QStringLiteral("keys-%1").arg(certsPerKey), [certsPerKey](SQLiteDatabase& database) {
            int made = 0;
            for (int k = 0; k < kKeys; ++k) {
                KeyPtr key = NewKey();
                const QString keyPem = KeyPem(key.get());
                // Real thumbprints here, so each key's certificates link to it as the document
                // computes links.
                const QString thumbprint = KeyPair::FromPEM(keyPem, QString())->Thumbprint();
                const QString label = QStringLiteral("key %1").arg(k, 4, 10, QLatin1Char('0'));
                InsertKey(database, QStringLiteral("uuid-%1").arg(k), label, thumbprint, keyPem, QString());
                for (int c = 0; c < certsPerKey; ++c) {
                    const QString name = QStringLiteral("host-%1.key-%2.example").arg(c).arg(k);
                    // made counts certificates over all keys, so validity keeps cycling across
                    // keys: 30 to 3679 days.
                    CertPtr cert = Ca().Issue(name, key.get(), 30 + (made++ % 3650));
                    InsertCertificate(database, RowOf(cert.get(), thumbprint), QString());
                }
            }
            // Certificates of keys the keystore does not hold, up to its size.
            KeyPtr other = NewKey();
            // Starts after the key certificates: with certsPerKey 10, made is 10,000 and 90,000
            // others follow; at 100 or more none do.
            for (int i = made; i < kKeysKeystoreCertificates; ++i) {
                CertPtr cert =
                    Ca().Issue(QStringLiteral("other-%1.example").arg(i), other.get(), 30 + (i % 3650));
                // "other" matches no key row, so these certificates have no key in the keystore.
                InsertCertificate(database, RowOf(cert.get(), QStringLiteral("other")), QString());
            }
        });
}

QString DescribedKeysKeystore(int n, int descriptionLength) {
    return CachedKeystore(
        QStringLiteral("described-keys-%1-%2").arg(n).arg(descriptionLength),
        [n, descriptionLength](SQLiteDatabase& database) {
            std::vector<QString> keyPems;
            for (int i = 0; i < kSharedKeys; ++i) {
                // Each key is freed right after its PEM is taken; only the texts are stored.
                keyPems.push_back(KeyPem(NewKey().get()));
            }
            for (int i = 0; i < n; ++i) {
                InsertKey(database, QStringLiteral("uuid-%1").arg(i),
                          QStringLiteral("server key %1").arg(i, 5, 10, QLatin1Char('0')),
                          QStringLiteral("key-%1").arg(i, 39, 10, QLatin1Char('0')),
                          keyPems[std::size_t(i % kSharedKeys)], QString());
            }
            const QString sentence = QStringLiteral(
                "The web servers of the eastern region present this key; the operations team renews "
                "their certificates every year before the old ones expire. ");
            QString description;
            // Repeats the sentence until long enough, then cuts to exactly descriptionLength; a
            // length of 0 leaves it empty.
            while (description.size() < descriptionLength) {
                description += sentence;
            }
            description.truncate(descriptionLength);
            // Only the middle key gets the description: n = 2000 gives uuid-1000.
            database.ExecuteSQL(
                QStringLiteral("UPDATE private_keys SET description = ?1 WHERE key_uuid = ?2;"),
                {description, QStringLiteral("uuid-%1").arg(n / 2)});
        });
}

}  // namespace bench
