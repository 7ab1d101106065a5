// Launches of the application itself: a second launch hands its file to the
// running one, and waits for it as long as it lives, busy or stopped; a socket
// left by a killed instance does not stop the next; a flood of idle
// connections does not stop the running one from listening; a launch turned
// away says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "app/SingleInstance.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "windows/document/DocumentController.h"

namespace {

bool ConnectTo(int fd, const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int ListenAt(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    return fd;
}

// Another user's process that got to the names first. As uid 65534 it makes
// `folders` (its own, mode 0700), and at each of `sockets` a lock file, which
// it holds, and a socket it listens on, open to all, answering "ok" to every
// connection at once. With `bindFirst`, the lock files and sockets are made
// before it drops to that user (where only this user could make them); it
// listens as that user all the same. What it receives goes to a pipe:
// Received() ends it and returns that.
class Squatter {
  public:
    Squatter(const QStringList& folders, const QStringList& sockets, bool bindFirst = false) {
        std::vector<QByteArray> folderPaths;
        std::vector<QByteArray> socketPaths;
        std::vector<QByteArray> lockPaths;
        for (const QString& folder : folders) {
            folderPaths.push_back(QFile::encodeName(folder));
        }
        for (const QString& socket : sockets) {
            socketPaths.push_back(QFile::encodeName(socket));
            lockPaths.push_back(QFile::encodeName(socket + QStringLiteral(".instance")));
        }
        int ready[2];
        int data[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0) {
            return;
        }
        mPid = ::fork();
        if (mPid == 0) {
            ::_exit(Run(folderPaths, socketPaths, lockPaths, bindFirst, ready[1], data[1]));
        }
        ::close(ready[1]);
        ::close(data[1]);
        mData = data[0];
        pollfd wait{ready[0], POLLIN, 0};
        char said = 0;
        mReady = mPid > 0 && ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &said, 1) == 1 && said == 'R';
        ::close(ready[0]);
    }
    ~Squatter() { Received(); }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    bool Ready() const { return mReady; }

    QByteArray Received() {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        if (mData >= 0) {
            mReceived = testsupport::ReadToEnd(mData);
            ::close(mData);
            mData = -1;
        }
        return mReceived;
    }

  private:
    static int Run(const std::vector<QByteArray>& folders, const std::vector<QByteArray>& sockets,
                   const std::vector<QByteArray>& locks, bool bindFirst, int ready, int data) {
        std::vector<pollfd> open;
        open.reserve(256);
        const auto plant = [&](size_t i) {
            const int lock = ::open(locks[i].constData(), O_RDWR | O_CREAT, 0644);
            const int fd = ListenAt(sockets[i]);
            return lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && fd >= 0 &&
                   ::chmod(sockets[i].constData(), 0777) == 0 && (open.push_back({fd, POLLIN, 0}), true);
        };
        if (bindFirst) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                if (!plant(i)) {
                    return 2;
                }
            }
        }
        if (!testsupport::BecomeOtherUser()) {
            return 3;
        }
        for (const QByteArray& folder : folders) {
            if (::mkdir(folder.constData(), 0700) != 0) {
                return 4;
            }
        }
        for (size_t i = 0; !bindFirst && i < sockets.size(); ++i) {
            if (!plant(i)) {
                return 5;
            }
        }
        const size_t listeners = open.size();
        for (size_t i = 0; i < listeners; ++i) {
            if (::listen(open[i].fd, 64) != 0) {
                return 6;
            }
        }
        (void)!::write(ready, "R", 1);
        for (;;) {
            if (::poll(open.data(), open.size(), -1) < 0) {
                continue;
            }
            for (size_t i = 0; i < open.size(); ++i) {
                if (open[i].revents == 0) {
                    continue;
                }
                if (i < listeners) {
                    const int fd = ::accept(open[i].fd, nullptr, nullptr);
                    if (fd >= 0 && open.size() < open.capacity()) {
                        (void)!::write(fd, "ok\n", 3);
                        open.push_back({fd, POLLIN, 0});
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(open[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (void)!::write(data, buffer, static_cast<size_t>(got));
                } else {
                    ::close(open[i].fd);
                    open[i].fd = -1;  // poll passes over it
                }
            }
        }
    }

    pid_t mPid = -1;
    int mData = -1;
    bool mReady = false;
    QByteArray mReceived;
};

class SingleInstanceTest : public testing::Test {
  protected:
    void SetUp() override {
        // A name of this test's own, so that no other run (nor a developer's
        // copy of this build) joins in.
        mEnvironment = QProcessEnvironment::systemEnvironment();
        mEnvironment.insert(QStringLiteral("DRAVON_INSTANCE_NAME"), QUuid::createUuid().toString());
        mEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A temporary folder shared with another user, as the system's is,
        // and a runtime folder of this user's, both the test's own.
        ::chmod(QFile::encodeName(mTemp.path()).constData(), 01777);
        mEnvironment.insert(QStringLiteral("TMPDIR"), mTemp.path());
        mEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), mRuntime.path());
        mEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), mTemp.filePath(QStringLiteral("cache")));
        qputenv("DRAVON_INSTANCE_NAME", mEnvironment.value(QStringLiteral("DRAVON_INSTANCE_NAME")).toUtf8());
        mFile = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("handed.drvn")));
    }

    void TearDown() override {
        for (auto& process : mProcesses) {
            process->kill();
            process->waitForFinished();
        }
        // What the killed instances leave behind goes with the folders.
        qunsetenv("DRAVON_INSTANCE_NAME");
    }

    static QString Name() {
        return SingleInstance::ServerNameFor(QCoreApplication::applicationDirPath() +
                                             QStringLiteral("/dravon"));
    }
    // Where the launches' socket is, in the test's runtime folder.
    QString SocketPath() const { return QDir(mRuntime.path()).filePath(Name()); }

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
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            QLocalSocket probe;
            probe.connectToServer(SocketPath());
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

    // What a running launch has said on its standard error, once it has said
    // `text` (or the test's patience ran out).
    static QString SaidBy(QProcess& process, const QString& text) {
        QString said;
        for (QDeadlineTimer deadline(30000); !said.contains(text) && !deadline.hasExpired();) {
            process.waitForReadyRead(100);
            said += QString::fromUtf8(process.readAllStandardError());
        }
        return said;
    }

    static int OpenDescriptors(qint64 pid) {
        return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System)
                                    .size());
    }

    // The sockets among them: the process's threads (Qt's pool keeps its
    // idle ones for a while) hold descriptors of their own, which come and go
    // with them.
    static int OpenSockets(qint64 pid) {
        int sockets = 0;
        const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : folder.entryList(QDir::NoDotAndDotDot | QDir::System)) {
            sockets += QFile::symLinkTarget(folder.filePath(fd)).contains(QStringLiteral("socket:[")) ? 1 : 0;
        }
        return sockets;
    }

    QTemporaryDir mFolder;
    QTemporaryDir mTemp;
    QTemporaryDir mRuntime;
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
    const int before = OpenSockets(pid);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(SocketPath());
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
        back = OpenSockets(pid) <= before;
    }
    EXPECT_TRUE(back) << OpenSockets(pid) << " sockets open, " << before << " before";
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

