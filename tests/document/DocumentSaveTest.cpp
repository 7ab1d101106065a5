#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/DocumentStorage.h"
#include "platform/core/Exceptions.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

const QByteArray kPlainHeader("SQLite format 3\0", 16);

class DocumentSaveTest : public testing::Test {
  protected:
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    static void AddFolder(Document& document, const QString& path) {
        DocumentStorage::Connection(document).ExecuteSQL(
            QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?1);"), {path});
    }

    static QStringList FolderPaths(Document& document) {
        QStringList paths;
        for (const DatabaseRow& row : DocumentStorage::Connection(document).SelectSQL(
                 QStringLiteral("SELECT path FROM folders ORDER BY path;"))) {
            paths.append(row.Column(QStringLiteral("path")).StringValue());
        }
        return paths;
    }

    static std::unique_ptr<Document> Reopen(const QString& path, const QString& password) {
        return testsupport::OpenKeystore(path, password);
    }

    static bool OpensWith(const QString& path, const QString& password) {
        return testsupport::KeystoreOpensWith(path, password);
    }

    QStringList FolderEntries() const {
        return QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir mFolder;
};

TEST_F(DocumentSaveTest, AnUntitledKeystoreSavedWithoutAPasswordIsAPlainOwnerOnlyFile) {
    Document document;
    AddFolder(document, QStringLiteral("Roots/"));
    const QString path = PathOf(QStringLiteral("plain.drvn"));

    document.SaveTo(path, QString());

    EXPECT_EQ(document.File(), path);
    EXPECT_FALSE(document.HasPassword());
    EXPECT_EQ(testsupport::ReadBytes(path).left(16), kPlainHeader);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The document works on the file from now on, with foreign keys enforced.
    AddFolder(document, QStringLiteral("Later/"));
    EXPECT_EQ(DocumentStorage::Connection(document)
                  .SelectSQL(QStringLiteral("PRAGMA foreign_keys;"))
                  .ColumnAt(0)
                  .IntegerValue(),
              1);
    EXPECT_EQ(DocumentStorage::Connection(document)
                  .SelectSQL(QStringLiteral("PRAGMA journal_mode;"))
                  .ColumnAt(0)
                  .StringValue(),
              QStringLiteral("wal"));
    auto reopened = Reopen(path, QString());
    EXPECT_EQ(FolderPaths(*reopened), (QStringList{QStringLiteral("Later/"), QStringLiteral("Roots/")}));
}

TEST_F(DocumentSaveTest, AnUntitledKeystoreSavedWithAPasswordOpensOnlyWithThatPassword) {
    Document document;
    AddFolder(document, QStringLiteral("Secret/"));
    const QString path = PathOf(QStringLiteral("locked.drvn"));
    const QString password = QStringLiteral(" pa'ss word ");  // blanks and quotes are kept

    document.SaveTo(path, password);

    EXPECT_TRUE(document.HasPassword());
    EXPECT_NE(testsupport::ReadBytes(path).left(16), kPlainHeader);
    EXPECT_FALSE(OpensWith(path, QString()));
    EXPECT_FALSE(OpensWith(path, password.trimmed()));
    auto reopened = Reopen(path, password);
    EXPECT_EQ(FolderPaths(*reopened), QStringList{QStringLiteral("Secret/")});
    EXPECT_EQ(DocumentStorage::Connection(*reopened)
                  .SelectSQL(QStringLiteral("PRAGMA user_version;"))
                  .ColumnAt(0)
                  .IntegerValue(),
              1);
    EXPECT_TRUE(reopened->HasPassword());
}

TEST_F(DocumentSaveTest, PasswordsAreSetChangedAndRemovedOnTheOpenFile) {
    const QString path = PathOf(QStringLiteral("store.drvn"));
    {
        Document document;
        AddFolder(document, QStringLiteral("A/"));
        document.SaveTo(path, QString());
    }
    struct Step {
        QString password;
        QString stale;  // a password that must no longer open the file
    };
    const Step steps[] = {
        {QStringLiteral("first"), QString()},
        {QStringLiteral("second"), QStringLiteral("first")},
        {QString(), QStringLiteral("second")},
        {QString(), QStringLiteral("x")},  // removing what is not there changes nothing
    };
    QString current;
    int number = 0;
    for (const Step& step : steps) {
        const QString after = QStringLiteral("After %1/").arg(++number);
        auto document = Reopen(path, current);
        AddFolder(*document, QStringLiteral("Before %1/").arg(number));
        document->SetPassword(step.password);
        EXPECT_EQ(document->HasPassword(), !step.password.isEmpty());
        // The document keeps working, with its links still cascading.
        AddFolder(*document, after);
        EXPECT_EQ(DocumentStorage::Connection(*document)
                      .SelectSQL(QStringLiteral("PRAGMA foreign_keys;"))
                      .ColumnAt(0)
                      .IntegerValue(),
                  1);
        document.reset();

        EXPECT_EQ(testsupport::ReadBytes(path).left(16) == kPlainHeader, step.password.isEmpty());
        EXPECT_FALSE(OpensWith(path, step.stale)) << step.stale.toStdString();
        auto reopened = Reopen(path, step.password);
        EXPECT_TRUE(FolderPaths(*reopened).contains(after));
        current = step.password;
    }
    EXPECT_THAT(FolderEntries(), testing::Contains(QStringLiteral("store.drvn")));
    for (const QString& entry : FolderEntries()) {
        EXPECT_TRUE(entry.startsWith(QStringLiteral("store.drvn"))) << "left behind: " << entry.toStdString();
    }
}

TEST_F(DocumentSaveTest, AnUntitledKeystoreKeepsItsPasswordUntilSaved) {
    Document document;
    document.SetPassword(QStringLiteral("remembered"));
    EXPECT_TRUE(document.HasPassword());
    const QString path = PathOf(QStringLiteral("later.drvn"));
    document.SaveTo(path, QStringLiteral("given"));
    EXPECT_TRUE(OpensWith(path, QStringLiteral("given")));
    EXPECT_FALSE(OpensWith(path, QStringLiteral("remembered")));
}

TEST_F(DocumentSaveTest, SavingReplacesAnExistingFileWithoutMergingIt) {
    const QString path = PathOf(QStringLiteral("target.drvn"));
    {
        Document old;
        AddFolder(old, QStringLiteral("Old/"));
        old.SaveTo(path, QStringLiteral("old password"));
    }
    Document document;
    AddFolder(document, QStringLiteral("New/"));
    document.SaveTo(path, QString());
    EXPECT_EQ(FolderPaths(*Reopen(path, QString())), QStringList{QStringLiteral("New/")});
}

TEST_F(DocumentSaveTest, SavingOverTheDocumentsOwnFileLosesNothing) {
    const QString path = PathOf(QStringLiteral("own.drvn"));
    Document document;
    AddFolder(document, QStringLiteral("Mine/"));
    document.SaveTo(path, QStringLiteral("one"));
    AddFolder(document, QStringLiteral("In the journal/"));

    document.SaveTo(path, QStringLiteral("two"));

    AddFolder(document, QStringLiteral("After/"));
    EXPECT_EQ(FolderPaths(document).size(), 3);
    EXPECT_FALSE(OpensWith(path, QStringLiteral("one")));
    EXPECT_EQ(FolderPaths(*Reopen(path, QStringLiteral("two"))).size(), 3);
}

TEST_F(DocumentSaveTest, ASaveThatFailsLeavesTheOldFileAndTheDocumentAsTheyWere) {
    const QString path = PathOf(QStringLiteral("precious.drvn"));
    {
        Document old;
        AddFolder(old, QStringLiteral("Precious/"));
        old.SaveTo(path, QString());
    }
    const QByteArray before = testsupport::ReadBytes(path);

    // A folder that does not exist.
    Document document;
    AddFolder(document, QStringLiteral("Unsaved/"));
    EXPECT_THROW(document.SaveTo(PathOf(QStringLiteral("missing/precious.drvn")), QString()), IOException);
    EXPECT_TRUE(document.File().isEmpty());

    // A failure while the copy is written: the source connection has gone.
    DocumentStorage::Connection(document).Close();
    EXPECT_THROW(document.SaveTo(path, QString()), DatabaseException);
    EXPECT_EQ(testsupport::ReadBytes(path), before);
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("precious.drvn")});
}

