// A small program the tests and the kill script run as a second process on a
// keystore file:
//   hold FILE PASSWORD             open the file, print "open", then write until killed
//   open FILE PASSWORD             open the file and close it again; print "opened",
//                                  or the reason it did not open (exit 1)
//   fill FILE PASSWORD COUNT       make a keystore of COUNT keys, some in folders
//   fill-hold FILE PASSWORD COUNT  open the file, add COUNT keys as fill does, print
//                                  "filled", then wait until killed
//   password FILE OLD NEW          change the password
//   save FILE PASSWORD TARGET NEW  save a copy over TARGET under NEW
//   stall-save FILE PASSWORD TARGET NEW
//                                  the same, stopping once the copy is begun:
//                                  print "copying", then wait until killed
//   check FILE (PASSWORD COUNT)... print the copies left in FILE's folder and in the
//                                  folder of the file it leads to, and how many of
//                                  them hold keys in the clear; open it with the
//                                  first password that works ("-" for none) and
//                                  exit 0 when it holds that password's COUNT
//                                  keys and no copy is left in its folder
//   reference FOLDER               write the reference keystores into FOLDER
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <optional>

#include "document/Document.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"

namespace {

const char* const kReferencePassword = "reference password";

int Fail(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

qint64 CountKeys(Document& document) {
    return static_cast<qint64>(
        document.GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0).size());
}

// COUNT new elliptic-curve keys, every tenth in a folder; each key is saved, and
// filed, in transactions of its own, so a kill can land between any two of them.
void Fill(Document& document, int count) {
    for (int i = 0; i < count; ++i) {
        auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
        key->SetLabel(QStringLiteral("Key %1").arg(i));
        document.SaveKey(key);
        if (i % 10 == 0) {
            document.AddToFolder(key, QStringLiteral("Group %1/Sub").arg(i % 7));
        }
    }
}

// The rows of private_keys in a plain SQLite file as its bytes stand; nothing
// when it does not read as a database.
std::optional<qint64> PrivateKeyRows(const QString& path) {
    // Immutable: the engine neither plays in nor rolls back a journal beside
    // it, nor takes a lock, so what is read is what a killed writer left.
    const QByteArray uri =
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    const char* const count = "SELECT count(*) FROM private_keys;";
    sqlite3* handle = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::optional<qint64> rows;
    if (sqlite3_open_v2(uri.constData(), &handle, flags, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, count, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return rows;
}

// What a copy left behind says of the keys it holds in the clear; nothing when
// it holds none, or is no plain SQLite file (an encrypted copy, or one not
// written yet).
std::optional<QString> KeysInTheClear(const QString& path) {
    if (!SQLiteDatabase::IsPlainDatabaseFile(path)) {
        return std::nullopt;
    }
    if (const std::optional<qint64> rows = PrivateKeyRows(path)) {
        if (*rows == 0) {
            return std::nullopt;
        }
        return QStringLiteral("%1 holds %2 keys in the clear").arg(path).arg(*rows);
    }
    // A copy written part of the way may not read as a database, yet the keys
    // it got to stand in its bytes as they are stored: plain PEM.
    QFile file(path);
    const qsizetype blocks =
        file.open(QIODevice::ReadOnly) ? file.readAll().count("-----BEGIN PRIVATE KEY-----") : 0;
    if (blocks == 0) {
        return std::nullopt;
    }
    return QStringLiteral("%1 does not read as a database, but holds %2 keys in the clear")
        .arg(path)
        .arg(blocks);
}

// File work that stops the first copy at its first step and waits there to be killed.
class StallingCopy : public files::FileWork {
  public:
    bool ContinueCopy(const QString& path) override {
        if (++mSteps == 1) {
            Say(QStringLiteral("copying"));
            for (;;) {
                QThread::sleep(1);
            }
        }
        return FileWork::ContinueCopy(path);
    }

  private:
    int mSteps = 0;
};

int Run(const QStringList& args) {
    const QString command = args.value(0);
    if (command == QLatin1String("hold") && args.size() == 3) {
        Document document(args[1], args[2]);
        document.CreateFolder(QStringLiteral("Held/first"));
        Say(QStringLiteral("open"));
        for (int i = 0;; ++i) {
            document.CreateFolder(QStringLiteral("Held/%1").arg(i));
            QThread::msleep(20);
        }
    }
    if (command == QLatin1String("open") && args.size() == 3) {
        Document document(args[1], args[2]);
        Say(QStringLiteral("opened"));
        return 0;
    }
    if (command == QLatin1String("fill") && args.size() == 4) {
        Document document;
        document.SaveTo(args[1], args[2]);
        Fill(document, args[3].toInt());
        return 0;
    }
    if (command == QLatin1String("fill-hold") && args.size() == 4) {
        Document document(args[1], args[2]);
        Fill(document, args[3].toInt());
        Say(QStringLiteral("filled"));
        for (;;) {
            QThread::sleep(1);
        }
    }
    if (command == QLatin1String("password") && args.size() == 4) {
        Document document(args[1], args[2]);
        document.SetPassword(args[3]);
        return 0;
    }
    if (command == QLatin1String("save") && args.size() == 5) {
        Document document(args[1], args[2]);
        document.SaveTo(args[3], args[4]);
        return 0;
    }
    if (command == QLatin1String("stall-save") && args.size() == 5) {
        Document document(args[1], args[2]);
        files::SetFileWork(std::make_shared<StallingCopy>());
        document.SaveTo(args[3], args[4]);
        return Fail(QStringLiteral("the copy did not stall"));
    }
    if (command == QLatin1String("check") && args.size() >= 4 && args.size() % 2 == 0) {
        // Beside the name, and beside the file it leads to, where copies are written.
        QStringList folders{QFileInfo(args[1]).absolutePath(),
                            QFileInfo(files::LinkedPath(args[1])).absolutePath()};
        folders.removeDuplicates();
        // The folders of copies, and the copies of earlier versions beside
        // their targets.
        const auto copyPaths = [&folders] {
            QStringList paths;
            for (const QString& folder : folders) {
                const QDir dir(folder);
                for (const QString& name : dir.entryList({QStringLiteral(".*.dravon-copy-??????")},
                                                         QDir::Files | QDir::Dirs | QDir::Hidden)) {
                    paths.append(dir.filePath(name));
                }
            }
            return paths;
        };
        const auto copies = [&copyPaths] { return copyPaths().size(); };
        const QStringList left = copyPaths();
        Say(QStringLiteral("copies before opening %1").arg(left.size()));
        // Opening removes them: a copy in the clear would have been readable
        // until then (by the user alone, in a folder of copies).
        qsizetype clear = 0;
        for (const QString& path : left) {
            QStringList written{path};
            if (QFileInfo(path).isDir()) {
                written.clear();
                const QDir dir(path);
                for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
                    if (!name.endsWith(QLatin1String(files::kWriteAheadSuffix)) &&
                        !name.endsWith(QLatin1String(files::kIndexSuffix)) &&
                        !name.endsWith(QLatin1String(files::kRollbackSuffix))) {
                        written.append(dir.filePath(name));
                    }
                }
            }
            for (const QString& copy : written) {
                if (const std::optional<QString> keys = KeysInTheClear(copy)) {
                    ++clear;
                    Say(*keys);
                }
            }
        }
        Say(QStringLiteral("copies with keys in the clear before opening %1").arg(clear));
        for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
            const QString password = args[i] == QLatin1String("-") ? QString() : args[i];
            try {
                Document document(args[1], password);
                const qint64 count = CountKeys(document);
                Say(QStringLiteral("opened with %1: %2 keys; copies after opening %3")
                        .arg(args[i])
                        .arg(count)
                        .arg(copies()));
                return count == args[i + 1].toLongLong() && copies() == 0 ? 0 : 1;
            } catch (const RuntimeException&) {
                // the next password
            }
        }
        return Fail(QStringLiteral("none of the passwords opens the keystore"));
    }
    if (command == QLatin1String("reference") && args.size() == 2) {
        for (const QString& password : {QString(), QString::fromLatin1(kReferencePassword)}) {
            Document document;
            auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
            key->SetLabel(QStringLiteral("Reference key"));
            document.SaveKey(key);
            document.AddToFolder(key, QStringLiteral("Servers/Web"));
            document.CreateFolder(QStringLiteral("Empty folder"));
            document.SaveTo(
                QDir(args[1]).filePath(password.isEmpty() ? QStringLiteral("reference-plain.drvn")
                                                          : QStringLiteral("reference-encrypted.drvn")),
                password);
        }
        return 0;
    }
    return Fail(QStringLiteral("usage: see the top of KeystoreHelper.cpp"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return Run(QCoreApplication::arguments().mid(1));
    } catch (const RuntimeException& e) {
        return Fail(e.Message());
    }
}
