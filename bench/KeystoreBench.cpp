// Keystore benchmarks at realistic scale: keystores of 1,000, 10,000 and 100,000
// certificates (each with a key, filed in folders; plain and encrypted) are built
// once per run, then opened, listed, written to and exported as the windows do.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "document/Document.h"
#include "document/ListSearches.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/QueryClause.h"
#include "platform/crypto/CertificateChain.h"
#include "platform/database/KeystoreConnection.h"
#include "platform/database/SQLiteDatabase.h"

namespace {

constexpr int kFolders = 50;
constexpr int kDistinctPems = 500;
const QString kPassword = QStringLiteral("bench password");

// Certificates for the bench, made with OpenSSL directly -------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr NewKey() {
    return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

QString Pem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(size));
}

QString KeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, int(size));
}

CertPtr Issue(const QString& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const QByteArray cn = name.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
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
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

struct BenchCa {
    KeyPtr key = NewKey();
    CertPtr cert = Issue(QStringLiteral("Bench Root CA"), key.get(), nullptr, nullptr, true);
    QString pem = Pem(cert.get());

    // A new leaf with its key, as PEM text followed by the root: a chain of two.
    std::pair<QString, QString> Leaf(const QString& name) {
        KeyPtr leafKey = NewKey();
        CertPtr leaf = Issue(name, leafKey.get(), cert.get(), key.get(), false);
        return {Pem(leaf.get()) + pem, KeyPem(leafKey.get())};
    }
};

BenchCa& Ca() {
    static BenchCa ca;
    return ca;
}

// The keystores ------------------------------------------------------------------

struct Keystore {
    QString plain;
    QString encrypted;
    QString someFolder;  // a folder with N / kFolders certificates
    QString leafThumbprint;
};

QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

// Fills a new keystore with n certificates and n keys. Rows share a few hundred
// real PEM texts (every listed row is parsed as the window parses it), while the
// columns that lists search and sort on are distinct per row.
Keystore Build(int n) {
    Keystore store;
    store.plain = Folder().filePath(QStringLiteral("plain-%1.drvn").arg(n));
    store.encrypted = Folder().filePath(QStringLiteral("encrypted-%1.drvn").arg(n));
    Document().SaveTo(store.plain, QString());

    std::vector<QString> certPems;
    std::vector<QString> keyPems;
    for (int i = 0; i < kDistinctPems; ++i) {
        auto [cert, key] = Ca().Leaf(QStringLiteral("pem-%1.bench.example").arg(i));
        certPems.push_back(cert);
        keyPems.push_back(key);
    }

    SQLiteDatabase database;
    database.SetDatabaseFile(store.plain);
    ConnectKeystore(database);
    database.BeginTransaction();
    QStringList folderIds;
    for (int f = 0; f < kFolders; ++f) {
        folderIds.append(QStringLiteral("folder-%1").arg(f));
        database.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?2);"),
                            {folderIds.last(), QStringLiteral("Clients/Client %1/").arg(f)});
    }
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < n; ++i) {
        const QString thumbprint = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0')).toUpper();
        const QString keyThumbprint = QStringLiteral("key-%1").arg(i, 39, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("host-%1.%2.example").arg(i).arg(i % 2 == 0 ? "even" : "odd");
        database.ExecuteSQL(
            QStringLiteral(
                "INSERT INTO certificates (thumbprint, created, last_updated, key_thumbprint, issuer_dn, "
                "subject_dn, issuer_cn, subject_cn, description, expires, pem) VALUES (?1, ?2, ?2, ?3, "
                "'CN=Bench Root CA', ?4, 'Bench Root CA', ?5, '', ?6, ?7);"),
            {thumbprint, now, keyThumbprint, QStringLiteral("CN=") + name, name, now + 86400.0 * (i % 3650),
             certPems[std::size_t(i % kDistinctPems)]});
        database.ExecuteSQL(
            QStringLiteral(
                "INSERT INTO private_keys (key_uuid, label, description, type, key_size, thumbprint, pem, "
                "created, last_updated) VALUES (?1, ?2, '', 'ECC', 256, ?3, ?4, ?5, ?5);"),
            {QStringLiteral("uuid-%1").arg(i), name, keyThumbprint, keyPems[std::size_t(i % kDistinctPems)],
             now});
        database.ExecuteSQL(
            QStringLiteral("INSERT INTO certificate_folders (folder_uuid, thumbprint) VALUES (?1, ?2);"),
            {folderIds[i % kFolders], thumbprint});
        database.ExecuteSQL(
            QStringLiteral("INSERT INTO private_key_folders (folder_uuid, key_uuid) VALUES (?1, ?2);"),
            {folderIds[i % kFolders], QStringLiteral("uuid-%1").arg(i)});
    }
    database.CommitTransaction();
    database.ExecuteSQL(QStringLiteral("ANALYZE;"));
    database.Close();

    auto document = std::make_unique<Document>(store.plain, QString());
    // One real leaf with its key, for the export.
    auto [leafPem, leafKeyPem] = Ca().Leaf(QStringLiteral("export.bench.example"));
    auto leaf = Certificate::FromPEM(leafPem);
    document->SaveKey(KeyPair::FromPEM(leafKeyPem, QString()));
    document->SaveCertificate(leaf);
    store.leafThumbprint = leaf->Thumbprint();
    store.someFolder = QStringLiteral("Clients/Client 7");
    document.reset();

    Document plain(store.plain, QString());
    // The encrypted variant is a copy of the plain one.
    plain.SaveTo(store.encrypted, kPassword);
    return store;
}