// Another user got to the names first: at the old ones in the temporary
// folder, and at the application's own folder there. The launch sends it
// nothing, and opens its keystore in a process of its own user.
struct PlantedCase {
    const char* name;
    enum { Private, Unset, AnotherUsers } runtime;
    const char* said;  // what the launch says on its standard error ("" for nothing asked)
};

class SingleInstancePlantedTest : public SingleInstanceTest, public testing::WithParamInterface<PlantedCase> {
  protected:
    void SetUp() override {
        SingleInstanceTest::SetUp();
        if (!testsupport::CanActAsOtherUser()) {
            GTEST_SKIP() << "acting as another user needs root";
        }
        const QDir temp(mTemp.path());
        mOwnFolder = temp.filePath(QStringLiteral("dravon-%1").arg(::geteuid()));
        QStringList folders{mOwnFolder};
        if (GetParam().runtime == PlantedCase::Unset) {
            mEnvironment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else if (GetParam().runtime == PlantedCase::AnotherUsers) {
            folders.append(temp.filePath(QStringLiteral("run")));
            mEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.last());
        }
        mSquatter = std::make_unique<Squatter>(
            folders, QStringList{temp.filePath(Name()), QDir(mOwnFolder).filePath(Name())});
        ASSERT_TRUE(mSquatter->Ready());
    }

