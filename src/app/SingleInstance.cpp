#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/core/DebugLog.h"

namespace {

// Command lines are short; more than this from a peer is not a launch of ours.
constexpr qint64 kMaxMessage = 1 << 20;
// The running instance's answers, each a line.
constexpr char kTaken[] = "ok";
constexpr char kBusy[] = "busy";
constexpr char kTooMany[] = "many";
// A launch that finds the lock held but nobody listening yet (the instance is
// starting, or its queue of connections is full) looks again after this.
constexpr int kConnectAgainMs = 50;
// How long one wait for the answer lasts before the launch looks again at
// whether its connection still stands; and after how long it says it waits.
constexpr int kAnswerStepMs = 1000;
constexpr int kSayWaitingMs = 3000;
// A launch that the running instance drops without an answer this often
// (while it holds the lock) gives up.
constexpr int kMaxDrops = 3;
// Set on a connection once its message is answered.
constexpr char kAnswered[] = "dravonAnswered";
// How often the running instance makes sure that it still listens.
constexpr int kWatchMs = 2000;

void Say(const char* text) {
    std::fprintf(stderr, "Dravon: %s\n", text);
    std::fflush(stderr);
}

void Say(const QString& text) {
    Say(text.toLocal8Bit().constData());
}

void SayTooMany() {
    Say(QStringLiteral("too many files for one launch: the running instance takes at most %1 at once.")
            .arg(SingleInstance::kMaxFilesPerLaunch));
}

// What a launch does when the socket cannot be trusted or used.
constexpr char kOnItsOwn[] =
    "this launch runs on its own: it opens its files itself, and later launches do not hand theirs to it.";

// The user of the process at the socket's other end; -1 when the system does
// not tell.
qint64 PeerUid(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer) {
        return -1;
    }
    return static_cast<qint64>(peer.uid);
}

bool PeerIsThisUser(qintptr descriptor) {
    return PeerUid(descriptor) == static_cast<qint64>(::geteuid());
}

// The files of a launch's message, or nullopt when it does not add up (its
// count says more names than its bytes hold, a name is cut short, or bytes
// are left over). `tooMany` is set for a message of more names than a
// launch may hand over.
std::optional<QStringList> ParseFiles(const QByteArray& body, bool& tooMany) {
    QDataStream in(body);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) {
        return std::nullopt;
    }
    // Each name takes four bytes for its length at least.
    if (count > static_cast<quint32>((body.size() - static_cast<qsizetype>(sizeof count)) / 4)) {
        return std::nullopt;
    }
    if (count > static_cast<quint32>(SingleInstance::kMaxFilesPerLaunch)) {
        tooMany = true;
        return QStringList();
    }
    QStringList files;
    files.reserve(static_cast<qsizetype>(count));
    for (quint32 i = 0; i < count; ++i) {
        QString file;
        in >> file;
        if (in.status() != QDataStream::Ok) {
            return std::nullopt;
        }
        files.append(file);
    }
    if (!in.atEnd()) {
        return std::nullopt;
    }
    return files;
}

}  // namespace

SingleInstance::SingleInstance() = default;

void SingleInstance::SetLimits(int maxConnections, int messageTimeLimitMs) {
    mMaxConnections = maxConnections;
    mMessageTimeLimitMs = messageTimeLimitMs;
}

SingleInstance::~SingleInstance() {
    mWatch.reset();
    mServer.reset();
    ReleaseLock();
}

QString SingleInstance::ServerName() {
    return ServerNameFor(QCoreApplication::applicationFilePath());
}

