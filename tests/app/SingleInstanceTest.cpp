// Launches of the application itself: a second launch hands its file to the
// running one; a socket left by a killed instance does not stop the next.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include "app/SingleInstance.h"
#include "support/Files.h"
#include "support/Keystores.h"

namespace {

class SingleInstanceTest : public testing::Test {
  protected:
    void SetUp() override {
        // A name of this test's own, so that no other run (nor a developer's
        // copy of this build) joins in.
        mEnvironment = QProcessEnvironment::systemEnvironment();
        mEnvironment.insert(QStringLiteral("DRAVON_INSTANCE_NAME"), QUuid::createUuid().toString());
        mEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        qputenv("DRAVON_INSTANCE_NAME", mEnvironment.value(QStringLiteral("DRAVON_INSTANCE_NAME")).toUtf8());
        mFile = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("handed.drvn")));
    }

    void TearDown() override {
        for (auto& process : mProcesses) {
            process->kill();
            process->waitForFinished();
        }
        qunsetenv("DRAVON_INSTANCE_NAME");
    }

    QProcess& Launch(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(mEnvironment);
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/dravon"), arguments);
        EXPECT_TRUE(process->waitForStarted());
        mProcesses.push_back(std::move(process));
        return *mProcesses.back();
    }

    // Waits until the running instance answers on its socket.
    bool Listening() {
        const QString name =
            SingleInstance::ServerNameFor(QCoreApplication::applicationDirPath() + QStringLiteral("/dravon"));
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            QLocalSocket probe;
            probe.connectToServer(name);
            if (probe.waitForConnected(200)) {
                return true;
            }
        }
        return false;
    }

    // The process that holds the keystore's lock, once one does.
    qint64 Holder() {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            if (const qint64 pid = testsupport::LockHolder(mFile); pid != 0) {
                return pid;
            }
        }
        return 0;
    }

    QTemporaryDir mFolder;
    QString mFile;
    QProcessEnvironment mEnvironment;
    std::vector<std::unique_ptr<QProcess>> mProcesses;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsFileToTheFirstAndEnds) {
    QProcess& first = Launch({});
    ASSERT_TRUE(Listening());

    QProcess& second = Launch({mFile});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(Holder(), first.processId());
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledInstanceDoesNotStopTheNext) {
    QProcess& killed = Launch({});
    ASSERT_TRUE(Listening());
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());

    QProcess& next = Launch({mFile});
    EXPECT_EQ(Holder(), next.processId());
    EXPECT_EQ(next.state(), QProcess::Running);
}

}  // namespace