TEST_F(DocumentSaveTest, ContentIsCountedAcrossAllItemTables) {
    const char* const inserts[] = {
        "INSERT INTO folders (folder_uuid, path) VALUES ('f', 'F/');",
        "INSERT INTO private_keys (key_uuid) VALUES ('k');",
        "INSERT INTO certificates (thumbprint) VALUES ('c');",
        "INSERT INTO signing_requests (request_uuid) VALUES ('r');",
    };
    for (const char* insert : inserts) {
        Document document;
        EXPECT_FALSE(document.HasContent());
        DocumentStorage::Connection(document).ExecuteSQL(QString::fromLatin1(insert));
        EXPECT_TRUE(document.HasContent()) << insert;
    }
}

TEST_F(DocumentSaveTest, SavingWithoutAFileIsRefused) {
    Document document;
    EXPECT_THROW(document.SaveTo(QString(), QString()), NilObjectException);
}

// A keystore reached through a symbolic link: every save and password change
// replaces the file the link leads to, and the link stays a link. Replacing the
// link instead would leave the real file as it was (unencrypted, say) beside a
// second keystore.
struct LinkCase {
    const char* name;
    const char* from;  // the keystore's password before
    const char* to;    // and after
    // What the document opened through the link does: set the password, or save
    // over the name (`target`, which leads to the real file, or to another one).
    std::function<void(Document&, const QString& target, const QString& password)> act;
    bool overAnotherFile;  // the link `target` leads to another keystore
};

void SetPassword(Document& document, const QString&, const QString& password) {
    document.SetPassword(password);
}

void SaveAs(Document& document, const QString& target, const QString& password) {
    document.SaveTo(target, password);
}

const LinkCase kLinkCases[] = {
    {"SetPassword", "", "new secret", SetPassword, false},
    {"ChangePassword", "old secret", "new secret", SetPassword, false},
    {"RemovePassword", "old secret", "", SetPassword, false},
    {"SaveAsOntoItself", "", "new secret", SaveAs, false},
    {"SaveAsOntoALinkToAnotherKeystore", "old secret", "new secret", SaveAs, true},
};

