#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class Document;
class SQLiteDatabase;

namespace bench {

extern const QString kPassword;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr NewKey();
QString Pem(X509* cert);
QString KeyPem(EVP_PKEY* key);

// One CA that signs every bench certificate with one EC key: distinct
// certificates stay cheap to make (a signature each, no key generation).
struct BenchCa {
    BenchCa();
    KeyPtr key;
    CertPtr cert;
    QString pem;

    // A new CA-signed certificate for the subject key, valid for `days`.
    CertPtr Issue(const QString& name, EVP_PKEY* subjectKey, long days) const;
    // A new leaf with a new key, as PEM text followed by the root, and the key's PEM.
    std::pair<QString, QString> Leaf(const QString& name) const;
};
const BenchCa& Ca();

// What the keystore stores of a certificate, written as Document stores it.
struct CertificateRow {
    QString thumbprint;
    QString keyThumbprint;
    QString name;
    double expires = 0;
    QString pem;
};
CertificateRow RowOf(X509* cert, const QString& keyThumbprint);
void InsertCertificate(SQLiteDatabase& database, const CertificateRow& row, const QString& folderUuid);
void InsertKey(SQLiteDatabase& database, const QString& uuid, const QString& label, const QString& thumbprint,
               const QString& pem, const QString& folderUuid);
void InsertFolder(SQLiteDatabase& database, const QString& uuid, const QString& path);

// An encrypted keystore file made once and kept in a folder of the system's
// temporary folder, so that later runs skip making it: `fill` writes the rows
// into a new plain keystore through the connection it is given.
QString CachedKeystore(const QString& name, const std::function<void(SQLiteDatabase&)>& fill);
// A scratch folder for the run.
QString ScratchPath(const QString& name);

std::shared_ptr<Document> OpenDocument(const QString& file, const QString& password);

// A keystore of n distinct certificates and n keys, filed in 50 folders
// "Clients/Client N", with one real leaf "export.bench.example" and its key.
// Every certificate is its own PEM text, so that listing parses what a user's
// keystore would make it parse; keys share a few hundred key texts.
QString ItemsKeystore(int n);

// A keystore of 100,000 distinct certificates and 1,000 keys with
// `certsPerKey` certificates each; the other certificates belong to keys the
// keystore does not hold.
QString KeysKeystore(int certsPerKey);

// A keystore of `n` distinct keys; one of them has a description of about
// `descriptionLength` characters of ordinary text (no "z" in it), the others
// none.
QString DescribedKeysKeystore(int n, int descriptionLength);

}  // namespace bench
