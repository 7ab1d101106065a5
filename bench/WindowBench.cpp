// What the document window does, timed on real windows under the offscreen
// platform: refreshing the lists with their per-row work, rebuilding the folder
// tree, opening a keystore in a window and importing through the window.
#include <benchmark/benchmark.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <functional>

#include "app/MainMenuBar.h"
#include "bench/BenchKeystores.h"
#include "controls/BaseListbox.h"
#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "document/FileImport.h"
#include "platform/crypto/DecodedCertificates.h"
#include "platform/database/SQLiteDatabase.h"
#include "ui/Services.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"

using namespace bench;

namespace {

// The windows' owner, as the application makes one; each window here is gone
// before the next is shown.
DocumentController& Documents() {
    static DocumentController documents;
    return documents;
}

// A window as the application shows one, with the application's menus.
std::unique_ptr<DocumentWindow> ShowWindow(const std::shared_ptr<Document>& doc) {
    MainMenuBar::Instance();
    auto window = std::make_unique<DocumentWindow>(Documents(), doc);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

BaseListbox* FolderList(DocumentWindow* window) {
    return window->findChild<BaseListbox*>(QStringLiteral("FolderList"));
}

// Keys list --------------------------------------------------------------------

// A refresh of both lists with "All" selected, in keystores of 100,000
// certificates. Arguments: certificates per listed key (1, 10, 100), cold (1:
// nothing decoded before, as on the first showing).
void BM_WindowKeysListRefresh(benchmark::State& state) {
    const int perKey = int(state.range(0));
    const bool cold = state.range(1) != 0;
    const auto doc = OpenDocument(KeysKeystore(perKey), kPassword);
    auto window = ShowWindow(doc);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            DecodedCertificates::Clear();
            DocumentStorage::ForgetDecodedItems(*doc);
            state.ResumeTiming();
        }
        window->UpdateLists();
    }
    state.counters["keys"] = window->findChild<BaseListbox*>(QStringLiteral("KeysList"))->RowCount();
}
BENCHMARK(BM_WindowKeysListRefresh)
    ->ArgNames({"certsPerKey", "cold"})
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_OpenKeystoreInWindow(benchmark::State& state) {
    const QString file = KeysKeystore(100);
    for (auto _ : state) {
        auto window = ShowWindow(OpenDocument(file, kPassword));
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenKeystoreInWindow)->Unit(benchmark::kMillisecond);

// Folder tree --------------------------------------------------------------------

enum class TreeShape { Collapsed = 0, TwoLevels = 1, Expanded = 2, Flat = 3 };

// Folder paths of a ten-way tree with at least n folders, or n top-level folders.
QString FoldersKeystore(int n, bool flat) {
    return CachedKeystore(
        QStringLiteral("folders-%1-%2").arg(flat ? "flat" : "tree").arg(n),
        [n, flat](SQLiteDatabase& database) {
            int made = 0;
            std::function<void(const QString&, int)> add = [&](const QString& parent, int depth) {
                for (int i = 0; i < 10; ++i) {
                    const QString path = parent + QStringLiteral("Folder %1").arg(i) + QLatin1Char('/');
                    InsertFolder(database, QStringLiteral("f-%1").arg(made++), path.chopped(1));
                    if (depth > 1) {
                        add(path, depth - 1);
                    }
                }
            };
            if (flat) {
                for (int i = 0; i < n; ++i) {
                    InsertFolder(database, QStringLiteral("f-%1").arg(i),
                                 QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0')));
                }
            } else {
                int depth = 1;
                for (int count = 10; count < n; count = count * 10 + 10) {
                    ++depth;
                }
                add(QString(), depth);
            }
        });
}

// Expands the rows down to `levels` levels, as the user would, top first.
void Expand(BaseListbox* list, int levels) {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        rows.push_back(list->topLevelItem(i));
    }
    for (int level = 0; level < levels && !rows.empty(); ++level) {
        std::vector<QTreeWidgetItem*> next;
        for (QTreeWidgetItem* row : rows) {
            if (row->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator) {
                row->setExpanded(true);
                for (int i = 0; i < row->childCount(); ++i) {
                    next.push_back(row->child(i));
                }
            }
        }
        rows = std::move(next);
    }
}

// Arguments: folders, shape. Timed: the rebuild with the lists it refreshes,
// and the window's layout and painting of the new rows.
void BM_WindowFolderTreeRebuild(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto shape = TreeShape(state.range(1));
    auto window = ShowWindow(OpenDocument(FoldersKeystore(n, shape == TreeShape::Flat), kPassword));
    BaseListbox* list = FolderList(window.get());
    Expand(list, shape == TreeShape::TwoLevels ? 2 : shape == TreeShape::Expanded ? 100 : 0);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window->UpdateFolders();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = list->RowCount();
}
BENCHMARK(BM_WindowFolderTreeRebuild)
    ->ArgNames({"folders", "shape"})
    ->Args({1000, int(TreeShape::Collapsed)})
    ->Args({1000, int(TreeShape::TwoLevels)})
    ->Args({1000, int(TreeShape::Expanded)})
    ->Args({1000, int(TreeShape::Flat)})
    ->Args({3000, int(TreeShape::Flat)})
    ->Args({10000, int(TreeShape::Collapsed)})
    ->Args({10000, int(TreeShape::TwoLevels)})
    ->Args({10000, int(TreeShape::Expanded)})
    ->Args({10000, int(TreeShape::Flat)})
    ->Unit(benchmark::kMillisecond);

// Importing ------------------------------------------------------------------------

constexpr int kImports = 40;

// Answers the open dialog with the next prepared file.
class BenchServices : public Services {
  public:
    QStringList files;

  protected:
    QString RunOpenFile(QWidget*, const QStringList&) override {
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    void RunMessageBox(QWidget*, const QString& text) override { qWarning("%s", qPrintable(text)); }
};

// New certificates, one PEM file each.
QStringList CertificateFiles(const QString& prefix) {
    QStringList files;
    KeyPtr key = NewKey();
    for (int i = 0; i < kImports; ++i) {
        CertPtr cert = Ca().Issue(QStringLiteral("%1-%2.bench.example").arg(prefix).arg(i), key.get(), 365);
        files.append(ScratchPath(QStringLiteral("%1-%2.pem").arg(prefix).arg(i)));
        QFile out(files.last());
        out.open(QIODevice::WriteOnly);
        out.write(Pem(cert.get()).toLatin1());
    }
    return files;
}

// A copy of the 10,000-item keystore that the imports may change.
std::shared_ptr<Document> ImportTarget(const QString& name) {
    const QString copy = ScratchPath(name + QStringLiteral(".drvn"));
    QFile::remove(copy);
    QFile::copy(ItemsKeystore(10000), copy);
    return OpenDocument(copy, kPassword);
}

void BM_ImportThroughWindow(benchmark::State& state) {
    auto services = std::make_shared<BenchServices>();
    services->files = CertificateFiles(QStringLiteral("window"));
    const auto previous = Services::Install(services);
    auto window = ShowWindow(ImportTarget(QStringLiteral("import-window")));
    auto* button = window->findChild<QAbstractButton*>(QStringLiteral("ImportCertButton"));
    for (auto _ : state) {
        button->click();
    }
    window.reset();
    Services::Install(previous);
}
BENCHMARK(BM_ImportThroughWindow)->Iterations(kImports)->Unit(benchmark::kMillisecond);

// The keystore work of that import alone: the function the window calls.
void BM_ImportDocumentWork(benchmark::State& state) {
    QStringList files = CertificateFiles(QStringLiteral("document"));
    auto doc = ImportTarget(QStringLiteral("import-document"));
    for (auto _ : state) {
        QFile input(files.takeFirst());
        input.open(QIODevice::ReadOnly);
        const auto result = fileimport::Import(*doc, input.readAll(), {}, QString());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ImportDocumentWork)->Iterations(kImports)->Unit(benchmark::kMillisecond);

}  // namespace