QString SingleInstance::ServerNameFor(const QString& executable) {
    const QByteArray identity = QByteArray::number(static_cast<qulonglong>(::getuid())) + '\n' +
                                QFileInfo(executable).canonicalFilePath().toUtf8() + '\n' +
                                qgetenv("DRAVON_INSTANCE_NAME");
    return QStringLiteral("dravon-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(24));
}

QString SingleInstance::LockFileFor(const QString& socketPath) {
    return socketPath + QStringLiteral(".instance");
}

QString SingleInstance::WhyNotPrivate(const QString& folder) {
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) {
        return QStringLiteral("it is a link, not a folder");
    }
    if (!S_ISDIR(status.st_mode)) {
        return QStringLiteral("it is not a folder");
    }
    if (status.st_uid != ::geteuid()) {
        return QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid);
    }
    if ((status.st_mode & 077) != 0) {
        return QStringLiteral("other users have access to it (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return {};
}

SingleInstance::Folder SingleInstance::PrivateFolder() {
    Folder folder;
    const auto refuse = [&folder](const QString& path, const QString& why) {
        folder.refused.append(
            QStringLiteral("the folder %1 cannot hold the running instance's socket: %2.").arg(path, why));
    };
    // Unset, Qt would make a folder of its own in the temporary folder.
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty()) {
            const QString why = WhyNotPrivate(runtime);
            if (why.isEmpty()) {
                folder.path = runtime;
                return folder;
            }
            refuse(runtime, why);
        }
    }
    // The temporary folder is shared: anyone may have made a folder at this
    // name first, so one already there is used only if it passes the check
    // (mkdir makes nothing through a link).
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("dravon-%1").arg(::geteuid()));
    QString why = MakePrivate(own);
    if (why.isEmpty()) {
        folder.path = own;
        return folder;
    }
    refuse(own, why);
    // Another user holds that name: the user's cache folder, which only the
    // user can write, keeps launches meeting in one instance all the same.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) {
        return folder;
    }
    const QString fallback = QDir(cache).filePath(QStringLiteral("dravon-instance"));
    QDir().mkpath(cache);
    why = MakePrivate(fallback);
    if (why.isEmpty()) {
        folder.path = fallback;
    } else {
        refuse(fallback, why);
    }
    return folder;
}

QString SingleInstance::MakePrivate(const QString& path) {
    // mkdir makes nothing through a link; one already there is used only if
    // it passes the check.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return WhyNotPrivate(path);
}

