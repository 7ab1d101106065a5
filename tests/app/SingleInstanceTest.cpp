// Launches of the application itself: a second launch hands its file to the
// running one, and waits for it as long as it lives, busy or stopped; a socket
// left by a killed instance does not stop the next; a flood of idle
// connections does not stop the running one from listening; a launch turned
// away says so.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "app/SingleInstance.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "windows/document/DocumentController.h"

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
        // What the killed instances leave behind.
        const QString name =
            SingleInstance::ServerNameFor(QCoreApplication::applicationDirPath() + QStringLiteral("/dravon"));
        QFile::remove(SingleInstance::LockFileFor(name));
        QLocalServer::removeServer(name);
        qunsetenv("DRAVON_INSTANCE_NAME");
    }

    // `descriptors`: the most the process may have open (0: as this one).
    QProcess& Launch(const QStringList& arguments, rlim_t descriptors = 0) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(mEnvironment);
        if (descriptors != 0) {
            process->setChildProcessModifier([descriptors] {
                const rlimit limit{descriptors, descriptors};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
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
    qint64 Holder() { return Holder(mFile); }
    static qint64 Holder(const QString& file) {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            if (const qint64 pid = testsupport::LockHolder(file); pid != 0) {
                return pid;
            }
        }
        return 0;
    }

    // A launch that ends, with what it said on its standard error.
    struct Ended {
        int exitCode;
        QString errors;
    };
    Ended LaunchToEnd(const QStringList& arguments) {
        QProcess& process = Launch(arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }

    static int OpenDescriptors(qint64 pid) {
        return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                                    .size());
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

// A running instance that is held up (stopped here; busy with long work for
// a user) answers late: the launch waits for it, hands its file over and ends
// with 0, and the running instance stays the one every later launch reaches.
TEST_F(SingleInstanceTest, ALaunchWaitsForARunningInstanceThatAnswersLate) {
    QProcess& first = Launch({});
    ASSERT_TRUE(Listening());
    const QString later = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("later.drvn")));

    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
    QProcess& second = Launch({mFile});
    // The running instance answers only once the launch has said that it
    // waits (after some seconds): it must not have taken its place meanwhile.
    QByteArray said;
    for (QDeadlineTimer deadline(30000); !said.contains("waiting") && !deadline.hasExpired();) {
        second.waitForReadyRead(100);
        said += second.readAllStandardError();
    }
    EXPECT_TRUE(said.contains("waiting")) << said.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGCONT), 0);

    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(Holder(), first.processId());

    const Ended third = LaunchToEnd({later});
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_EQ(Holder(later), first.processId());
}

// Idle connections past the cap, from a program that connects and sends
// nothing, with the running instance's descriptors limited as a desktop's
// are: it goes on listening, a real launch reaches it, and its descriptors
// come back once the connections are gone.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotStopTheRunningInstance) {
    QProcess& first = Launch({}, 1024);
    ASSERT_TRUE(Listening());
    const qint64 pid = first.processId();
    const int before = OpenDescriptors(pid);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path =
        QFile::encodeName(QDir(QDir::tempPath())
                              .filePath(SingleInstance::ServerNameFor(QCoreApplication::applicationDirPath() +
                                                                      QStringLiteral("/dravon"))));
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    std::vector<int> idle;
    // As many as the running instance takes, and more than its limit allows.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        int tries = 0;
        int result = -1;
        while ((result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
               errno == EAGAIN && ++tries < 40) {
            QThread::msleep(5);  // the instance takes connections as it can
        }
        if (result != 0) {
            ::close(fd);
            break;  // its queues are full: it takes no more for now
        }
        idle.push_back(fd);
    }
    ASSERT_FALSE(idle.empty());

    const Ended launch = LaunchToEnd({mFile});
    EXPECT_EQ(launch.exitCode, 0) << launch.errors.toStdString();
    EXPECT_EQ(Holder(), pid);

    for (const int fd : idle) {
        ::close(fd);
    }
    bool back = false;
    for (QDeadlineTimer deadline(30000); !back && !deadline.hasExpired(); QThread::msleep(50)) {
        back = OpenDescriptors(pid) <= before + 4;  // the keystore it opened, its journals
    }
    EXPECT_TRUE(back) << OpenDescriptors(pid) << " descriptors open, " << before << " before";
}

// While a prompt holds the running instance's queue, launches wait in it up
// to its bound; the one past it is turned away and says so.
TEST_F(SingleInstanceTest, ALaunchPastTheQueuesBoundIsTurnedAwayAndSaysSo) {
    const QString encrypted =
        testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("enc.drvn")), QStringLiteral("pw"));
    QProcess& first = Launch({encrypted});  // its prompt stays up
    ASSERT_TRUE(Listening());
    const auto missing = [this](int launch) {
        QStringList files;
        for (int i = 0; i < SingleInstance::kMaxFilesPerLaunch; ++i) {
            files.append(mFolder.filePath(QStringLiteral("missing-%1-%2.drvn").arg(launch).arg(i)));
        }
        return files;
    };
    const int fit = DocumentController::kMaxWaitingFiles / SingleInstance::kMaxFilesPerLaunch;
    for (int launch = 0; launch < fit; ++launch) {
        const Ended taken = LaunchToEnd(missing(launch));
        EXPECT_EQ(taken.exitCode, 0) << taken.errors.toStdString();
    }
    const Ended turnedAway = LaunchToEnd(missing(fit));
    EXPECT_EQ(turnedAway.exitCode, 1);
    EXPECT_TRUE(turnedAway.errors.contains(QStringLiteral("too many files waiting to be opened")))
        << turnedAway.errors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

}  // namespace