using testsupport::PrintTo;

class ThroughASymbolicLink : public DocumentSaveTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(ThroughASymbolicLink, TheFileTheLinkLeadsToIsReplacedAndTheLinkStays) {
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("real")));
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("links")));
    const QString from = QString::fromUtf8(GetParam().from);
    const QString to = QString::fromUtf8(GetParam().to);
    const QString real = PathOf(QStringLiteral("real/keys.drvn"));
    const QString link = PathOf(QStringLiteral("links/keys.drvn"));
    {
        Document document;
        AddFolder(document, QStringLiteral("Kept/"));
        document.SaveTo(real, from);
    }
    ASSERT_TRUE(QFile::link(QStringLiteral("../real/keys.drvn"), link));
    // The target a save goes to: the keystore's own name, or a link to another
    // keystore.
    QString target = link;
    QString other;
    if (GetParam().overAnotherFile) {
        other = testsupport::MakeKeystore(PathOf(QStringLiteral("real/other.drvn")), QStringLiteral("other"));
        target = PathOf(QStringLiteral("links/other.drvn"));
        ASSERT_TRUE(QFile::link(QStringLiteral("../real/other.drvn"), target));
    }

    auto document = Reopen(link, from);
    GetParam().act(*document, target, to);
    AddFolder(*document, QStringLiteral("After/"));
    document.reset();

    const QString written = GetParam().overAnotherFile ? other : real;
    for (const QString& name : {link, target}) {
        EXPECT_TRUE(QFileInfo(name).isSymLink()) << name.toStdString();
    }
    EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(written, SQLiteDatabase::KeyForPassword(to)));
    EXPECT_EQ(FolderPaths(*Reopen(written, to)),
              (QStringList{QStringLiteral("After/"), QStringLiteral("Kept/")}));
    EXPECT_EQ(FolderPaths(*Reopen(target, to)),
              (QStringList{QStringLiteral("After/"), QStringLiteral("Kept/")}));
    if (GetParam().overAnotherFile) {
        // The keystore it was saved from is as it was.
        EXPECT_EQ(FolderPaths(*Reopen(real, from)), QStringList{QStringLiteral("Kept/")});
    }
    // Nothing was left beside the link or the file.
    EXPECT_EQ(QDir(PathOf(QStringLiteral("links")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              GetParam().overAnotherFile
                  ? (QStringList{QStringLiteral("keys.drvn"), QStringLiteral("other.drvn")})
                  : QStringList{QStringLiteral("keys.drvn")});
    EXPECT_EQ(
        QDir(PathOf(QStringLiteral("real"))).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
        QStringList());
}

INSTANTIATE_TEST_SUITE_P(Operations, ThroughASymbolicLink, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.name);
                         });

// Links whose way to the file only the system can tell: a relative target is
// read in the folder the link really stands in, and ".." after a linked folder
// leaves the folder it leads to. Spelled out by hand, each of these leads to
// the keystore "decoy.drvn" stands for, which must be left alone.
enum class LinkWayAct {
    SetPassword,    // the keystore opened by `named` gets a password
    SaveAsOver,     // another keystore is saved over `named`, which leads to an existing file
    SaveAsNewFile,  // another keystore is saved as `named`, which leads to no file yet
};

struct LinkWayCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, its target
    const char* named;  // the name the keystore is opened by, or saved as
    const char* real;   // the file the system reaches
    const char* decoy;  // where the name seems to lead when read by its spelling
    LinkWayAct act;
};

const LinkWayCase kLinkWayCases[] = {
    {"ALinkedFolderWithARelativeLinkInside",
     {{"a/dirlink", "../real_d"}, {"real_d/k.drvn", "../store/k.drvn"}},
     "a/dirlink/k.drvn",
     "store/k.drvn",
     "a/store/k.drvn",
     LinkWayAct::SetPassword},
    {"AChainOfLinksThroughALinkedFolder",
     {{"x/k.drvn", "../a/dirlink/k2.drvn"},
      {"a/dirlink", "../real_d"},
      {"real_d/k2.drvn", "../store/k.drvn"}},
     "x/k.drvn",
     "store/k.drvn",
     "a/store/k.drvn",
     LinkWayAct::SetPassword},
    {"ALinkWhoseTargetsFolderIsALink",
     {{"l/k.drvn", "../dl/../store/k.drvn"}, {"dl", "deep/real"}},
     "l/k.drvn",
     "deep/store/k.drvn",
     "store/k.drvn",
     LinkWayAct::SetPassword},
    // "x/y" leads to "z/w", so "x/y/.." is "z", not "x".
    {"DotDotAfterALinkedFolderPassword",
     {{"x/y", "../z/w"}},
     "x/y/../k.drvn",
     "z/k.drvn",
     "x/k.drvn",
     LinkWayAct::SetPassword},
    {"DotDotAfterALinkedFolderSaveAsOver",
     {{"x/y", "../z/w"}},
     "x/y/../k.drvn",
     "z/k.drvn",
     "x/k.drvn",
     LinkWayAct::SaveAsOver},
    {"DotDotAfterALinkedFolderSaveAsNewFile",
     {{"x/y", "../z/w"}},
     "x/y/../new.drvn",
     "z/new.drvn",
     "x/k.drvn",
     LinkWayAct::SaveAsNewFile},
};

