#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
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

QString SingleInstance::LockFileFor(const QString& serverName) {
    // Beside the socket, which QLocalServer puts in the temporary folder.
    return QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".instance"));
}

SingleInstance::Lock SingleInstance::TakeLock(const QString& name) {
    const QByteArray path = QFile::encodeName(LockFileFor(name));
    for (;;) {
        if (mLockFd < 0) {
            // Not through a link, and never inherited by a program started
            // from here: a child that kept it would pass for the running
            // instance.
            mLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            struct stat status {};
            if (mLockFd < 0 || ::fstat(mLockFd, &status) != 0 || status.st_uid != ::getuid() ||
                !S_ISREG(status.st_mode)) {
                qCWarning(lcDravon) << "the instance lock" << path << "cannot be used:"
                                    << (mLockFd < 0 ? std::strerror(errno)
                                                    : "it is not this user's own file");
                ReleaseLock();
                return Lock::Unusable;
            }
        }
        if (::flock(mLockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return Lock::HeldElsewhere;
            }
            qCWarning(lcDravon) << "the instance lock cannot be taken:" << std::strerror(errno);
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
    mName = ServerName();
    mTake = std::move(take);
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
        const Lock lock = TakeLock(mName);
        if (lock == Lock::Taken) {
            // No instance lives: a socket at the name is what one left behind.
            QLocalServer::removeServer(mName);
            Listen(mName);
            return Outcome::Running;
        }
        QLocalSocket socket;
        socket.connectToServer(mName);
        if (!socket.waitForConnected(kAnswerStepMs)) {
            if (lock == Lock::Unusable) {
                // Without the lock, nothing tells a live instance from a socket
                // left behind but the refused connection.
                Listen(mName);
                return Outcome::Running;
            }
            // The instance lives but takes no connection yet: it is starting,
            // or busy with a full queue of them.
            sayWaitingOnce();
            QThread::msleep(kConnectAgainMs);
            continue;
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
            Say(qPrintable(QStringLiteral("too many files for one launch: the running instance takes at "
                                          "most %1 at once.")
                               .arg(kMaxFilesPerLaunch)));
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
        if (mOpen.size() >= kMaxConnections && !DropOldestIdle()) {
            break;
        }
        QLocalSocket* socket = mServer->nextPendingConnection();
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
        limit->start(kMessageTimeLimitMs);
        ReadWhatArrived(socket);
    }
    ListenAgainIfClosed();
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
}
