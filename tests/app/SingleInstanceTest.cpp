// Launches of the application itself: a second launch hands its file to the
// running one, and waits for it as long as it lives, busy or stopped; launches
// meet whatever their runtime, temporary, working and home folders; a killed
// instance leaves nothing that stops the next; another user's process holding
// the name is sent nothing; a flood of idle connections does not stop the
// running one from listening; a launch turned away says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "SingleInstanceAddress.h"
#include "app/SingleInstance.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"
#include "windows/document/DocumentController.h"

// Found by the test framework beside the type, in its namespace.
void PrintTo(SingleInstance::Outcome outcome, std::ostream* out) {
    switch (outcome) {
        case SingleInstance::Outcome::HandedOver:
            *out << "HandedOver";
            return;
        case SingleInstance::Outcome::TurnedAway:
            *out << "TurnedAway";
            return;
        case SingleInstance::Outcome::Running:
            *out << "Running";
            return;
    }
}

namespace {

using testsupport::PrintTo;

// Another user's process that holds the running instance's name first: as
// uid 65534 it binds the name and, with `listens`, listens there, answers
// "ok" to what each connection sends, and passes that to a pipe. Received() ends it and
// returns that.
class Squatter {
  public:
    Squatter(const QString& name, bool listens) {
        int ready[2];
        int data[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(data, O_CLOEXEC) != 0) {
            return;
        }
        mPid = ::fork();
        if (mPid == 0) {
            ::_exit(Run(name, listens, ready[1], data[1]));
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
    static int Run(const QString& name, bool listens, int ready, int data) {
        if (!testsupport::BecomeOtherUser()) {
            return 3;
        }
        const int listener = testsupport::BindAt(name);
        if (listener < 0 || (listens && ::listen(listener, 64) != 0)) {
            return 4;
        }
        (void)!::write(ready, "R", 1);
        while (!listens) {
            ::pause();
        }
        std::vector<pollfd> open{{listener, POLLIN, 0}};
        open.reserve(256);
        for (;;) {
            if (::poll(open.data(), open.size(), -1) < 0) {
                continue;
            }
            for (size_t i = 0; i < open.size(); ++i) {
                if (open[i].revents == 0) {
                    continue;
                }
                if (i == 0) {
                    const int fd = ::accept(listener, nullptr, nullptr);
                    if (fd >= 0 && open.size() < open.capacity()) {
                        open.push_back({fd, POLLIN, 0});
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(open[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (void)!::write(data, buffer, static_cast<size_t>(got));
                    (void)!::write(open[i].fd, "ok\n", 3);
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

// In a launch's child, before it runs the application: every bind() fails
// with EACCES, as a security policy may make it. False where this machine's
// filter cannot be set.
bool RefuseBind() {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    sock_filter filter[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<__u32>(offsetof(seccomp_data, arch))},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, kArch},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<__u32>(offsetof(seccomp_data, nr))},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<__u32>(__NR_bind)},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | static_cast<__u32>(EACCES)},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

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

    // The launches' name, as the application's executable makes it.
    static QString Name() {
        return SingleInstance::ServerNameFor(QCoreApplication::applicationDirPath() +
                                             QStringLiteral("/dravon"));
    }

    // `prepare` sets the launch up further before it starts (its environment
    // starts as the test's).
    QProcess& Launch(const QStringList& arguments, const std::function<void(QProcess&)>& prepare = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(mEnvironment);
        if (prepare) {
            prepare(*process);
        }
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/dravon"), arguments);
        EXPECT_TRUE(process->waitForStarted());
        mProcesses.push_back(std::move(process));
        return *mProcesses.back();
    }

    // The most descriptors a launch may have open.
    static std::function<void(QProcess&)> WithDescriptors(rlim_t descriptors) {
        return [descriptors](QProcess& process) {
            process.setChildProcessModifier([descriptors] {
                const rlimit limit{descriptors, descriptors};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        };
    }

    // Waits until the running instance answers at the name.
    static bool Listening() {
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            QLocalSocket probe;
            probe.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
            probe.connectToServer(Name());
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
    Ended LaunchToEnd(const QStringList& arguments, const std::function<void(QProcess&)>& prepare = {}) {
        QProcess& process = Launch(arguments, prepare);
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

    // The sockets a process has open: its threads (Qt's pool keeps its idle
    // ones for a while) hold descriptors of their own, which come and go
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

// The system lets the name go with the process, however it ends: nothing
// is left behind that the next launch must clear.
TEST_F(SingleInstanceTest, AKilledInstanceDoesNotStopTheNext) {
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
    QProcess& first = Launch({}, WithDescriptors(1024));
    ASSERT_TRUE(Listening());
    const qint64 pid = first.processId();
    const int before = OpenSockets(pid);

    const testsupport::AbstractAddress address(Name());
    std::vector<int> idle;
    // As many as the running instance takes, and more than its limit allows.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        int tries = 0;
        int result = -1;
        while ((result = ::connect(fd, address.Get(), address.size)) != 0 && errno == EAGAIN &&
               ++tries < 40) {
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

// Another user's process got to the name first, listening there or not: the
// launch sends it nothing, says so, and opens its keystore in a process of
// its own.
struct SquatterCase {
    const char* name;
    bool listens;
};

class SingleInstanceSquatterTest : public SingleInstanceTest,
                                   public testing::WithParamInterface<SquatterCase> {};

TEST_P(SingleInstanceSquatterTest, IsSentNothingAndTheLaunchRunsOnItsOwn) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    Squatter squatter(Name(), GetParam().listens);
    ASSERT_TRUE(squatter.Ready());

    QProcess& launch = Launch({mFile});
    EXPECT_EQ(Holder(), launch.processId());
    EXPECT_EQ(launch.state(), QProcess::Running);
    EXPECT_EQ(squatter.Received(), QByteArray());
    const QString expected = QStringLiteral(
        "Dravon: another user's process (uid 65534) holds the running instance's name: nothing was sent "
        "to it.\nDravon: this launch runs on its own");
    const QString said = SaidBy(launch, expected);
    EXPECT_TRUE(said.contains(expected)) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Holding, SingleInstanceSquatterTest,
                         testing::Values(SquatterCase{"Listening", true},
                                         SquatterCase{"BoundWithoutListening", false}),
                         [](const testing::TestParamInfo<SquatterCase>& info) {
                             return std::string(info.param.name);
                         });

// A launch whose bind is refused for another reason than the name being in
// use (a security policy's, here) cannot tell whether an instance runs: it
// hands nothing to the one that does, says why, and opens its keystore
// itself.
TEST_F(SingleInstanceTest, ALaunchThatCannotTakeTheNameRunsOnItsOwn) {
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "the refusing filter is written for x86-64 and AArch64";
#endif
    QProcess& first = Launch({});
    ASSERT_TRUE(Listening());

    QProcess& launch = Launch({mFile}, [](QProcess& process) {
        process.setChildProcessModifier([] {
            if (!RefuseBind()) {
                ::_exit(99);
            }
        });
    });
    EXPECT_EQ(Holder(), launch.processId());
    EXPECT_EQ(launch.state(), QProcess::Running) << "exit code " << launch.exitCode();
    const QString expected =
        QStringLiteral(
            "Dravon: the running instance's name cannot be taken: %1.\nDravon: this launch runs on its own")
            .arg(QString::fromLocal8Bit(std::strerror(EACCES)));
    const QString said = SaidBy(launch, expected);
    EXPECT_TRUE(said.contains(expected)) << said.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// A launch's surroundings, each unlike the others: where the running
// instance was started in one and a launch comes from another, they meet
// all the same.
struct Surroundings {
    const char* name;
    // Sets up the launch's environment; `scratch` is a folder of its own.
    std::function<void(QProcessEnvironment& environment, const QDir& scratch)> make;
    bool needsRoot = false;
};

void MakeFolder(const QString& path, mode_t mode, uid_t owner = ::geteuid()) {
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::mkdir(name.constData(), 0700), 0) << name.constData();
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
    ASSERT_EQ(::chown(name.constData(), owner, owner), 0);
}

const Surroundings kSurroundings[] = {
    {"PrivateRuntimeFolder",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("run")), 0700);
         environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
     }},
    {"NoRuntimeFolder", [](QProcessEnvironment& environment,
                           const QDir&) { environment.remove(QStringLiteral("XDG_RUNTIME_DIR")); }},
    {"RuntimeFolderOpenToOthers",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("run")), 0755);
         environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
     }},
    {"AnotherUsersRuntimeFolder",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("run")), 0700, testsupport::kOtherUser);
         environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
     },
     true},
    {"RuntimeFolderALink",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("real")), 0700);
         ASSERT_EQ(::symlink(QFile::encodeName(scratch.filePath(QStringLiteral("real"))).constData(),
                             QFile::encodeName(scratch.filePath(QStringLiteral("run"))).constData()),
                   0);
         environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
     }},
    {"MissingTemporaryFolder",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         environment.insert(QStringLiteral("TMPDIR"), scratch.filePath(QStringLiteral("missing")));
     }},
    {"TemporaryFolderWritableByOthers",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("tmp")), 0777);
         environment.insert(QStringLiteral("TMPDIR"), scratch.filePath(QStringLiteral("tmp")));
     }},
    {"AnotherHome",
     [](QProcessEnvironment& environment, const QDir& scratch) {
         MakeFolder(scratch.filePath(QStringLiteral("home")), 0700);
         environment.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
         environment.remove(QStringLiteral("XDG_CACHE_HOME"));
         environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
     }},
};