class LinkWays : public DocumentSaveTest, public testing::WithParamInterface<LinkWayCase> {};

TEST_P(LinkWays, TheFileTheSystemReachesIsWrittenAndNothingElseIsTouched) {
    const LinkWayCase& way = GetParam();
    const QDir root(mFolder.path());
    for (const auto& [link, target] : way.links) {
        ASSERT_TRUE(root.mkpath(QFileInfo(PathOf(QString::fromUtf8(link))).path()));
    }
    for (const char* folder : {"real_d", "deep/real", "store", "deep/store", "a/store", "x", "z/w"}) {
        ASSERT_TRUE(root.mkpath(QString::fromUtf8(folder)));
    }
    for (const auto& [link, target] : way.links) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(PathOf(QString::fromUtf8(link))).constData()), 0)
            << link;
    }
    const QString named = PathOf(QString::fromUtf8(way.named));
    const QString real = PathOf(QString::fromUtf8(way.real));
    const QString decoy = PathOf(QString::fromUtf8(way.decoy));
    testsupport::MakeKeystore(decoy);
    const QByteArray decoyBytes = testsupport::ReadBytes(decoy);

    std::unique_ptr<Document> document;
    if (way.act == LinkWayAct::SetPassword) {
        Document made;
        AddFolder(made, QStringLiteral("Kept/"));
        made.SaveTo(real, QString());
        document = Reopen(named, QString());
        document->SetPassword(QStringLiteral("new secret"));
    } else {
        if (way.act == LinkWayAct::SaveAsOver) {
            Document replaced;
            AddFolder(replaced, QStringLiteral("Replaced/"));
            replaced.SaveTo(real, QString());
        }
        document = std::make_unique<Document>();
        AddFolder(*document, QStringLiteral("Kept/"));
        document->SaveTo(named, QStringLiteral("new secret"));
        // The window shows the name as it was given.
        EXPECT_EQ(document->File(), named);
    }
    AddFolder(*document, QStringLiteral("After/"));
    document.reset();

    EXPECT_TRUE(
        SQLiteDatabase::FileMatchesKey(real, SQLiteDatabase::KeyForPassword(QStringLiteral("new secret"))));
    EXPECT_EQ(FolderPaths(*Reopen(real, QStringLiteral("new secret"))),
              (QStringList{QStringLiteral("After/"), QStringLiteral("Kept/")}));
    EXPECT_EQ(testsupport::ReadBytes(decoy), decoyBytes);
    // Nothing was written beside the decoy either.
    EXPECT_EQ(QFileInfo(decoy).dir().entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QFileInfo(decoy).fileName()});
    for (const auto& [link, target] : way.links) {
        EXPECT_TRUE(QFileInfo(PathOf(QString::fromUtf8(link))).isSymLink()) << link;
    }
    // No copy or journal left beside the real file.
    EXPECT_EQ(QFileInfo(real).dir().entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QFileInfo(real).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkWays, testing::ValuesIn(kLinkWayCases),
                         [](const testing::TestParamInfo<LinkWayCase>& info) {
                             return std::string(info.param.name);
                         });

// Names that belong to a file beside them: its journal, the journal's index,
// its rollback journal, the lock file of earlier versions. A keystore saved
// under one would be removed, or played into that file, the next time it is
// opened; so they are refused with every file left as it was. So is a new name
// whose side names a file already holds (the engine would take that file for
// the new keystore's journal), a name the system cannot follow to a file, and
// one too long for the engine to name the journals of. A keystore that lies
// under another's lock file name is no lock file, and stays; names as long as
// the engine takes are saved, and so is a short name through a linked folder
// whose real path is longer than that. A refusal says its real cause: a part
// of the folder path that is a file, a folder the user may not open, a name
// that ends as a folder's does (each naming the whole path as typed), a
// folder or FIFO under the name, a read-only file under it, a full path longer
// than the engine keeps (named, with what helps), a path or a part of it
// longer than the system takes (with its length and the limit).
struct SaveAsTargetCase {
    const char* name;
    std::string target;
    // What the refusal says ("%1": the folder, "%2": the target's bytes); none:
    // the save goes ahead.
    std::optional<std::string> refusal;
    // Makes what the case needs in the folder; a keystore it opens is kept open
    // during the save, and must still hold its folder "Lying/" afterwards.
    std::function<std::unique_ptr<Document>(const QDir& folder)> prepare = [](const QDir&) {
        return std::unique_ptr<Document>();
    };
    bool byRealFolder = false;      // the target's folder spelled as the system reads it
    bool needsPermissions = false;  // permissions do not stop root
};

void AddFolderTo(Document& document, const QString& path) {
    DocumentStorage::Connection(document).ExecuteSQL(
        QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?1);"), {path});
}

auto KeystoreAt(const char* name, bool open) {
    return [name, open](const QDir& folder) {
        const QString path = folder.filePath(QString::fromUtf8(name));
        auto document = std::make_unique<Document>();
        AddFolderTo(*document, QStringLiteral("Lying/"));
        document->SaveTo(path, QStringLiteral("k"));
        if (!open) {
            document.reset();
        }
        return document;
    };
}

