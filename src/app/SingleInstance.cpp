#include "app/SingleInstance.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/core/DebugLog.h"

namespace {

// The running instance's answers, each a line.
constexpr char kTaken[] = "ok";
constexpr char kBusy[] = "busy";
constexpr char kTooMany[] = "many";
// How many connections the system queues for the running instance before
// later ones wait for room.
constexpr int kBacklog = 50;
// A launch that finds the name held with nobody listening (the holder is
// starting, or has just ended) looks again after this.
constexpr int kLookAgainMs = 50;
// How long one wait (for room in the instance's queue, or for its answer)
// lasts before the launch looks again at whether it is still to wait; and
// after how long it says it waits.
constexpr int kStepMs = 1000;
constexpr int kSayWaitingMs = 3000;
// A launch that the running instance drops without an answer this often
// gives up.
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

QString SystemSays(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void SayTooMany() {
    Say(QStringLiteral("too many files for one launch: the running instance takes at most %1 at once.")
            .arg(SingleInstance::kMaxFilesPerLaunch));
}

void SayAnotherUsers(uid_t uid) {
    Say(QStringLiteral("another user's process (uid %1) holds the running instance's name: nothing was sent "
                       "to it.")
            .arg(uid));
}

// What a launch does when the name cannot be used, or is another user's.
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

// The name's address in the abstract namespace: a zero byte, then the name,
// its length counted without a closing zero (as Qt's sockets count it).
struct Address {
    sockaddr_un un{};
    socklen_t size = 0;
};

Address AbstractAddress(const QString& name) {
    Address address;
    address.un.sun_family = AF_UNIX;
    const QByteArray bytes = name.toLatin1().left(static_cast<qsizetype>(sizeof address.un.sun_path) - 1);
    std::memcpy(address.un.sun_path + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
    address.size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(bytes.size()));
    return address;
}

// The user whose socket holds the name without listening on it, as the
// kernel's socket diagnostics tell it; nullopt when no socket does, or the
// kernel does not tell (it is then looked at again like a holder of this
// user's that is starting).
std::optional<uid_t> UnlisteningHolder(const QString& name) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    // Bound and not listening: a listener is asked for its user over the
    // connection itself, and connections carry the name as well.
    ask.request.udiag_states = 1U << TCP_CLOSE;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    const QByteArray wanted = QByteArray(1, '\0') + name.toLatin1();
    std::optional<uid_t> holder;
    bool done = ::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask);
    alignas(nlmsghdr) char buffer[16384];
    while (!done) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        auto size = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, size);
             message = NLMSG_NEXT(message, size)) {
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
                done = true;  // the end of the list, or an error
                break;
            }
            auto* socket = static_cast<unix_diag_msg*>(NLMSG_DATA(message));
            auto length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            std::optional<uid_t> uid;
            bool named = false;
            for (auto* attribute = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const auto bytes = static_cast<qsizetype>(RTA_PAYLOAD(attribute));
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    named = QByteArray(data, bytes) == wanted;
                } else if (attribute->rta_type == UNIX_DIAG_UID && bytes == sizeof(uint32_t)) {
                    uint32_t value = 0;
                    std::memcpy(&value, data, sizeof value);
                    uid = static_cast<uid_t>(value);
                }
            }
            if (named) {
                holder = uid;
            }
        }
    }
    ::close(fd);
    return holder;
}

// A launch's message: the byte count of the names, then the names.
QByteArray MessageFor(const QStringList& files) {
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out << files;
    }
    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    header << static_cast<qint64>(body.size());
    return message + body;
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

// Says once, when a launch has waited a while, that it waits.
struct SingleInstance::Patience {
    QDeadlineTimer sayAfter{kSayWaitingMs};
    bool said = false;

    void Note() {
        if (!said && sayAfter.hasExpired()) {
            Say("the running instance is busy; waiting for it to take the files…");
            said = true;
        }
    }
};

SingleInstance::SingleInstance() = default;

void SingleInstance::SetLimits(int maxConnections, int messageTimeLimitMs) {
    mMaxConnections = maxConnections;
    mMessageTimeLimitMs = messageTimeLimitMs;
}

SingleInstance::~SingleInstance() {
    mWatch.reset();
    mServer.reset();
    if (mListenFd >= 0) {
        ::close(mListenFd);  // lets the name go; there is no file to remove
    }
}