class SingleInstanceSurroundingsTest : public SingleInstanceTest,
                                       public testing::WithParamInterface<Surroundings> {
  protected:
    // A launch in these surroundings, in a working folder of its own.
    std::function<void(QProcess&)> In(const Surroundings& surroundings) {
        const QDir scratch(mScratch.filePath(QString::fromLatin1(surroundings.name)));
        EXPECT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("work"))));
        QProcessEnvironment environment = mEnvironment;
        surroundings.make(environment, scratch);
        return [environment, scratch](QProcess& process) {
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(scratch.filePath(QStringLiteral("work")));
        };
    }

    QTemporaryDir mScratch;
};

// The running instance started in one set of surroundings; a launch from
// each of the others hands its keystore over, and the one process holds
// them all.
TEST_P(SingleInstanceSurroundingsTest, LaunchesFromEveryOtherMeetTheRunningInstance) {
    if (GetParam().needsRoot && !testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "a folder of another user's needs root";
    }
    const std::function<void(QProcess&)> here = In(GetParam());
    QProcess& first = Launch({mFile}, here);
    ASSERT_EQ(Holder(), first.processId());

    QStringList handed;
    for (const Surroundings& other : kSurroundings) {
        if (std::string(other.name) == GetParam().name ||
            (other.needsRoot && !testsupport::CanActAsOtherUser())) {
            continue;
        }
        const QString file = testsupport::MakeKeystore(
            mFolder.filePath(QStringLiteral("%1.drvn").arg(QString::fromLatin1(other.name))));
        const Ended launch = LaunchToEnd({file}, In(other));
        EXPECT_EQ(launch.exitCode, 0) << other.name << ": " << launch.errors.toStdString();
        handed.append(file);
    }
    ASSERT_FALSE(handed.isEmpty());
    for (const QString& file : handed) {
        EXPECT_EQ(Holder(file), first.processId()) << file.toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Started, SingleInstanceSurroundingsTest, testing::ValuesIn(kSurroundings),
                         [](const testing::TestParamInfo<Surroundings>& info) {
                             return std::string(info.param.name);
                         });

// The running instance's guards, in this process.
class SingleInstanceGuardTest : public testing::Test {
  protected:
    void SetUp() override {
        qputenv("DRAVON_INSTANCE_NAME", QUuid::createUuid().toString().toUtf8());
        mName = SingleInstance::ServerName();
    }
    void TearDown() override {
        mInstance.reset();
        qunsetenv("DRAVON_INSTANCE_NAME");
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
        socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket->connectToServer(mName);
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

    // The running instance's answer, once it has closed the connection ("" when
    // it closed it without one).
    static QByteArray AnswerTo(QLocalSocket& socket) {
        EXPECT_TRUE(ProcessUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }))
            << "the connection was kept open";
        return socket.readAll().trimmed();
    }

    QString mName;
    std::unique_ptr<SingleInstance> mInstance = std::make_unique<SingleInstance>();
    QStringList mTaken;
};