auto Links(std::vector<std::pair<QString, QString>> links) {
    return [links](const QDir& folder) {
        for (const auto& [link, target] : links) {
            EXPECT_EQ(::symlink(QFile::encodeName(target).constData(),
                                QFile::encodeName(folder.filePath(link)).constData()),
                      0);
        }
        return std::unique_ptr<Document>();
    };
}

// "chain0" to "chain<count-1>", each a link to the next, the last to "other.drvn".
auto Chain(int count) {
    std::vector<std::pair<QString, QString>> links;
    for (int i = 0; i < count; ++i) {
        links.emplace_back(QStringLiteral("chain%1").arg(i), i + 1 < count
                                                                 ? QStringLiteral("chain%1").arg(i + 1)
                                                                 : QStringLiteral("other.drvn"));
    }
    return Links(links);
}

// The engine refuses a database whose full name, with "-journal" after it, is
// longer than 512 bytes. A folder in which "k.drvn" is one byte longer than
// that, reached by "deep-folder" (a short name the engine takes); and a link
// "deep-k.drvn" to that file, which the engine follows to the long name.
std::unique_ptr<Document> DeepFolder(const QDir& folder) {
    const QString deep = testsupport::MakeDeepFolder(folder.path(), 505, qsizetype(sizeof "k.drvn") - 1);
    EXPECT_TRUE(QFile::link(deep, folder.filePath(QStringLiteral("deep-folder"))));
    return {};
}

std::unique_ptr<Document> LinkIntoDeepFolder(const QDir& folder) {
    DeepFolder(folder);
    const QString deep = QFileInfo(folder.filePath(QStringLiteral("deep-folder"))).symLinkTarget();
    EXPECT_TRUE(
        QFile::link(deep + QStringLiteral("/k.drvn"), folder.filePath(QStringLiteral("deep-k.drvn"))));
    return {};
}

auto Make(std::function<void(const QDir& folder)> make) {
    return [make](const QDir& folder) {
        make(folder);
        return std::unique_ptr<Document>();
    };
}

// A link "winding.drvn" whose relative target, read in its folder, is longer
// than the engine's room for a path, to a link "short.drvn" that leads to
// "new.drvn": the path the engine would end at is short, the way is not.
std::unique_ptr<Document> LinkWithALongWay(const QDir& folder) {
    const QString wide(200, QLatin1Char('w'));
    const QString narrow(100, QLatin1Char('n'));
    EXPECT_TRUE(folder.mkdir(wide));
    EXPECT_TRUE(folder.mkdir(narrow));
    EXPECT_TRUE(QFile::link(folder.filePath(QStringLiteral("new.drvn")),
                            folder.filePath(QStringLiteral("short.drvn"))));
    EXPECT_TRUE(QFile::link(wide + QStringLiteral("/../") + wide + QStringLiteral("/../") + narrow +
                                QStringLiteral("/../short.drvn"),
                            folder.filePath(QStringLiteral("winding.drvn"))));
    return {};
}

// A folder "locked" the user may not open, with a keystore in it.
std::unique_ptr<Document> LockedFolder(const QDir& folder) {
    EXPECT_TRUE(folder.mkdir(QStringLiteral("locked")));
    testsupport::MakeKeystore(folder.filePath(QStringLiteral("locked/k.drvn")));
    EXPECT_TRUE(QFile::setPermissions(folder.filePath(QStringLiteral("locked")), {}));
    return {};
}

const std::string kLongest = std::string(247 - 5, 'k') + ".drvn";  // the engine's rollback journal still fits
const std::string kTooLong = std::string(248 - 5, 'k') + ".drvn";
const std::string kName300 = std::string(300 - 5, 'k') + ".drvn";
const std::string kPath5000 = [] {
    std::string path;
    while (path.size() < 5000) {
        path += "folder/";
    }
    return path + "k.drvn";
}();

// A closed keystore "readonly.drvn" that its owner may only read.
std::unique_ptr<Document> ReadOnlyKeystore(const QDir& folder) {
    const QString file = testsupport::MakeKeystore(folder.filePath(QStringLiteral("readonly.drvn")));
    EXPECT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
    return {};
}

