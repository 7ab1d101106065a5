// Keystore benchmarks at realistic scale: keystores of 1,000, 10,000 and 100,000
// distinct certificates (each with a key, filed in folders; plain and encrypted)
// are made once (and kept for later runs), then opened, listed, written to and
// exported as the windows do.
#include <benchmark/benchmark.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <map>
#include <memory>

#include "bench/BenchKeystores.h"
#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "document/ListSearches.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/QueryClause.h"
#include "platform/core/Resources.h"
#include "platform/crypto/DecodedCertificates.h"
#include "platform/database/SQLiteDatabase.h"

using namespace bench;

namespace {

// The keystores ------------------------------------------------------------------

struct Keystore {
    QString plain;
    QString encrypted;
    QString someFolder;  // a folder with N / kFolders certificates
    QString leafThumbprint;
};

Keystore Build(int n) {
    Keystore store;
    store.encrypted = ItemsKeystore(n);
    store.plain = ScratchPath(QStringLiteral("plain-%1.drvn").arg(n));
    Document(store.encrypted, kPassword).SaveTo(store.plain, QString());
    const auto leaves = Document(store.plain, QString())
                            .GetCertificates(QString(),
                                             std::make_shared<QueryMatch>(
                                                 QStringLiteral("subject_cn"), QueryMatch::Operators::Equals,
                                                 QStringLiteral("export.bench.example")),
                                             QStringLiteral("expires"), true, 1, 0);
    store.leafThumbprint = leaves.empty() ? QString() : leaves.front()->Thumbprint();
    store.someFolder = QStringLiteral("Clients/Client 7");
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

// What the first opening in a process adds once: the schema scripts run on a
// scratch database in memory, the tables' columns read, ANALYZE, and the
// schema read back, as the look at a keystore learns what the scripts make
// (Document.cpp; one such run per process and schema version).
void BM_SchemaScriptsOnAScratchDatabase(benchmark::State& state) {
    QStringList scripts;
    const QDir schemas(QDir(resources::ResourcesFolder()).filePath(QStringLiteral("Schemas")));
    for (qint64 i = 1; i <= Document::kSchemaVersion; ++i) {
        QFile script(schemas.filePath(QStringLiteral("%1.sql").arg(i)));
        if (!script.open(QIODevice::ReadOnly)) {
            state.SkipWithError("a schema script cannot be read");
            return;
        }
        scripts.append(QString::fromUtf8(script.readAll()));
    }
    for (auto _ : state) {
        SQLiteDatabase scratch;
        scratch.Connect();
        for (const QString& script : scripts) {
            scratch.ExecuteSQL(script);
        }
        for (const QString& table :
             scratch.SelectTexts(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table';"))) {
            benchmark::DoNotOptimize(
                scratch.SelectSQL(QStringLiteral("PRAGMA table_info(\"%1\");").arg(table)));
        }
        scratch.ExecuteSQL(QStringLiteral("ANALYZE"));
        benchmark::DoNotOptimize(scratch.SelectSQL(
            QStringLiteral("SELECT type, name, tbl_name, sql, rootpage FROM sqlite_master ORDER BY rowid;")));
    }
}
BENCHMARK(BM_SchemaScriptsOnAScratchDatabase)->Unit(benchmark::kMillisecond);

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
// nothing the process has loaded before is reused, neither the decoded
// certificates every keystore shares nor the items the document read before.
void BM_RefreshCertificatesListFirstShowing(benchmark::State& state) {
    const int n = int(state.range(0));
    auto document = Open(n, true);
    for (auto _ : state) {
        state.PauseTiming();
        DecodedCertificates::Clear();
        DocumentStorage::ForgetDecodedItems(*document);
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

// Search texts that cost a backtracking LIKE matcher dearly, as typed into the
// lists' search field. "%e" `wildcards` times and then "%z", in the keys list
// of 2,000 keys, one of which has a description of 1,500 characters with many
// "e" and no "z".
void BM_SearchKeysManyWildcards(benchmark::State& state) {
    const auto document = OpenDocument(DescribedKeysKeystore(2000, 1500), kPassword);
    const QString text = QStringLiteral("%e").repeated(int(state.range(0))) + QStringLiteral("%z");
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = listsearch::Keys(*document, QString(), text).size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_SearchKeysManyWildcards)
    ->ArgNames({"wildcards"})
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond);

// The certificates list of 100,000 certificates searched for "abc" (text 0) and
// for a text of 50,000 bytes, 25,000 "é" (text 1), which no name is long enough
// to contain.
void BM_SearchCertificates(benchmark::State& state) {
    auto document = Open(100000, state.range(1) != 0);
    const QString text = state.range(0) == 0 ? QStringLiteral("abc") : QString(25000, QChar(0xE9));
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = listsearch::Certificates(*document, QString(), text).size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_SearchCertificates)
    ->ArgNames({"text", "encrypted"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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
    const QString file = ScratchPath(QStringLiteral("export.p12"));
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
        document->SaveTo(ScratchPath(QStringLiteral("saved-%1-%2.drvn").arg(n).arg(round++ % 2)), kPassword);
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
    const auto document = OpenDocument(Store(n).encrypted, kPassword);
    SQLiteDatabase& connection = DocumentStorage::Connection(*document);
    const QString pem = connection.SelectSQL(QStringLiteral("SELECT pem FROM private_keys LIMIT 1;"))
                            .ColumnAt(0)
                            .StringValue();
    std::vector<KeyPairPtr> keys;
    const int step = n / count;
    for (int i = 0; i < count; ++i) {
        keys.push_back(
            KeyPair::FromSaveData(QStringLiteral("uuid-%1").arg(i * step), QString(), QString(), pem));
    }
    connection.ExecuteSQL(QStringLiteral("CREATE TEMP TABLE deleted_ids (key_uuid TEXT PRIMARY KEY);"));
    for (const KeyPairPtr& key : keys) {
        connection.ExecuteSQL(QStringLiteral("INSERT INTO deleted_ids VALUES (?1);"), {key->UUID()});
    }
    connection.ExecuteSQL(QStringLiteral(
        "CREATE TEMP TABLE deleted_keys AS SELECT * FROM private_keys WHERE key_uuid IN "
        "(SELECT key_uuid FROM deleted_ids);"
        "CREATE TEMP TABLE deleted_links AS SELECT * FROM private_key_folders WHERE key_uuid IN "
        "(SELECT key_uuid FROM deleted_ids);"));
    for (auto _ : state) {
        document->DeleteKeys(keys);
        state.PauseTiming();
        if (connection.SelectSQL(QStringLiteral("SELECT count(*) FROM private_keys;"))
                .ColumnAt(0)
                .IntegerValue() != n + 1 - count) {
            state.SkipWithError("the keys were not deleted");
        }
        connection.ExecuteSQL(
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
