/*
 * Sends one HTTPS GET over a QSslSocket and reads the reply itself. Send resets all state, builds
 * the request text, opens the encrypted connection and starts a single-shot timer for the whole
 * exchange; Encrypted writes the request once the handshake is done. ReadyRead counts every
 * received byte against the size limit and feeds a buffer to Parse, a state machine that moves
 * from the head to a body with or without a length or to chunk size, data and end. Finish and Fail
 * each call Disconnect before emitting, so a handler may start a new Send and the old socket
 * reports nothing more.
 */
#include "windows/certificates/CollectionRequest.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <algorithm>

namespace {

QString TooLarge() {
    return QStringLiteral("The server's reply is too large to be a certificate chain.");
}

QString Unreadable() {
    return QStringLiteral("The server's reply is not a readable HTTP answer.");
}

QString HeadTooLong() {
    return QStringLiteral("The head of the server's reply is too long to be an answer of the service.");
}

// Whether a line or head still looked for in `buffer`, or found ending at
// `end`, is longer than `limit`, with its `delimiter` of `delimiterSize` bytes.
bool PastLimit(qsizetype end, qsizetype bufferSize, qsizetype delimiterSize, qsizetype limit) {
    // Example with a 32768 limit and a 4-byte delimiter: not found while the buffer holds 32768
    // bytes means the head can only end later, so it is refused; found at 32765 gives 32769 and is
    // refused; found at 32764 gives exactly 32768 and passes.
    return end < 0 ? bufferSize >= limit : end + delimiterSize > limit;
}

}  // namespace

qsizetype DelimiterSearch::Find(const QByteArray& buffer) {
    const qsizetype at = buffer.indexOf(mDelimiter, mFrom);
    // After a hit the position stays on the match, so asking again finds it again; after a miss in
    // a 10-byte buffer with a 4-byte delimiter the next search starts at 7, rechecking the 3 bytes
    // that may begin a split delimiter.
    mFrom = at >= 0 ? at : std::max<qsizetype>(0, buffer.size() - (mDelimiter.size() - 1));
    return at;
}

CollectionRequest::CollectionRequest(QObject* parent) : QObject(parent) {
    // One timer covers connecting, sending and receiving; Send starts it and Stop stops it.
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this,
            [this] { Fail(QStringLiteral("The server took too long to answer.")); });
}

CollectionRequest::~CollectionRequest() {
    // Stopping drops the socket's connections, so no slot of this object runs once it is gone.
    Stop();
}

void CollectionRequest::Send(const QUrl& address, const Headers& headers,
                             const QList<QSslCertificate>& authorities, Limits limits) {
    // Any earlier request's socket is aborted and its buffers cleared first, so none of its bytes
    // or signals mix with the new one.
    Disconnect();

    // The fragment is never sent; an empty path is sent as "/".
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (address.hasQuery()) {
        target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';  // an IPv6 address
    }
    const int port = address.port(443);
    if (port != 443) {
        host += ':' + QByteArray::number(port);
    }
    mRequest = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers) {
        mRequest += name + ": " + value + "\r\n";
    }
    // One request per connection: the reply's end is the connection's at the latest.
    mRequest += "Connection: close\r\n\r\n";
    // Counts down in BytesWritten so SendingProgressed fires once, when the last byte has gone
    // out.
    mUnwritten = mRequest.size();
    mSizeLimit = limits.replyBytes;

    auto* socket = new QSslSocket(this);
    mSocket = socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to the default set, so the system's authorities stay trusted as well.
    if (!authorities.isEmpty()) {
        tls.addCaCertificates(authorities);
    }
    socket->setSslConfiguration(tls);
    // The socket holds no more than this before it is read; every read is counted.
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QSslSocket::encrypted, this, &CollectionRequest::Encrypted);
    connect(socket, &QIODevice::bytesWritten, this, &CollectionRequest::BytesWritten);
    connect(socket, &QIODevice::readyRead, this, &CollectionRequest::ReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &CollectionRequest::Closed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &CollectionRequest::SocketError);
    mTimer.start(limits.time);
    // The decoded host, without brackets, is what the socket connects to and checks the server's
    // certificate name against.
    socket->connectToHostEncrypted(address.host(), static_cast<quint16>(port));
}