const SaveAsTargetCase kSaveAsTargetCases[] = {
    {"OwnJournal", "keys.drvn-wal", "write-ahead journal of the file \"keys.drvn\""},
    {"OwnJournalIndex", "keys.drvn-shm", "write-ahead journal's index of the file \"keys.drvn\""},
    {"OwnRollbackJournal", "keys.drvn-journal", "rollback journal of the file \"keys.drvn\""},
    {"OwnLockFile", ".keys.drvn.lock", "lock file of the keystore \"keys.drvn\""},
    {"AnothersJournal", "other.drvn-wal", "write-ahead journal of the file \"other.drvn\""},
    {"AnothersJournalIndex", "other.drvn-shm", "write-ahead journal's index"},
    {"AnothersLockFile", ".other.drvn.lock", "lock file of the keystore \"other.drvn\""},
    {"ALinkToAnothersJournal", "link-to-wal", "write-ahead journal of the file \"other.drvn\""},
    {"AKeystoreUnderTheNewNamesJournal", "new.drvn", "\"new.drvn-wal\" lies beside it",
     KeystoreAt("new.drvn-wal", true)},
    {"AKeystoreUnderTheNewNamesJournalIndex", "new.drvn", "\"new.drvn-shm\" lies beside it",
     KeystoreAt("new.drvn-shm", false)},
    {"AKeystoreUnderTheNewNamesRollbackJournal", "new.drvn", "\"new.drvn-journal\" lies beside it",
     KeystoreAt("new.drvn-journal", false)},
    {"AKeystoreUnderTheNewNamesLockFileName", "new.drvn", std::nullopt, KeystoreAt(".new.drvn.lock", false)},
    {"AnOpenKeystoreUnderTheNewNamesLockFileName", "new.drvn", std::nullopt,
     KeystoreAt(".new.drvn.lock", true)},
    {"TheLockFileNameOfNoName", ".lock", std::nullopt},
    {"ALinkLoop", "loop-a", "too many levels of symbolic links",
     Links({{QStringLiteral("loop-a"), QStringLiteral("loop-b")},
            {QStringLiteral("loop-b"), QStringLiteral("loop-a")}})},
    {"ALinkToItself", "self", "too many levels of symbolic links",
     Links({{QStringLiteral("self"), QStringLiteral("self")}})},
    {"AChainLongerThanTheSystemFollows", "chain0", "too many levels of symbolic links", Chain(41)},
    {"ANameAsLongAsTheEngineTakes", kLongest, std::nullopt},
    {"ANameTooLongForItsJournal", kTooLong,
     "the name is too long: it has 248 bytes, and at most 247 leave room for the names of its journals"},
    {"AShortNameThroughALinkedFolderTooDeepForTheEngine", "deep-folder/k.drvn", std::nullopt, DeepFolder},
    {"AShortNameInAFolderTooDeepForTheEngine", "deep-folder/k.drvn",
     "has 505 bytes, more than the 504 a keystore's path may have: it needs a folder with a shorter path, "
     "or a shorter name.",
     DeepFolder, true},
    {"ALinkToAPathTooLongForTheEngine", "deep-k.drvn",
     "has 505 bytes, more than the 504 a keystore's path may have: it needs a folder with a shorter path, "
     "or a shorter name.",
     LinkIntoDeepFolder},
    {"ALinkWhosePathOnTheWayIsTooLongForTheEngine", "winding.drvn",
     "a link it leads through has a path longer than the 504 bytes a keystore's path may have",
     LinkWithALongWay},
    {"AFolderPartThatIsAFile", "other.drvn/k.drvn",
     "cannot be saved as \"%1/other.drvn/k.drvn\": a part of the folder path is a file."},
    {"AFolderTheUserMayNotOpen", "locked/k.drvn",
     "cannot be saved as \"%1/locked/k.drvn\": you do not have permission to open the folder \"%1/locked\".",
     LockedFolder, false, true},
    {"ANewNameEndingWithASlash", "k2.drvn/",
     "cannot be saved as \"%1/k2.drvn/\": the name ends with \"/\", so it names a folder, not a file."},
    {"AKeystoresNameWithASlashAfterIt", "other.drvn/",
     "cannot be saved as \"%1/other.drvn/\": the name ends with \"/\", so it names a folder, not a file."},
    {"ANameOf300Bytes", kName300,
     "cannot be saved as \"%1/" + kName300 +
         "\": the name is too long: it has 300 bytes, more than the 255 a name may have."},
    {"APathOver4095Bytes", kPath5000,
     "cannot be saved as \"%1/" + kPath5000 + "\": its full path \"%1/" + kPath5000 +
         "\" has %2 bytes, more than the 4095 a path may have: it needs a folder with a shorter path, or a "
         "shorter name."},
    {"AReadOnlyFile", "readonly.drvn",
     "cannot be saved as \"readonly.drvn\": it is read-only. Make it writable, or choose another name.",
     ReadOnlyKeystore, false, true},
    {"AFolderUnderTheName", "folder.drvn", "cannot be saved as \"folder.drvn\": it is a folder.",
     Make([](const QDir& folder) { EXPECT_TRUE(folder.mkdir(QStringLiteral("folder.drvn"))); })},
    {"AFifoUnderTheName", "fifo.drvn", "cannot be saved as \"fifo.drvn\": it is not a regular file.",
     Make([](const QDir& folder) {
         EXPECT_EQ(
             ::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("fifo.drvn"))).constData(), 0600), 0);
     })},
};

