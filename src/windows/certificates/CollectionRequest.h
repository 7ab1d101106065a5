#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <utility>

class QSslSocket;

// Finds a delimiter in a buffer that only grows at its end, looking at each
// byte once: a search goes on where the last one ended (less the delimiter's
// length, for one that arrived in two parts), so a server that never sends it
// costs time in proportion to what it sent, not to its square.
class DelimiterSearch {
  public:
    explicit DelimiterSearch(QByteArray delimiter) : mDelimiter(std::move(delimiter)) {}

    // The delimiter's first index in `buffer`, or -1 while it has not arrived.
    qsizetype Find(const QByteArray& buffer);
    // The buffer lost bytes at its front: search it from its start again.
    void Restart() { mFrom = 0; }

  private:
    QByteArray mDelimiter;
    qsizetype mFrom = 0;  // no match starts before this
};

// One HTTPS GET of the collection service, sent once. Qt's HTTP client sends a
// GET again, unasked, when the server closes the connection before answering,
// and the collection token travels in the path; so this speaks the little
// HTTP/1.1 the service needs itself, over a QSslSocket with Qt's default
// validation of the server's certificate, and never sends a request twice.
//
// The reply is outside input: it is read as it arrives, refused as soon as it
// grows past a size limit or its head past a far smaller one, and the whole
// exchange has a time limit. Nothing is followed: a redirection is an answer
// like any other.
//
// Every request ends in exactly one ContentReceived or Error, unless it is
// stopped first.
class CollectionRequest : public QObject {
    Q_OBJECT
  public:
    struct Limits {
        qint64 replyBytes;
        std::chrono::milliseconds time;
    };
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // The most a reply's head (its status line and header lines) may hold; a
    // server's head is rarely more than a kilobyte.
    static constexpr qsizetype kHeadBytes = 32 * 1024;

    explicit CollectionRequest(QObject* parent = nullptr);
    ~CollectionRequest() override;

    // Sends a GET for `address` (https) with `headers`, trusting `authorities`
    // besides the system's for the server's certificate. A request under way is
    // stopped first.
    void Send(const QUrl& address, const Headers& headers, const QList<QSslCertificate>& authorities,
              Limits limits);
    // Stops the request under way, if any; nothing more is reported of it.
    void Disconnect();

  Q_SIGNALS:
    // The request has been sent in full.
    void SendingProgressed();
    // Bytes of the reply have arrived.
    void ReceivingProgressed();
    // The server's answer: its HTTP status and its whole body.
    void ContentReceived(int status, const QByteArray& body);
    // No answer: why, in words for the user.
    void Error(const QString& reason);

  private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkEnd };

    void Encrypted();
    void BytesWritten(qint64 bytes);
    void ReadyRead();
    void Closed();
    void SocketError();
    // Reads what the buffer holds; false when the reply was refused or is done.
    bool Parse();
    // The first `length` bytes of the buffer are read.
    void Consume(qsizetype length);
    // Reads a reply's head; false when the reply was refused or is done.
    bool ParseHead(const QByteArray& head);
    void Finish();
    void Fail(const QString& reason);
    // Stops the socket and the timer; what was received is kept.
    void Stop();

    QPointer<QSslSocket> mSocket;
    QTimer mTimer;
    QByteArray mRequest;
    qint64 mUnwritten = 0;
    qint64 mSizeLimit = 0;
    qint64 mReceived = 0;
    QByteArray mBuffer;  // received, not yet read
    DelimiterSearch mHeadEnd{"\r\n\r\n"};
    DelimiterSearch mLineEnd{"\r\n"};
    Stage mStage = Stage::Head;
    int mStatus = 0;
    qint64 mContentLength = -1;  // -1: the body ends when the connection does
    qint64 mChunkLeft = 0;
    QByteArray mBody;
};