SingleInstance::Lock SingleInstance::TakeLock(QString& why) {
    const QByteArray path = QFile::encodeName(LockFileFor(mName));
    for (;;) {
        if (mLockFd < 0) {
            // Not through a link, and never inherited by a program started
            // from here: a child that kept it would pass for the running
            // instance.
            mLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            struct stat status {};
            if (mLockFd < 0 || ::fstat(mLockFd, &status) != 0) {
                why = QString::fromLocal8Bit(std::strerror(errno));
            } else if (status.st_uid != ::geteuid() || !S_ISREG(status.st_mode)) {
                why = QStringLiteral("it is not this user's own file");
            }
            if (!why.isEmpty()) {
                ReleaseLock();
                return Lock::Unusable;
            }
        }
        if (mLockOpened) {
            mLockOpened();
        }
        if (::flock(mLockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return Lock::HeldElsewhere;
            }
            why = QString::fromLocal8Bit(std::strerror(errno));
            ReleaseLock();
            return Lock::Unusable;
        }
        // An instance that ends removes the file while it holds the lock: the
        // lock taken on a file no longer at the name is nobody's, and the
        // file at the name (made anew, maybe by another launch) is taken
        // instead.
        struct stat held {};
        struct stat named {};
        if (::fstat(mLockFd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            mHolding = true;
            return Lock::Taken;
        }
        ReleaseLock();
    }
}

void SingleInstance::ReleaseLock() {
    if (mLockFd >= 0) {
        if (mHolding) {
            // Removed while still held, so that no launch takes the lock on a
            // file that is about to go.
            ::unlink(QFile::encodeName(LockFileFor(mName)).constData());
            mHolding = false;
        }
        ::close(mLockFd);  // lets the lock go
        mLockFd = -1;
    }
}

SingleInstance::Outcome SingleInstance::HandOverOrListen(const QStringList& files, TakeFiles take) {
    mTake = std::move(take);
    const Folder folder = PrivateFolder();
    for (const QString& refused : folder.refused) {
        Say(refused);
    }
    if (folder.path.isEmpty()) {
        Say(kOnItsOwn);
        return Outcome::Running;
    }
    if (!folder.refused.isEmpty()) {
        Say(QStringLiteral("the running instance's socket is in %1 instead.").arg(folder.path));
    }
    mName = QDir(folder.path).filePath(ServerName());
    QByteArray message;
    {
        QByteArray body;
        {
            QDataStream out(&body, QIODevice::WriteOnly);
            out << files;
        }
        QDataStream header(&message, QIODevice::WriteOnly);
        header << static_cast<qint64>(body.size());
        message.append(body);
    }

    QDeadlineTimer sayWaiting(kSayWaitingMs);
    bool saidWaiting = false;
    const auto sayWaitingOnce = [&] {
        if (!saidWaiting && sayWaiting.hasExpired()) {
            Say("the running instance is busy; waiting for it to take the files…");
            saidWaiting = true;
        }
    };
    int drops = 0;
    for (;;) {
        QString why;
        const Lock lock = TakeLock(why);
        if (lock == Lock::Taken) {
            // No instance lives: a socket at the name is what one left behind.
            QLocalServer::removeServer(mName);
            Listen(mName);
            return Outcome::Running;
        }
        if (lock == Lock::Unusable) {
            // Without the lock nothing tells a live instance from a socket left
            // behind, nor one launch that listens from another.
            Say(QStringLiteral("the running instance's lock %1 cannot be used: %2.")
                    .arg(LockFileFor(mName), why));
            Say(kOnItsOwn);
            return Outcome::Running;
        }
        QLocalSocket socket;
        socket.connectToServer(mName);
        if (!socket.waitForConnected(kAnswerStepMs)) {
            // The instance lives but takes no connection yet: it is starting,
            // or busy with a full queue of them.
            sayWaitingOnce();
            QThread::msleep(kConnectAgainMs);
            continue;
        }
        // The files go only to a process of this user, and another user's is
        // sent nothing at all.
        if (const qint64 peer = PeerUid(socket.socketDescriptor());
            peer != static_cast<qint64>(::geteuid())) {
            socket.abort();
            Say(QStringLiteral(
                    "the socket %1 is not this user's running instance (%2): nothing was sent to it.")
                    .arg(mName, peer < 0 ? QStringLiteral("the system does not say whose it is")
                                         : QStringLiteral("it is uid %1's").arg(peer)));
            Say(kOnItsOwn);
            return Outcome::Running;
        }
        if (files.size() > kMaxFilesPerLaunch) {
            // Sent, it would be turned away; its names may be too long together
            // for the message to be read at all.
            SayTooMany();
            return Outcome::TurnedAway;
        }
        socket.write(message);
        // The answer is a line; the instance closes the connection after it.
        // It is waited for as long as the connection stands: a live instance
        // that is busy (or stopped) answers once it runs again.
        while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState) {
            if (!socket.waitForReadyRead(kAnswerStepMs)) {
                sayWaitingOnce();
            }
        }
        const QByteArray answer = socket.readLine().trimmed();
        if (answer == kTaken) {
            return Outcome::HandedOver;
        }
        if (answer == kBusy) {
            Say("the running instance has too many files waiting to be opened; these were not handed "
                "over. Try again once it has opened those.");
            return Outcome::TurnedAway;
        }
        if (answer == kTooMany) {
            SayTooMany();
            return Outcome::TurnedAway;
        }
        // Closed without an answer: the instance ended (the lock tells), or
        // did not take the message.
        if (++drops == kMaxDrops) {
            Say("the running instance did not take the files.");
            return Outcome::TurnedAway;
        }
    }
}

bool SingleInstance::Listen(const QString& name) {
    mServer = std::make_unique<QLocalServer>();
    // Only this user may hand files over.
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(mServer.get(), &QLocalServer::newConnection, mServer.get(),
                     [this] { AcceptConnections(); });
    if (!mServer->listen(name)) {
        qCWarning(lcDravon) << "later launches will start on their own:" << mServer->errorString();
        mServer.reset();
        // Holding the lock without listening would keep every later launch
        // waiting for nothing.
        ReleaseLock();
        return false;
    }
    // The server closes itself when the system refuses it a connection (no
    // descriptor left, say): it then listens again.
    mWatch = std::make_unique<QTimer>();
    mWatch->setInterval(kWatchMs);
    QObject::connect(mWatch.get(), &QTimer::timeout, mWatch.get(), [this] { ListenAgainIfClosed(); });
    mWatch->start();
    return true;
}