class SaveAsTargets : public DocumentSaveTest, public testing::WithParamInterface<SaveAsTargetCase> {
  protected:
    // So that the folder can be cleared away.
    void TearDown() override {
        QFile::setPermissions(PathOf(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

TEST_P(SaveAsTargets, AreSavedOrRefusedBeforeAnythingIsWrittenAndNothingElseIsTouched) {
    if (GetParam().needsPermissions && ::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not apply to root";
    }
    const QString own = PathOf(QStringLiteral("keys.drvn"));
    const QString other = PathOf(QStringLiteral("other.drvn"));
    testsupport::MakeKeystore(own);
    testsupport::MakeKeystore(other, QStringLiteral("o"));
    testsupport::WriteBytes(PathOf(QStringLiteral(".other.drvn.lock")), "");
    ASSERT_TRUE(QFile::link(QStringLiteral("other.drvn-wal"), PathOf(QStringLiteral("link-to-wal"))));
    std::unique_ptr<Document> lying = GetParam().prepare(QDir(mFolder.path()));
    const QString lyingFile = lying ? lying->File() : QString();
    auto document = Reopen(own, QString());
    AddFolder(*document, QStringLiteral("Mine/"));
    // The other keystore is open too, with a write still in its journal.
    auto opened = Reopen(other, QStringLiteral("o"));
    AddFolder(*opened, QStringLiteral("Theirs/"));
    const auto snapshot = [this] {
        QMap<QString, QByteArray> files;
        for (const QString& name : FolderEntries()) {
            files.insert(name, QFileInfo(PathOf(name)).isSymLink() ? QByteArray("link")
                                                                   : testsupport::ReadBytes(PathOf(name)));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = snapshot();
    QString target = PathOf(QString::fromStdString(GetParam().target));
    if (GetParam().byRealFolder) {
        const QFileInfo spelled(target);
        target = QFileInfo(spelled.path()).canonicalFilePath() + QLatin1Char('/') + spelled.fileName();
    }

    if (GetParam().refusal) {
        const QString refusal =
            QString::fromStdString(*GetParam().refusal)
                .replace(QStringLiteral("%1"), mFolder.path())
                .replace(QStringLiteral("%2"), QString::number(QFile::encodeName(target).size()));
        try {
            document->SaveTo(target, QStringLiteral("pw"));
            ADD_FAILURE() << "it was saved";
        } catch (const IOException& e) {
            EXPECT_THAT(e.Message().toStdString(), testing::HasSubstr(refusal.toStdString()));
        }
        // The check the window runs before it asks for a password says the same.
        try {
            Document::CheckCanSaveTo(target);
            ADD_FAILURE() << "it was not refused before the password";
        } catch (const IOException& e) {
            EXPECT_THAT(e.Message().toStdString(), testing::HasSubstr(refusal.toStdString()));
        }
        EXPECT_EQ(snapshot().keys(), before.keys());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(document->File(), own);
    } else {
        document->SaveTo(target, QStringLiteral("pw"));
        // Every other file is as it was; the document's old file was let go of
        // (its journal played in), the new one has journals of its own.
        QMap<QString, QByteArray> kept = snapshot();
        QMap<QString, QByteArray> others = before;
        for (const char* side : {"", "-wal", "-shm"}) {
            kept.remove(QFileInfo(target).fileName() + QLatin1String(side));
            kept.remove(QStringLiteral("keys.drvn") + QLatin1String(side));
            others.remove(QStringLiteral("keys.drvn") + QLatin1String(side));
        }
        EXPECT_EQ(kept.keys(), others.keys());
        EXPECT_EQ(kept, others);
        EXPECT_EQ(document->File(), target);
    }
    AddFolder(*document, QStringLiteral("Later/"));
    document.reset();
    opened.reset();
    EXPECT_EQ(FolderPaths(*Reopen(GetParam().refusal ? own : target,
                                  GetParam().refusal ? QString() : QStringLiteral("pw"))),
              (QStringList{QStringLiteral("Later/"), QStringLiteral("Mine/")}));
    EXPECT_EQ(FolderPaths(*Reopen(other, QStringLiteral("o"))), QStringList{QStringLiteral("Theirs/")});
    if (lying) {
        // The keystore under the side name kept its file all along.
        AddFolder(*lying, QStringLiteral("Later/"));
        lying.reset();
        EXPECT_EQ(FolderPaths(*Reopen(lyingFile, QStringLiteral("k"))),
                  (QStringList{QStringLiteral("Later/"), QStringLiteral("Lying/")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SaveAsTargets, testing::ValuesIn(kSaveAsTargetCases),
                         [](const testing::TestParamInfo<SaveAsTargetCase>& info) {
                             return std::string(info.param.name);
                         });

// A keystore named 251 bytes (renamed so after it was made) opens: its
// write-ahead journal's name still fits in a folder entry. A password change
// writes a new file, whose first writes need a rollback journal's name, which
// does not fit: it is refused in our words, and the keystore stays as it was.
TEST_F(DocumentSaveTest, APasswordChangeANewFileCouldNotBeNamedForIsRefusedAndChangesNothing) {
    const QString made = PathOf(QStringLiteral("k.drvn"));
    {
        Document document;
        AddFolder(document, QStringLiteral("Kept/"));
        document.SaveTo(made, QString());
    }
    const QString file = PathOf(QString(251 - 5, QLatin1Char('k')) + QStringLiteral(".drvn"));
    ASSERT_TRUE(QFile::rename(made, file));
    auto document = Reopen(file, QString());

    try {
        document->SetPassword(QStringLiteral("pw"));
        ADD_FAILURE() << "the password was set";
    } catch (const RuntimeException& e) {
        EXPECT_THAT(e.Message().toStdString(), testing::HasSubstr("the name is too long"));
    }

    EXPECT_FALSE(document->HasPassword());
    AddFolder(*document, QStringLiteral("After/"));
    document.reset();
    EXPECT_EQ(FolderPaths(*Reopen(file, QString())),
              (QStringList{QStringLiteral("After/"), QStringLiteral("Kept/")}));
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
}

// A keystore reached by a short name through a linked folder, whose real path
// is longer than the engine takes: by that path it is refused in our words,
// before the engine says "unable to open database file", naming the path that
// is too long and what helps (the name is short: another name alone would not).
TEST_F(DocumentSaveTest, ANameTheEngineCannotKeepIsRefusedInOurWordsWhenOpened) {
    const QString deep = testsupport::MakeDeepFolder(mFolder.path(), 505, 6);
    ASSERT_TRUE(QFile::link(deep, PathOf(QStringLiteral("short"))));
    testsupport::MakeKeystore(PathOf(QStringLiteral("short/k.drvn")));
    const QString longName = deep + QStringLiteral("/k.drvn");

    for (const auto& open : std::vector<std::function<void()>>{[&] { Document::CheckCanOpen(longName); },
                                                               [&] { Reopen(longName, QString()); }}) {
        try {
            open();
            ADD_FAILURE() << "it was opened";
        } catch (const IOException& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("The keystore \"%1\" cannot be opened: its full path \"%1\" has 505 "
                                     "bytes, more than the 504 a keystore's path may have: it needs a folder "
                                     "with a shorter path, or a shorter name.")
                          .arg(longName));
        }
    }
    EXPECT_TRUE(OpensWith(PathOf(QStringLiteral("short/k.drvn")), QString()));
}

// A keystore file moved away while it is open, and another file put under its
// name: a password change replaces only the file the keystore has open, so
// the file now under the name is left alone.
TEST_F(DocumentSaveTest, APasswordChangeNeverReplacesAnotherFileThatTookTheName) {
    const QString file = PathOf(QStringLiteral("keys.drvn"));
    const QString stranger = testsupport::MakeKeystore(PathOf(QStringLiteral("stranger.drvn")));
    auto document = Reopen(testsupport::MakeKeystore(file), QString());
    ASSERT_TRUE(QFile::rename(file, PathOf(QStringLiteral("moved.drvn"))));
    ASSERT_TRUE(QFile::copy(stranger, file));
    const QByteArray bytes = testsupport::ReadBytes(file);

    EXPECT_THROW(document->SetPassword(QStringLiteral("pw")), RuntimeException);
    EXPECT_EQ(testsupport::ReadBytes(file), bytes);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
}

// Another process clearing away stale copies may lock, remove and let go of a
// copy in the moment between its making and its locking. The save must then
// not go on with a lock on a removed file while the engine makes the name anew
// with the default mode: it makes another copy, and the keystore stays
// owner-only.
class CopyTakenAway : public files::FileWork {
  public:
    void Made(const QString& path) override {
        if (mTaken++ > 0) {
            return;
        }
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
        ::close(descriptor);
    }
    int mTaken = 0;
};

struct RaceCase {
    const char* name;
    std::function<void(Document&, const QString& file)> act;
    const char* password;  // the keystore's afterwards
    bool savedBefore;      // the keystore has its file before the act
};

const RaceCase kRaceCases[] = {
    {"SaveAsToANewName", [](Document& document, const QString& file) { document.SaveTo(file, QString()); },
     "", false},
    {"SetPassword", [](Document& document, const QString&) { document.SetPassword(QStringLiteral("pw")); },
     "pw", true},
};

class CopyRace : public DocumentSaveTest, public testing::WithParamInterface<RaceCase> {};

TEST_P(CopyRace, ACopyRemovedBeforeItWasLockedIsMadeAgainOwnerOnly) {
    const QString file = PathOf(QStringLiteral("keys.drvn"));
    Document document;
    AddFolder(document, QStringLiteral("Kept/"));
    if (GetParam().savedBefore) {
        document.SaveTo(file, QString());
    }
    auto work = std::make_shared<CopyTakenAway>();
    {
        testsupport::FailingFileWorkScope scope(work);
        GetParam().act(document, file);
    }
    EXPECT_EQ(work->mTaken, 2);  // the first copy was taken away, the second served
    EXPECT_EQ(testsupport::FileMode(file), 0600);
    AddFolder(document, QStringLiteral("After/"));
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
    document.SaveTo(PathOf(QStringLiteral("elsewhere.drvn")), QString());
    EXPECT_EQ(FolderPaths(*Reopen(file, QString::fromUtf8(GetParam().password))),
              (QStringList{QStringLiteral("After/"), QStringLiteral("Kept/")}));
}

INSTANTIATE_TEST_SUITE_P(Saves, CopyRace, testing::ValuesIn(kRaceCases),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DocumentSaveTest, SaveAsThroughALinkToAFileNotYetThereMakesTheFileAndKeepsTheLink) {
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("real")));
    const QString link = PathOf(QStringLiteral("new.drvn"));
    ASSERT_TRUE(QFile::link(QStringLiteral("real/new.drvn"), link));
    Document document;
    AddFolder(document, QStringLiteral("New/"));
    document.SaveTo(link, QStringLiteral("pw"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(FolderPaths(*Reopen(PathOf(QStringLiteral("real/new.drvn")), QStringLiteral("pw"))),
              QStringList{QStringLiteral("New/")});
}

}  // namespace