    QString mOwnFolder;
    std::unique_ptr<Squatter> mSquatter;
};

TEST_P(SingleInstancePlantedTest, TheLaunchSendsItNothingAndOpensItsKeystoreItself) {
    QProcess& launch = Launch({mFile});
    EXPECT_EQ(Holder(), launch.processId());
    EXPECT_EQ(launch.state(), QProcess::Running);
    EXPECT_EQ(mSquatter->Received(), QByteArray());
    if (*GetParam().said != 0) {
        const QString expected =
            QString::fromUtf8(GetParam().said)
                .arg(mOwnFolder, QDir(mTemp.path()).filePath(QStringLiteral("cache/dravon-instance")));
        const QString said = SaidBy(launch, expected);
        EXPECT_TRUE(said.contains(expected)) << said.toStdString();
    }
}

// Launches started together end in one running process of this user's, also
// where another user holds the application's folder in the temporary folder.
TEST_P(SingleInstancePlantedTest, LaunchesTogetherEndInOneProcess) {
    std::vector<QProcess*> launches;
    for (int i = 0; i < 8; ++i) {
        launches.push_back(&Launch({mFile}));
    }
    const qint64 holder = Holder();
    int running = 0;
    for (QProcess* launch : launches) {
        if (launch->processId() == holder) {
            ++running;
            EXPECT_EQ(launch->state(), QProcess::Running);
        } else {
            EXPECT_TRUE(launch->waitForFinished(60000));
            EXPECT_EQ(launch->exitCode(), 0) << launch->readAllStandardError().toStdString();
        }
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(mSquatter->Received(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, SingleInstancePlantedTest,
    testing::Values(PlantedCase{"PrivateRuntimeFolder", PlantedCase::Private, ""},
                    PlantedCase{"NoRuntimeFolder", PlantedCase::Unset,
                                "the folder %1 cannot hold the running instance's socket: it belongs to "
                                "another user (uid 65534).\nDravon: the running instance's socket is in %2 "
                                "instead."},
                    PlantedCase{"AnotherUsersRuntimeFolder", PlantedCase::AnotherUsers, ""}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// Another user's process listens in this user's runtime folder while it
// holds the lock there (only root could set that up): the launch sends it
// nothing, says so, and opens its keystore itself.
TEST_F(SingleInstanceTest, ALaunchSendsNothingToAnotherUsersListener) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    Squatter squatter({}, {SocketPath()}, true);
    ASSERT_TRUE(squatter.Ready());

    QProcess& launch = Launch({mFile});
    EXPECT_EQ(Holder(), launch.processId());
    EXPECT_EQ(squatter.Received(), QByteArray());
    const QString expected = QStringLiteral(
                                 "the socket %1 is not this user's running instance (it is uid 65534's): "
                                 "nothing was sent to it.\nDravon: this launch runs on its own")
                                 .arg(SocketPath());
    const QString said = SaidBy(launch, expected);
    EXPECT_TRUE(said.contains(expected)) << said.toStdString();
}

// A launch of more than a launch's files, whose names are too long together
// for one message, is told that it names too many.
TEST_F(SingleInstanceTest, ALaunchOfTooManyLongNamesIsToldSo) {
    QProcess& first = Launch({});
    ASSERT_TRUE(Listening());
    QStringList files;
    for (int i = 0; i <= SingleInstance::kMaxFilesPerLaunch; ++i) {
        files.append(
            mFolder.filePath(QStringLiteral("%1-%2.drvn").arg(i).arg(QString(6000, QLatin1Char('n')))));
    }
    const Ended launch = LaunchToEnd(files);
    EXPECT_EQ(launch.exitCode, 1);
    EXPECT_TRUE(launch.errors.contains(QStringLiteral("too many files for one launch")))
        << launch.errors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The folder of the socket, checked: one of another user's, open to others,
// a link or not a folder is refused, said with its name, and left as it is.
struct FolderCase {
    const char* name;
    std::function<void(const QByteArray& path, const QByteArray& beside)> make;
    const char* why;  // "" when the folder is used
};

class SingleInstanceFolderTest : public testing::TestWithParam<FolderCase> {
  protected:
    void SetUp() override {
        qunsetenv("XDG_RUNTIME_DIR");
        mTempBefore = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(mTemp.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(mCache.path()));
        mOwn = QDir(mTemp.path()).filePath(QStringLiteral("dravon-%1").arg(::geteuid()));
    }
    void TearDown() override {
        qputenv("TMPDIR", mTempBefore);
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
    }

    static QByteArray Look(const QString& path) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            return "missing";
        }
        return QByteArray::number(static_cast<qulonglong>(status.st_ino)) + ' ' +
               QByteArray::number(status.st_mode, 8) + ' ' + QByteArray::number(status.st_uid);
    }

    QTemporaryDir mTemp;
    QTemporaryDir mCache;
    QByteArray mTempBefore;
    QString mOwn;
};

// As the application's folder in the temporary folder.
TEST_P(SingleInstanceFolderTest, InTheTemporaryFolder) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "a folder of another user's needs root";
    }
    GetParam().make(QFile::encodeName(mOwn), QFile::encodeName(mTemp.filePath(QStringLiteral("beside"))));
    const QByteArray before = Look(mOwn);

    const SingleInstance::Folder folder = SingleInstance::PrivateFolder();
    if (*GetParam().why == 0) {
        EXPECT_EQ(folder.path, mOwn);
        EXPECT_TRUE(folder.refused.isEmpty());
    } else {
        // The user's cache folder instead, which no other user can write.
        const QString fallback = QDir(mCache.path()).filePath(QStringLiteral("dravon-instance"));
        EXPECT_EQ(folder.path, fallback);
        EXPECT_EQ(SingleInstance::WhyNotPrivate(fallback), QString());
        ASSERT_EQ(folder.refused.size(), 1);
        EXPECT_EQ(folder.refused.constFirst(),
                  QStringLiteral("the folder %1 cannot hold the running instance's socket: %2.")
                      .arg(mOwn, QString::fromUtf8(GetParam().why)));
    }
    EXPECT_EQ(Look(mOwn), before);
}

// As the runtime folder: a refused one is not used, and the application's
// folder in the temporary folder is instead.
TEST_P(SingleInstanceFolderTest, AsTheRuntimeFolder) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "a folder of another user's needs root";
    }
    const QString runtime = mTemp.filePath(QStringLiteral("run"));
    GetParam().make(QFile::encodeName(runtime), QFile::encodeName(mTemp.filePath(QStringLiteral("beside"))));
    const QByteArray before = Look(runtime);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const SingleInstance::Folder folder = SingleInstance::PrivateFolder();
    if (*GetParam().why == 0) {
        EXPECT_EQ(folder.path, runtime);
    } else {
        EXPECT_NE(folder.path, runtime);
        EXPECT_FALSE(folder.path.isEmpty());
        EXPECT_EQ(SingleInstance::WhyNotPrivate(folder.path), QString());
    }
    EXPECT_EQ(Look(runtime), before);
}