void CollectionRequest::Disconnect() {
    Stop();
    // Unlike Stop, this also throws away the received bytes and the body.
    mBuffer.clear();
    mHeadEnd.Restart();
    mLineEnd.Restart();
    mBody.clear();
}

void CollectionRequest::Consume(qsizetype length) {
    // Removing bytes from the front shifts every index, so both searches start over.
    mBuffer.remove(0, length);
    mHeadEnd.Restart();
    mLineEnd.Restart();
}

void CollectionRequest::Encrypted() {
    if (mSocket) {
        // Writing waits for the handshake, so the request, and the token in its path, never goes
        // out unencrypted.
        mSocket->write(mRequest);
    }
}

void CollectionRequest::BytesWritten(qint64 bytes) {
    const bool wasUnwritten = mUnwritten > 0;
    mUnwritten -= bytes;
    if (wasUnwritten && mUnwritten <= 0) {
        Q_EMIT SendingProgressed();
    }
}

void CollectionRequest::ReadyRead() {
    // Kept locally because Fail, or a slot of ReceivingProgressed, can clear `mSocket` during this
    // call.
    QSslSocket* const socket = mSocket;
    if (socket == nullptr) {
        return;
    }
    const QByteArray data = socket->readAll();
    if (data.isEmpty()) {
        return;
    }
    mReceived += data.size();
    // Head and chunk framing count too, so the limit bounds everything the server sends, including
    // a body without a length.
    if (mReceived > mSizeLimit) {
        Fail(TooLarge());
        return;
    }
    mBuffer += data;
    Q_EMIT ReceivingProgressed();
    // Parsed only if no slot stopped or replaced the request in the meantime.
    if (mSocket == socket) {
        Parse();
    }
}

void CollectionRequest::Closed() {
    if (!mSocket) {
        return;
    }
    // ReadyRead may itself finish or fail the reply, which clears `mSocket`, hence the second
    // check.
    ReadyRead();  // what arrived before the end
    if (!mSocket) {
        return;
    }
    // Only a body with neither a length nor chunking may end with the connection; any other close
    // is a reply cut short.
    if (mStage == Stage::Body && mContentLength < 0) {
        Finish();  // a body without a length ends with the connection
        return;
    }
    Fail(mReceived == 0 ? QStringLiteral("The server closed the connection without answering.")
                        : QStringLiteral("The server closed the connection before its reply was complete."));
}

void CollectionRequest::SocketError() {
    if (!mSocket) {
        return;
    }
    // A remote close also arrives as this error; it is handled as a close so a length-less body
    // can still finish.
    if (mSocket->error() == QAbstractSocket::RemoteHostClosedError) {
        Closed();
        return;
    }
    Fail(mSocket->errorString());
}