void SingleInstance::ListenAgainIfClosed() {
    if (!mServer || mServer->isListening()) {
        return;
    }
    qCWarning(lcDravon) << "the instance's socket closed:" << mServer->errorString() << "- listening again";
    // The lock says that the name is this process's own.
    QLocalServer::removeServer(mName);
    if (!mServer->listen(mName)) {
        qCWarning(lcDravon) << "listening again failed:" << mServer->errorString();
    }
}

void SingleInstance::AcceptConnections() {
    while (mServer->hasPendingConnections()) {
        // At the cap, the oldest connection that has not sent its message
        // makes room: a launch sends its message as it connects, so what has
        // sent nothing by its turn is idle. With none such, the rest wait in
        // the server's and the system's queues.
        if (mOpen.size() >= mMaxConnections && !DropOldestIdle()) {
            break;
        }
        QLocalSocket* socket = mServer->nextPendingConnection();
        // Only this user's launches are heard; another user's connection is
        // closed unread and unanswered.
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            qCDebug(lcDravon) << "a connection from another user; closed";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        mOpen.append(socket);
        QObject::connect(socket, &QObject::destroyed, mServer.get(), [this, socket] {
            mOpen.removeAll(socket);
            AcceptConnections();
        });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { ReadMessage(socket); });
        auto* limit = new QTimer(socket);
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, socket, [this, socket] {
            if (!ReadWhatArrived(socket)) {
                qCDebug(lcDravon) << "a connection sent no whole message in time; dropped";
                Drop(socket);
            }
        });
        limit->start(mMessageTimeLimitMs);
        ReadWhatArrived(socket);
        DropIfGone(socket);
    }
    ListenAgainIfClosed();
}

void SingleInstance::DropIfGone(QLocalSocket* socket) {
    // A connection whose other end left while it waited in the server's queue
    // ended before anything here listened for that: it would otherwise hold
    // its place and descriptor until its time limit.
    if (mOpen.contains(socket) && socket->state() == QLocalSocket::UnconnectedState) {
        Drop(socket);
    }
}

bool SingleInstance::ReadWhatArrived(QLocalSocket* socket) {
    // What has arrived may not have been read yet, when the process was held
    // up (busy, or stopped) since it came.
    if (!socket->property(kAnswered).toBool()) {
        socket->waitForReadyRead(0);
        ReadMessage(socket);
    }
    return socket->property(kAnswered).toBool();
}

bool SingleInstance::DropOldestIdle() {
    const QList<QLocalSocket*> open = mOpen;
    for (QLocalSocket* socket : open) {
        if (mOpen.contains(socket) && !ReadWhatArrived(socket) && mOpen.contains(socket)) {
            Drop(socket);
            return true;
        }
    }
    return false;
}

void SingleInstance::Drop(QLocalSocket* socket) {
    mOpen.removeAll(socket);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::ReadMessage(QLocalSocket* socket) {
    if (socket->property(kAnswered).toBool() || !mOpen.contains(socket)) {
        return;
    }
    const auto drop = [this, socket] { Drop(socket); };
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint64))) {
        return;
    }
    qint64 size = 0;
    {
        QDataStream in(socket->peek(sizeof(qint64)));
        in >> size;
    }
    if (size < static_cast<qint64>(sizeof(quint32)) || size > kMaxMessage) {
        drop();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint64)) + size) {
        return;
    }
    socket->read(sizeof(qint64));
    bool tooMany = false;
    const std::optional<QStringList> files = ParseFiles(socket->read(size), tooMany);
    if (!files) {
        qCDebug(lcDravon) << "a connection sent a message that does not add up; dropped";
        drop();
        return;
    }
    socket->setProperty(kAnswered, true);
    const char* answer = kTooMany;
    if (!tooMany) {
        QStringList absolute;
        for (const QString& file : *files) {
            if (QFileInfo(file).isAbsolute()) {
                absolute.append(file);
            }
        }
        answer = mTake(absolute) == Answer::Taken ? kTaken : kBusy;
    }
    socket->write(answer);
    socket->write("\n");
    // The launch is let go now: nothing that opening its files does waits on
    // it, and its descriptor comes back.
    socket->disconnectFromServer();
    DropIfGone(socket);
}