void MakeFolder(const QByteArray& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    ASSERT_EQ(::chmod(path.constData(), mode), 0);
    ASSERT_EQ(::chown(path.constData(), owner, owner), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SingleInstanceFolderTest,
    testing::Values(FolderCase{"OwnPrivate",
                               [](const QByteArray& path, const QByteArray&) { MakeFolder(path, 0700, 0); },
                               ""},
                    FolderCase{"AnotherUsers",
                               [](const QByteArray& path, const QByteArray&) {
                                   MakeFolder(path, 0700, testsupport::kOtherUser);
                               },
                               "it belongs to another user (uid 65534)"},
                    FolderCase{"OpenToTheGroup",
                               [](const QByteArray& path, const QByteArray&) { MakeFolder(path, 0750, 0); },
                               "other users have access to it (mode 0750)"},
                    FolderCase{"OpenToOthers",
                               [](const QByteArray& path, const QByteArray&) { MakeFolder(path, 0703, 0); },
                               "other users have access to it (mode 0703)"},
                    FolderCase{"ALinkToAPrivateFolder",
                               [](const QByteArray& path, const QByteArray& beside) {
                                   MakeFolder(beside, 0700, 0);
                                   ASSERT_EQ(::symlink(beside.constData(), path.constData()), 0);
                               },
                               "it is a link, not a folder"},
                    FolderCase{"AFile",
                               [](const QByteArray& path, const QByteArray&) {
                                   const int fd =
                                       ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                                   ASSERT_GE(fd, 0);
                                   ::close(fd);
                               },
                               "it is not a folder"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Where another user holds both the application's folder in the temporary
// folder and its name in the cache folder, no folder is used: the launch runs
// on its own, having said why for each.
TEST_F(SingleInstanceFolderTest, NoFolderIsUsedWhenBothAreAnotherUsers) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "a folder of another user's needs root";
    }
    const QString fallback = QDir(mCache.path()).filePath(QStringLiteral("dravon-instance"));
    MakeFolder(QFile::encodeName(mOwn), 0700, testsupport::kOtherUser);
    MakeFolder(QFile::encodeName(fallback), 0700, testsupport::kOtherUser);

    const SingleInstance::Folder folder = SingleInstance::PrivateFolder();
    EXPECT_TRUE(folder.path.isEmpty()) << folder.path.toStdString();
    EXPECT_EQ(
        folder.refused,
        QStringList({QStringLiteral("the folder %1 cannot hold the running instance's socket: it belongs "
                                    "to another user (uid 65534).")
                         .arg(mOwn),
                     QStringLiteral("the folder %1 cannot hold the running instance's socket: it belongs "
                                    "to another user (uid 65534).")
                         .arg(fallback)}));
}

// The running instance's guards, in this process: each test leaves its
// instance so that a later launch would wait for nothing, or a connection
// would stay, were the guard gone.
class SingleInstanceGuardTest : public testing::Test {
  protected:
    void SetUp() override {
        qputenv("DRAVON_INSTANCE_NAME", QUuid::createUuid().toString().toUtf8());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mRuntime.path()));
        mSocket = QDir(mRuntime.path()).filePath(SingleInstance::ServerName());
    }
    void TearDown() override {
        mInstance.reset();
        qunsetenv("DRAVON_INSTANCE_NAME");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    SingleInstance::Outcome Start(const QStringList& files = {}) {
        return mInstance->HandOverOrListen(files, [this](const QStringList& taken) {
            mTaken.append(taken);
            return SingleInstance::Answer::Taken;
        });
    }

    // A launch's message for these files.
    static QByteArray Message(const QStringList& files) {
        QByteArray body;
        QDataStream names(&body, QIODevice::WriteOnly);
        names << files;
        QByteArray message;
        QDataStream header(&message, QIODevice::WriteOnly);
        header << static_cast<qint64>(body.size());
        return message + body;
    }

    std::unique_ptr<QLocalSocket> Connect(const QByteArray& sent = {}) const {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(mSocket);
        EXPECT_TRUE(socket->waitForConnected(5000));
        socket->write(sent);
        socket->flush();
        return socket;
    }

    // Runs the event loop until `done` holds; false when it did not within
    // the test's patience.
    template <typename Condition>
    static bool ProcessUntil(Condition done) {
        for (QDeadlineTimer deadline(30000); !done();
             QCoreApplication::processEvents(QEventLoop::AllEvents, 20)) {
            if (deadline.hasExpired()) {
                return false;
            }
        }
        return true;
    }

    // Whether nobody holds the lock at its file (or the file is gone).
    bool LockFree() const {
        const int fd = ::open(QFile::encodeName(SingleInstance::LockFileFor(mSocket)).constData(),
                              O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno == ENOENT;
        }
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    QTemporaryDir mRuntime;
    QString mSocket;
    std::unique_ptr<SingleInstance> mInstance = std::make_unique<SingleInstance>();
    QStringList mTaken;
};

// An instance that cannot listen (a folder sits at the socket's name here)
// lets the lock go: later launches would otherwise wait for it forever.
TEST_F(SingleInstanceGuardTest, AnInstanceThatCannotListenLetsTheLockGo) {
    ASSERT_TRUE(QDir().mkdir(mSocket));
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    EXPECT_TRUE(LockFree());
}

// The instance that ends removes its lock file while it still holds it.
TEST_F(SingleInstanceGuardTest, TheLockFileGoesWithTheInstance) {
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    ASSERT_FALSE(LockFree());
    mInstance.reset();
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::LockFileFor(mSocket)));
}

