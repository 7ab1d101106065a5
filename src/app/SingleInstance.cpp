#include "app/SingleInstance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include "platform/core/DebugLog.h"

namespace {

constexpr int kWaitMs = 3000;
// Command lines are short; more than this from a peer is not a launch of ours.
constexpr qint64 kMaxMessage = 1 << 20;

}  // namespace

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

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

bool SingleInstance::HandOverOrListen(const QStringList& files, OpenFiles open) {
    const QString name = ServerName();
    // Two launches at one moment: the second waits until the first listens.
    QLockFile starting(QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock")));
    starting.setStaleLockTime(0);
    starting.tryLock(kWaitMs);

    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(kWaitMs)) {
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            out << files;
        }
        QDataStream header(&socket);
        header << static_cast<qint64>(message.size());
        socket.write(message);
        socket.flush();
        // The answer says the files arrived.
        if (socket.waitForReadyRead(kWaitMs) && socket.readAll() == "ok") {
            return true;
        }
        qCWarning(lcDravon) << "the running instance did not answer; starting anew";
    }

    mOpen = std::move(open);
    mServer = std::make_unique<QLocalServer>();
    // Only this user may hand files over.
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!mServer->listen(name)) {
        // Nobody answered, so the socket is what a crashed instance left.
        QLocalServer::removeServer(name);
        if (!mServer->listen(name)) {
            qCWarning(lcDravon) << "later launches will start on their own:" << mServer->errorString();
            mServer.reset();
            return false;
        }
    }
    QObject::connect(mServer.get(), &QLocalServer::newConnection, [this] { Receive(); });
    return false;
}

void SingleInstance::Receive() {
    while (QLocalSocket* socket = mServer->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint64))) {
                return;
            }
            qint64 size = 0;
            {
                QDataStream in(socket->peek(sizeof(qint64)));
                in >> size;
            }
            if (size < 0 || size > kMaxMessage) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint64)) + size) {
                return;
            }
            socket->read(sizeof(qint64));
            QStringList files;
            {
                QDataStream in(socket->read(size));
                in >> files;
            }
            socket->write("ok");
            socket->flush();
            QStringList absolute;
            for (const QString& file : files) {
                if (QFileInfo(file).isAbsolute()) {
                    absolute.append(file);
                }
            }
            // Opened once this handler has returned: opening may run prompts,
            // and the socket may be gone by the time they are answered.
            QTimer::singleShot(0, mServer.get(), [this, absolute] { mOpen(absolute); });
        });
    }
}