bool SingleInstance::Listening() const {
    return mServer != nullptr && mServer->isListening();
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

SingleInstance::Outcome SingleInstance::HandOverOrListen(const QStringList& files, TakeFiles take) {
    mTake = std::move(take);
    mPatience = std::make_unique<Patience>();
    int drops = 0;
    for (;;) {
        QString why;
        switch (ClaimName(why)) {
            case Claim::Held:
                StartServer();
                return Outcome::Running;
            case Claim::Failed:
                // Only the name tells whether an instance runs: without it, the
                // files are not handed to whatever may answer there.
                Say(QStringLiteral("the running instance's name cannot be taken: %1.").arg(why));
                Say(kOnItsOwn);
                return Outcome::Running;
            case Claim::InUse:
                break;
        }
        int fd = -1;
        switch (ConnectToHolder(fd, why)) {
            case Reach::Connected:
                break;
            case Reach::NobodyListens:
                // Another user's socket holding the name without listening
                // would keep the launch looking for ever.
                if (const std::optional<uid_t> holder = UnlisteningHolder(ServerName());
                    holder && *holder != ::geteuid()) {
                    SayAnotherUsers(*holder);
                    Say(kOnItsOwn);
                    return Outcome::Running;
                }
                // This user's holder is between its bind and its listen, or
                // it has ended since the bind was refused: either look tells.
                if (mLookingAgain) {
                    mLookingAgain();
                }
                mPatience->Note();
                QThread::msleep(kLookAgainMs);
                continue;
            case Reach::QueueFull:
                mPatience->Note();
                continue;
            case Reach::Failed:
                Say(QStringLiteral("the running instance cannot be reached: %1.").arg(why));
                Say(kOnItsOwn);
                return Outcome::Running;
        }
        if (const std::optional<Outcome> outcome = HandOver(fd, files)) {
            return *outcome;
        }
        // Closed without an answer: the instance ended (the next bind tells),
        // or did not take the message.
        if (++drops == kMaxDrops) {
            Say("the running instance did not take the files.");
            return Outcome::TurnedAway;
        }
    }
}

SingleInstance::Claim SingleInstance::ClaimName(QString& why) {
    // Never inherited by a program started from here: a child that kept it
    // would hold the name after this process ends.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = SystemSays(errno);
        return Claim::Failed;
    }
    const Address address = AbstractAddress(ServerName());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.un), address.size) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) {
            return Claim::InUse;
        }
        why = SystemSays(error);
        return Claim::Failed;
    }
    if (::listen(fd, kBacklog) != 0) {
        why = SystemSays(errno);
        ::close(fd);
        return Claim::Failed;
    }
    mListenFd = fd;
    return Claim::Held;
}

SingleInstance::Reach SingleInstance::ConnectToHolder(int& fd, QString& why) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        why = SystemSays(errno);
        return Reach::Failed;
    }
    // With the holder's queue full, the connect waits for room, a step at a
    // time.
    const timeval step{kStepMs / 1000, (kStepMs % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
    const Address address = AbstractAddress(ServerName());
    int result = 0;
    while ((result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address.un), address.size)) != 0 &&
           errno == EINTR) {
    }
    if (result == 0) {
        fd = socket;
        return Reach::Connected;
    }
    const int error = errno;
    ::close(socket);
    switch (error) {
        case ECONNREFUSED:
            return Reach::NobodyListens;
        case EAGAIN:
            return Reach::QueueFull;
        default:
            why = SystemSays(error);
            return Reach::Failed;
    }
}

std::optional<SingleInstance::Outcome> SingleInstance::HandOver(int fd, const QStringList& files) {
    // The files go only to a process of this user, and another user's is
    // sent nothing at all.
    if (const qint64 peer = PeerUid(fd); peer != static_cast<qint64>(::geteuid())) {
        ::close(fd);
        if (peer < 0) {
            Say("the process holding the running instance's name does not say whose it is: nothing was "
                "sent to it.");
        } else {
            SayAnotherUsers(static_cast<uid_t>(peer));
        }
        Say(kOnItsOwn);
        return Outcome::Running;
    }
    if (files.size() > kMaxFilesPerLaunch) {
        // Sent, it would be turned away; its names may be too long together
        // for the message to be read at all.
        ::close(fd);
        SayTooMany();
        return Outcome::TurnedAway;
    }
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return std::nullopt;
    }
    socket.write(MessageFor(files));
    // The answer is a line; the instance closes the connection after it. It
    // is waited for as long as the connection stands: a live instance that
    // is busy (or stopped) answers once it runs again.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(kStepMs)) {
            mPatience->Note();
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
    return std::nullopt;
}

void SingleInstance::StartServer() {
    mServer = std::make_unique<QLocalServer>();
    // The name has no file: nothing is removed when the server closes.
    mServer->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    QObject::connect(mServer.get(), &QLocalServer::newConnection, mServer.get(),
                     [this] { AcceptConnections(); });
    // The server closes its socket when the system refuses it a connection
    // (no descriptor left, say): it is given another copy of the one held
    // here, so the name stays this process's meanwhile.
    ListenAgainIfClosed();
    mWatch = std::make_unique<QTimer>();
    mWatch->setInterval(kWatchMs);
    QObject::connect(mWatch.get(), &QTimer::timeout, mWatch.get(), [this] { ListenAgainIfClosed(); });
    mWatch->start();
}

void SingleInstance::ListenAgainIfClosed() {
    if (!mServer || mServer->isListening()) {
        return;
    }
    const int copy = ::fcntl(mListenFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        qCWarning(lcDravon) << "the instance cannot listen for now:" << SystemSays(errno);
        return;
    }
    if (!mServer->listen(copy)) {
        qCWarning(lcDravon) << "the instance cannot listen for now:" << mServer->errorString();
        ::close(copy);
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