// The running instance's socket closes when the system refuses it a
// connection (no descriptor left, this process's limit lowered here): it
// listens again once it can, and a launch is answered.
TEST_F(SingleInstanceGuardTest, TheInstanceListensAgainAfterRunningOutOfDescriptors) {
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    const QByteArray path = QFile::encodeName(mSocket);
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(ConnectTo(waiting.back(), path));
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const auto open = static_cast<rlim_t>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    // Room for one of them: the next is refused.
    rlimit tight{open, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const bool closed = ProcessUntil([&] { return !QFileInfo::exists(mSocket); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    for (const int fd : waiting) {
        ::close(fd);
    }
    ASSERT_TRUE(closed) << "the instance's socket did not close";

    std::unique_ptr<QLocalSocket> launch;
    EXPECT_TRUE(ProcessUntil([&] {
        launch = std::make_unique<QLocalSocket>();
        launch->connectToServer(mSocket);
        return launch->waitForConnected(0);
    })) << "the instance did not listen again";
    launch->write(Message({QStringLiteral("/a.drvn")}));
    launch->flush();
    EXPECT_TRUE(ProcessUntil([&] { return launch->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(launch->readAll().trimmed(), QByteArray("ok"));
}

// Connections that send nothing, or not their whole message: at the cap the
// oldest idle one makes room for a launch; past the time limit one is
// dropped. Each limit is the only one that could end the connection here.
struct IdleCase {
    const char* name;
    int maxConnections;
    int timeLimitMs;
    int idle;             // idle connections made first
    QByteArray idleSent;  // what each of them sends
};

class SingleInstanceIdleTest : public SingleInstanceGuardTest,
                               public testing::WithParamInterface<IdleCase> {};

TEST_P(SingleInstanceIdleTest, IsDroppedAndALaunchIsAnswered) {
    mInstance->SetLimits(GetParam().maxConnections, GetParam().timeLimitMs);
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < GetParam().idle; ++i) {
        idle.push_back(Connect(GetParam().idleSent));
    }
    const auto launch = Connect(Message({QStringLiteral("/a.drvn")}));

    EXPECT_TRUE(ProcessUntil([&] { return idle.front()->state() == QLocalSocket::UnconnectedState; }))
        << "the oldest idle connection was kept";
    EXPECT_EQ(idle.front()->readAll(), QByteArray());
    EXPECT_TRUE(ProcessUntil([&] { return launch->state() == QLocalSocket::UnconnectedState; }))
        << "the launch was not answered";
    EXPECT_EQ(launch->readAll().trimmed(), QByteArray("ok"));
    EXPECT_EQ(mTaken, QStringList{QStringLiteral("/a.drvn")});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SingleInstanceIdleTest,
    testing::Values(IdleCase{"TheOldestMakesRoomAtTheCap", 2, 3600000, 2, {}},
                    IdleCase{"APartMessagePastTheTimeLimit", 16, 100, 1, QByteArray("\0\0\0", 3)}),
    [](const testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// The lock is taken only on the file at the name: one replaced there between
// its opening and its locking (an instance ended and another began) is let
// go, and the launch hands its file to the instance that holds the new one.
TEST_F(SingleInstanceGuardTest, TheLockIsTakenOnlyOnTheFileAtTheName) {
    const QByteArray lockPath = QFile::encodeName(SingleInstance::LockFileFor(mSocket));
    int other = -1;
    int listener = -1;
    mInstance->SetLockOpenedHook([&] {
        if (other >= 0) {
            return;
        }
        ::unlink(lockPath.constData());
        other = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        listener = ListenAt(QFile::encodeName(mSocket));
        ASSERT_EQ(::listen(listener, 4), 0);
    });
    const QByteArray expected = Message({QStringLiteral("/a.drvn")});
    QByteArray received;
    std::thread instance([&] {
        // The other instance, once it listens: answers the launch.
        while (listener < 0) {
            std::this_thread::yield();
        }
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            // Answers once the whole message is in, as the instance does.
            char buffer[4096];
            ssize_t got = 0;
            while (received.size() < expected.size() && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
                received.append(buffer, got);
            }
            (void)!::write(fd, "ok\n", 3);
            ::close(fd);
        }
    });

    const SingleInstance::Outcome outcome = Start({QStringLiteral("/a.drvn")});
    mInstance.reset();
    ::shutdown(listener, SHUT_RDWR);  // lets the thread go if nobody came
    instance.join();
    ::close(listener);
    ::close(other);
    EXPECT_EQ(outcome, SingleInstance::Outcome::HandedOver);
    EXPECT_EQ(received, expected);
}

}  // namespace