const Keystore& Store(int n) {
    static std::map<int, Keystore> stores;
    auto found = stores.find(n);
    if (found == stores.end()) {
        found = stores.emplace(n, Build(n)).first;
    }
    return found->second;
}

std::unique_ptr<Document> Open(int n, bool encrypted) {
    const Keystore& store = Store(n);
    return encrypted ? std::make_unique<Document>(store.encrypted, kPassword)
                     : std::make_unique<Document>(store.plain, QString());
}

// Arguments: keystore size, encrypted (0/1), folder (0 all items / 1 one folder),
// search (0 none / 1 matches many / 2 matches none).
QString SearchText(int kind) {
    return kind == 1 ? QStringLiteral("host-1") : kind == 2 ? QStringLiteral("no such host") : QString();
}

void ListArguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"certs", "encrypted", "folder", "search"});
    for (int n : {1000, 10000, 100000}) {
        for (int encrypted : {0, 1}) {
            for (int folder : {0, 1}) {
                for (int search : {0, 1, 2}) {
                    bench->Args({n, encrypted, folder, search});
                }
            }
        }
    }
    bench->Unit(benchmark::kMillisecond);
}

void BM_OpenKeystore(benchmark::State& state) {
    const int n = int(state.range(0));
    const bool encrypted = state.range(1) != 0;
    Store(n);
    for (auto _ : state) {
        auto document = Open(n, encrypted);
        benchmark::DoNotOptimize(document.get());
    }
}
BENCHMARK(BM_OpenKeystore)
    ->ArgNames({"certs", "encrypted"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_RefreshCertificatesList(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, state.range(1) != 0);
    const QString folder = state.range(2) != 0 ? Store(n).someFolder : QString();
    const QString text = SearchText(int(state.range(3)));
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto certs = listsearch::Certificates(*document, folder, text);
        rows = certs.size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_RefreshCertificatesList)->Apply(ListArguments);

// The same with every certificate parsed anew, as on the first showing of a page:
// nothing the process has loaded before is reused.
void BM_RefreshCertificatesListFirstShowing(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, true);
    for (auto _ : state) {
        state.PauseTiming();
        CertificatePool::Clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(listsearch::Certificates(*document, QString(), QString()));
    }
}
BENCHMARK(BM_RefreshCertificatesListFirstShowing)
    ->ArgNames({"certs"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_RefreshKeysList(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, state.range(1) != 0);
    const QString folder = state.range(2) != 0 ? Store(n).someFolder : QString();
    const QString text = SearchText(int(state.range(3)));
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto keys = listsearch::Keys(*document, folder, text);
        rows = keys.size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_RefreshKeysList)->Apply(ListArguments);

void BM_SaveCertificateWithChain(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, true);
    std::vector<CertificatePtr> leaves;
    for (int i = 0; i < 64; ++i) {
        leaves.push_back(
            Certificate::FromPEM(Ca().Leaf(QStringLiteral("saved-%1.bench.example").arg(i)).first));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // New leaves first; once they are stored, saving again updates nothing.
        document->SaveCertificate(leaves[next++ % leaves.size()]);
    }
}
BENCHMARK(BM_SaveCertificateWithChain)
    ->ArgNames({"certs"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(64)
    ->Unit(benchmark::kMillisecond);

void BM_ExportCertificatePkcs12(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, true);
    auto leaf = document->GetCertificate(Store(n).leafThumbprint);
    CertificateExportOptions options;
    options.Format = CertificateExportOptions::ExportFormats::PFX;
    options.IncludePrivateKey = true;
    options.IncludeRoot = true;
    options.IncludeIntermediates = true;
    options.Password = QStringLiteral("export");
    const QString file = Folder().filePath(QStringLiteral("export.p12"));
    for (auto _ : state) {
        if (!document->ExportCertificate(leaf, file, options)) {
            state.SkipWithError("export failed");
        }
    }
}
BENCHMARK(BM_ExportCertificatePkcs12)
    ->ArgNames({"certs"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_SaveToWithPassword(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, false);
    int round = 0;
    for (auto _ : state) {
        document->SaveTo(Folder().filePath(QStringLiteral("saved-%1-%2.drvn").arg(n).arg(round++ % 2)),
                         kPassword);
    }
}
BENCHMARK(BM_SaveToWithPassword)
    ->ArgNames({"certs"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Deleting 5,000 keys at once (with their folder links), as the window deletes
// a large selection. The rows come back between iterations, untimed.
void BM_DeleteKeys(benchmark::State& state) {
    const int n = int(state.range(0));
    const int count = int(state.range(1));
    auto connection = Connection(Store(n).encrypted, kPassword);
    Document document(connection);
    const QString pem = connection->SelectSQL(QStringLiteral("SELECT pem FROM private_keys LIMIT 1;"))
                            .ColumnAt(0)
                            .StringValue();
    std::vector<KeyPairPtr> keys;
    const int step = n / count;
    for (int i = 0; i < count; ++i) {
        keys.push_back(
            KeyPair::FromSaveData(QStringLiteral("uuid-%1").arg(i * step), QString(), QString(), pem));
    }
    connection->ExecuteSQL(QStringLiteral("CREATE TEMP TABLE deleted_ids (key_uuid TEXT PRIMARY KEY);"));
    for (const KeyPairPtr& key : keys) {
        connection->ExecuteSQL(QStringLiteral("INSERT INTO deleted_ids VALUES (?1);"), {key->UUID()});
    }
    connection->ExecuteSQL(QStringLiteral(
        "CREATE TEMP TABLE deleted_keys AS SELECT * FROM private_keys WHERE key_uuid IN "
        "(SELECT key_uuid FROM deleted_ids);"
        "CREATE TEMP TABLE deleted_links AS SELECT * FROM private_key_folders WHERE key_uuid IN "
        "(SELECT key_uuid FROM deleted_ids);"));
    for (auto _ : state) {
        document.DeleteKeys(keys);
        state.PauseTiming();
        if (connection->SelectSQL(QStringLiteral("SELECT count(*) FROM private_keys;"))
                .ColumnAt(0)
                .IntegerValue() != n + 1 - count) {
            state.SkipWithError("the keys were not deleted");
        }
        connection->ExecuteSQL(
            QStringLiteral("INSERT INTO private_keys SELECT * FROM deleted_keys;"
                           "INSERT INTO private_key_folders SELECT * FROM deleted_links;"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteKeys)
    ->ArgNames({"keys", "deleted"})
    ->Args({100000, 5000})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TrustedRoots::Disable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
