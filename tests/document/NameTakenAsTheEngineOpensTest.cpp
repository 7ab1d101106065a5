// The engine opens a keystore by its name, after the lock was taken on the file
// the name led to. Another keystore put under the name at that very moment (a
// rename over it) is refused: the connection never goes on with that file, the
// words say that another file has taken the name, and that file stays byte for
// byte as it was. After a save the connection reopens the file it put in place
// that way, so every save is looked at here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "document/Document.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

// The real file work, with `other` renamed over `name` when the engine opens
// that name while a connection requires the file its lock is on.
class SwapAtTheEnginesOpen : public files::FileWork {
  public:
    SwapAtTheEnginesOpen(QString name, QString other) : mName(std::move(name)), mOther(std::move(other)) {}

    void EngineOpens(const QString& path) override {
        if (path == mName && !swapped) {
            swapped =
                std::rename(QFile::encodeName(mOther).constData(), QFile::encodeName(mName).constData()) == 0;
        }
        FileWork::EngineOpens(path);
    }

    bool swapped = false;

  private:
    QString mName;
    QString mOther;
};

struct Act {
    const char* name;
    const char* password;  // the keystore's before the act
    // Runs the act on the open keystore `document`, whose file is `file`;
    // `saved` is a free name beside it.
    std::function<void(Document& document, const QString& file, const QString& saved)> run;
    const char* begins;  // the refusal's first words
    bool newName;        // the act ends on `saved`, not on `file`
};

void PrintTo(const Act& act, std::ostream* out) {
    *out << act.name;
}

const Act kActs[] = {
    {"PasswordRemoval", "pw", [](Document& d, const QString&, const QString&) { d.SetPassword(QString()); },
     "The password was removed", false},
    {"PasswordChange", "pw",
     [](Document& d, const QString&, const QString&) { d.SetPassword(QStringLiteral("new")); },
     "The password was changed", false},
    {"SaveOverItself", "",
     [](Document& d, const QString& file, const QString&) { d.SaveTo(file, QString()); },
     "The keystore was saved", false},
    {"SaveAsANewName", "",
     [](Document& d, const QString&, const QString& saved) { d.SaveTo(saved, QString()); },
     "The keystore was saved", true},
};

class NameTakenAsTheEngineOpens : public testing::TestWithParam<Act> {
  protected:
    QString PathOf(const char* name) const { return mFolder.filePath(QString::fromLatin1(name)); }
    QTemporaryDir mFolder;
};

TEST_P(NameTakenAsTheEngineOpens, NeverGoesOnWithTheOtherFile) {
    const Act& act = GetParam();
    const QString password = QString::fromLatin1(act.password);
    const QString file = testsupport::MakeKeystore(PathOf("k.drvn"), password);
    const QString saved = PathOf("saved.drvn");
    // A plain keystore of its own, in a folder of its own.
    ASSERT_TRUE(QDir(mFolder.path()).mkdir(QStringLiteral("spare")));
    const QString other = PathOf("spare/other.drvn");
    testsupport::MakeKeystore(other);
    testsupport::OpenKeystore(other, QString())->CreateFolder(QStringLiteral("Other's"));
    const QByteArray otherBytes = testsupport::ReadBytes(other);

    auto document = testsupport::OpenKeystore(file, password);
    document->CreateFolder(QStringLiteral("Mine"));
    const QString taken = act.newName ? saved : file;
    auto work = std::make_shared<SwapAtTheEnginesOpen>(taken, other);
    QString refusal;
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            act.run(*document, file, saved);
        } catch (const RuntimeException& error) {
            refusal = error.Message();
        }
    }
    ASSERT_TRUE(work->swapped) << "the other keystore was not put under the name as the engine opened it";
    EXPECT_THAT(refusal.toStdString(), testing::StartsWith(act.begins));
    EXPECT_THAT(refusal.toStdString(), testing::HasSubstr("another file has taken its name"));

    // Whatever the window does next reaches the other keystore never.
    try {
        document->CreateFolder(QStringLiteral("After"));
    } catch (const RuntimeException&) {
    }
    document.reset();
    EXPECT_EQ(testsupport::ReadBytes(taken), otherBytes);
    EXPECT_EQ(testsupport::OpenKeystore(taken, QString())->Folders(QString(), true),
              QStringList{QStringLiteral("Other's")});
}

INSTANTIATE_TEST_SUITE_P(Saves, NameTakenAsTheEngineOpens, testing::ValuesIn(kActs),
                         [](const testing::TestParamInfo<Act>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