// The instance has no file: one at its name, in the working folder, the
// temporary folder or the runtime folder, is someone else's, and stays
// when the instance ends.
TEST_F(SingleInstanceGuardTest, TheInstanceRemovesNothingWhenItEnds) {
    QTemporaryDir working;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    QStringList planted;
    for (const QString& folder :
         {working.path(), QDir::tempPath(), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))}) {
        if (folder.isEmpty() || !QFileInfo(folder).isWritable()) {
            continue;
        }
        for (const QString& name : {mName, QLatin1Char('@') + mName}) {
            planted.append(QDir(folder).filePath(name));
            QFile file(planted.last());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << planted.last().toStdString();
        }
    }
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    EXPECT_EQ(AnswerTo(*Connect(Message({QStringLiteral("/a.drvn")}))), QByteArray("ok"));
    mInstance.reset();
    ASSERT_TRUE(QDir::setCurrent(before));

    for (const QString& file : planted) {
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        QFile::remove(file);
    }
    // The name went with the instance: a new bind takes it.
    const int again = testsupport::BindAt(mName);
    EXPECT_GE(again, 0);
    ::close(again);
}

// The running instance's server closes its socket when the system refuses
// it a connection (no descriptor left, this process's limit lowered here):
// the name stays this process's meanwhile (no launch takes it and runs as a
// second instance), the instance listens again once it can, and a launch
// is answered.
TEST_F(SingleInstanceGuardTest, TheNameStaysHeldWhileTheInstanceListensAgain) {
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(testsupport::ConnectTo(mName));
        ASSERT_GE(waiting.back(), 0);
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const auto open = static_cast<rlim_t>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    rlimit tight{open, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // No room left: the next accept is refused.
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) {
        fillers.push_back(fd);
    }
    const bool closed = ProcessUntil([&] { return !mInstance->Listening(); });
    for (const int fd : fillers) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    for (const int fd : waiting) {
        ::close(fd);
    }
    ASSERT_TRUE(closed) << "the instance's server did not close";
    const int taken = testsupport::BindAt(mName);
    const int bindError = errno;
    EXPECT_LT(taken, 0) << "the name was free while the server was closed";
    EXPECT_EQ(bindError, EADDRINUSE);
    if (taken >= 0) {
        ::close(taken);
    }

    EXPECT_TRUE(ProcessUntil([&] { return mInstance->Listening(); })) << "the instance did not listen again";
    const auto launch = Connect(Message({QStringLiteral("/a.drvn")}));
    EXPECT_EQ(AnswerTo(*launch), QByteArray("ok"));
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
    EXPECT_EQ(AnswerTo(*launch), QByteArray("ok"));
    EXPECT_EQ(mTaken, QStringList{QStringLiteral("/a.drvn")});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SingleInstanceIdleTest,
    testing::Values(IdleCase{"TheOldestMakesRoomAtTheCap", 2, 3600000, 2, {}},
                    IdleCase{"APartMessagePastTheTimeLimit", 16, 100, 1, QByteArray("\0\0\0", 3)}),
    [](const testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// A message is read whole up to its bound, and one longer is dropped
// unanswered as soon as its byte count says so, with nothing taken (no time
// limit here could end it instead).
struct MessageSizeCase {
    const char* name;
    qint64 bodySize;
    bool taken;
};

class SingleInstanceMessageSizeTest : public SingleInstanceGuardTest,
                                      public testing::WithParamInterface<MessageSizeCase> {};

TEST_P(SingleInstanceMessageSizeTest, IsTakenWithinTheBoundOnly) {
    mInstance->SetLimits(SingleInstance::kMaxConnections, 3600000);
    ASSERT_EQ(Start(), SingleInstance::Outcome::Running);
    // A count, a name's byte count, then the name in UTF-16.
    const qint64 characters = (GetParam().bodySize - 8) / 2;
    const QString name = QLatin1Char('/') + QString(characters - 1, QLatin1Char('n'));
    const QByteArray message = Message({name});
    ASSERT_EQ(message.size(), 8 + GetParam().bodySize);

    const auto launch = Connect(message);
    const QByteArray answer = AnswerTo(*launch);
    if (GetParam().taken) {
        EXPECT_EQ(answer, QByteArray("ok"));
        EXPECT_EQ(mTaken, QStringList{name});
    } else {
        EXPECT_EQ(answer, QByteArray());
        EXPECT_TRUE(mTaken.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SingleInstanceMessageSizeTest,
    testing::Values(MessageSizeCase{"AtTheBound", SingleInstance::kMaxMessage, true},
                    MessageSizeCase{"PastTheBound", SingleInstance::kMaxMessage + 2, false}),
    [](const testing::TestParamInfo<MessageSizeCase>& info) { return std::string(info.param.name); });

// The name is held with nobody listening: its holder is between its bind and
// its listen, or ends. The launch looks again until one of them shows: it
// hands its files to the holder once that listens, or takes the name once
// the holder is gone.
struct HolderCase {
    const char* name;
    bool listens;  // else it ends
    SingleInstance::Outcome outcome;
};

class SingleInstanceHolderTest : public SingleInstanceGuardTest,
                                 public testing::WithParamInterface<HolderCase> {};

TEST_P(SingleInstanceHolderTest, IsLookedAtAgainUntilItListensOrEnds) {
    int holder = testsupport::BindAt(mName);
    ASSERT_GE(holder, 0);
    int looks = 0;
    std::atomic<bool> listening = false;
    std::atomic<bool> done = false;
    mInstance->SetLookAgainHook([&] {
        if (++looks == 2) {
            if (GetParam().listens) {
                ASSERT_EQ(::listen(holder, 4), 0);
                listening = true;
            } else {
                ::close(holder);
                holder = -1;
            }
        }
    });
    const QByteArray expected = Message({QStringLiteral("/a.drvn")});
    QByteArray received;
    std::thread answering([&] {
        while (GetParam().listens && !listening && !done) {
            std::this_thread::yield();
        }
        const int fd = listening ? ::accept(holder, nullptr, nullptr) : -1;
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
    done = true;
    if (holder >= 0) {
        ::shutdown(holder, SHUT_RDWR);  // lets the thread go if nobody came
    }
    answering.join();
    if (holder >= 0) {
        ::close(holder);
    }
    EXPECT_GE(looks, 2);
    EXPECT_EQ(outcome, GetParam().outcome);
    if (GetParam().listens) {
        EXPECT_EQ(received, expected);
    } else {
        EXPECT_TRUE(mInstance->Listening());
    }
}

INSTANTIATE_TEST_SUITE_P(
    NobodyListening, SingleInstanceHolderTest,
    testing::Values(HolderCase{"AHolderThatStartsListening", true, SingleInstance::Outcome::HandedOver},
                    HolderCase{"AHolderThatEnds", false, SingleInstance::Outcome::Running}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

}  // namespace