bool CollectionRequest::Parse() {
    // Each case returns true when it needs more bytes and false when the reply is done or refused;
    // a `break` goes round again with the next stage on what the buffer still holds.
    for (;;) {
        switch (mStage) {
            case Stage::Head: {
                const qsizetype end = mHeadEnd.Find(mBuffer);
                // 4 is the size of the blank line that ends the head.
                if (PastLimit(end, mBuffer.size(), 4, kHeadBytes)) {
                    Fail(HeadTooLong());
                    return false;
                }
                if (end < 0) {
                    return true;  // more of the head to come
                }
                const QByteArray head = mBuffer.left(end);
                Consume(end + 4);
                if (!ParseHead(head)) {
                    return false;
                }
                // After an interim answer the stage is still Head, so the next head is looked for.
                break;
            }
            case Stage::Body: {
                if (mContentLength < 0) {
                    // Bounded only by the byte count in ReadyRead, since it grows until the
                    // connection closes.
                    mBody += mBuffer;
                    mBuffer.clear();
                    return true;
                }
                // Example: length 10, 6 bytes of body so far, 8 bytes buffered: 4 are taken and
                // the body is complete. A length of 0 completes at once.
                const qint64 take = std::min<qint64>(mContentLength - mBody.size(), mBuffer.size());
                mBody += mBuffer.left(take);
                Consume(take);
                if (mBody.size() == mContentLength) {
                    Finish();
                    return false;
                }
                return true;
            }
            case Stage::ChunkSize: {
                const qsizetype end = mLineEnd.Find(mBuffer);
                // A chunk's size line is no longer than a head may be.
                if (PastLimit(end, mBuffer.size(), 2, kHeadBytes)) {
                    Fail(Unreadable());
                    return false;
                }
                if (end < 0) {
                    return true;
                }
                QByteArray line = mBuffer.left(end);
                Consume(end + 2);
                if (const qsizetype extension = line.indexOf(';'); extension >= 0) {
                    line.truncate(extension);
                }
                bool ok = false;
                // The size is hexadecimal: "1a" is 26; an empty or non-hex line fails.
                const qint64 size = line.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    Fail(Unreadable());
                    return false;
                }
                if (size == 0) {
                    Finish();  // the last chunk; trailers say nothing the sheet needs
                    return false;
                }
                // Compared with the room left rather than adding, so a huge size cannot overflow
                // the sum.
                if (size > mSizeLimit - mBody.size()) {
                    Fail(TooLarge());
                    return false;
                }
                mChunkLeft = size;
                mStage = Stage::ChunkData;
                break;
            }
            case Stage::ChunkData: {
                const qint64 take = std::min<qint64>(mChunkLeft, mBuffer.size());
                mBody += mBuffer.left(take);
                Consume(take);
                mChunkLeft -= take;
                if (mChunkLeft > 0) {
                    return true;
                }
                mStage = Stage::ChunkEnd;
                break;
            }
            case Stage::ChunkEnd:
                // Both bytes must have arrived before the CR LF after a chunk can be checked.
                if (mBuffer.size() < 2) {
                    return true;
                }
                if (!mBuffer.startsWith("\r\n")) {
                    Fail(Unreadable());
                    return false;
                }
                Consume(2);
                mStage = Stage::ChunkSize;
                break;
        }
    }
}

bool CollectionRequest::ParseHead(const QByteArray& head) {
    // Lines are split on LF alone; the trimming below removes each CR.
    const QList<QByteArray> lines = head.split('\n');

    const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
    bool ok = false;
    const int status = statusLine.value(1).toInt(&ok);
    if (!statusLine.front().startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        Fail(Unreadable());
        return false;
    }
    // A 1xx answer other than 101 is skipped; its body-less head is simply followed by another.
    if (status >= 100 && status < 200 && status != 101) {
        return true;  // an interim answer; the final one follows it
    }

    qint64 contentLength = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A line without a colon, or starting with one, is ignored.
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            // Repeated Content-Length headers must agree, or the body's end would be ambiguous.
            if (!ok || length < 0 || (contentLength >= 0 && length != contentLength)) {
                Fail(Unreadable());
                return false;
            }
            contentLength = length;
        } else if (name == "transfer-encoding") {
            // Chunked only when it is the last coding listed; then any Content-Length is ignored.
            chunked = value.split(',').constLast().trimmed().toLower() == "chunked";
        }
    }

    mStatus = status;
    // These answers have no body, so the reply ends with an empty one.
    if (status == 101 || status == 204 || status == 304) {
        Finish();  // no body
        return false;
    }
    if (chunked) {
        mStage = Stage::ChunkSize;
        return true;
    }
    // A declared length over the limit is refused before any body arrives; -1, no length, passes.
    if (contentLength > mSizeLimit) {
        Fail(TooLarge());
        return false;
    }
    mContentLength = contentLength;
    mStage = Stage::Body;
    return true;
}

void CollectionRequest::Finish() {
    // Copied because Disconnect clears both before the signal goes out.
    const int status = mStatus;
    const QByteArray body = mBody;
    Disconnect();
    Q_EMIT ContentReceived(status, body);
}

void CollectionRequest::Fail(const QString& reason) {
    Disconnect();
    Q_EMIT Error(reason);
}

void CollectionRequest::Stop() {
    mTimer.stop();
    if (QSslSocket* socket = mSocket) {
        mSocket = nullptr;
        // Connections are dropped before the abort, so the abort's own signals call nothing here;
        // deleteLater because this may run inside one of the socket's signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    mUnwritten = 0;
    mReceived = 0;
    mStage = Stage::Head;
    mStatus = 0;
    mContentLength = -1;
    mChunkLeft = 0;
}
