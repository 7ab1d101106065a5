// Keystores written by this version, kept in tests/fixtures: every later
// version must still open and list them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>
#include <QTemporaryDir>

#include "document/Document.h"
#include "model/KeyPair.h"
#include "support/Files.h"

namespace {

const QString kPassword = QStringLiteral("reference password");

class ReferenceKeystoreTest : public testing::TestWithParam<const char*> {
  protected:
    // A writable copy: opening a keystore writes its journal beside it.
    QString Copy(const QString& name) {
        // The fixture itself stays untouched; owner read and write are set so the copy is writable
        // whatever mode the fixture has.
        const QString path = mFolder.filePath(name);
        EXPECT_TRUE(QFile::copy(testsupport::FixturePath(name), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    QTemporaryDir mFolder;
};

TEST_P(ReferenceKeystoreTest, OpensAndListsItsFoldersAndKeys) {
    const QString name = QString::fromLatin1(GetParam());
    // The mode is chosen by the file name: a name containing "encrypted" is opened with kPassword,
    // any other with an empty QString.
    const bool encrypted = name.contains(QStringLiteral("encrypted"));
    Document document(Copy(name), encrypted ? kPassword : QString());

    EXPECT_EQ(document.HasPassword(), encrypted);
    // Both fixtures must hold the same folders and the same single key, whether encrypted or not.
    EXPECT_EQ(document.Folders(QString(), true),
              (QStringList{QStringLiteral("Empty folder"), QStringLiteral("Servers/Web")}));
    const auto keys =
        document.GetKeys(QStringLiteral("Servers"), nullptr, QStringLiteral("label"), true, 10, 0);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front()->Label(), QStringLiteral("Reference key"));
    EXPECT_EQ(keys.front()->KeyType(), QStringLiteral("ECC"));
}

INSTANTIATE_TEST_SUITE_P(Files, ReferenceKeystoreTest,
                         testing::Values("reference-plain.drvn", "reference-encrypted.drvn"),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param).contains(QStringLiteral("encrypted"))
                                        ? std::string("Encrypted")
                                        : std::string("Plain");
                         });

// The cipher settings are written down, not left to the engine's defaults: a
// reader given exactly these opens the file, and one given others does not.
TEST(ReferenceKeystoreCipherTest, TheCipherSettingsArePinned) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copy.drvn"));
    ASSERT_TRUE(QFile::copy(testsupport::FixturePath(QStringLiteral("reference-encrypted.drvn")), path));
    // Opens the copy read-only through SQLite directly, without Document, so the cipher works only
    // with the settings given here. True only when the read of sqlite_master succeeds, which needs
    // both the key and the settings to match the file.
    const auto opens = [&path](const char* settings) {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        // The key comes first and the SELECT last: the settings must all be in place before the
        // first read of the file.
        const QByteArray sql = QByteArray("PRAGMA key = 'reference password';") + settings +
                               "SELECT count(*) FROM sqlite_master;";
        const int result = sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        return result == SQLITE_OK;
    };
    EXPECT_TRUE(
        opens("PRAGMA cipher_page_size = 1024; PRAGMA kdf_iter = 64000; PRAGMA cipher_use_hmac = ON;"));
    // Each of the three failing sets changes exactly one setting from the working set, so each
    // setting is shown to matter on its own.
    EXPECT_FALSE(
        opens("PRAGMA cipher_page_size = 4096; PRAGMA kdf_iter = 64000; PRAGMA cipher_use_hmac = ON;"));
    EXPECT_FALSE(
        opens("PRAGMA cipher_page_size = 1024; PRAGMA kdf_iter = 4000; PRAGMA cipher_use_hmac = ON;"));
    EXPECT_FALSE(
        opens("PRAGMA cipher_page_size = 1024; PRAGMA kdf_iter = 64000; PRAGMA cipher_use_hmac = OFF;"));
}

}  // namespace
