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

// One HTTPS GET of the collection service, sent once. Qt's HTTP client sends a
// GET again, unasked, when the server closes the connection before answering,
// and the collection token travels in the path; so this speaks the little
// HTTP/1.1 the service needs itself, over a QSslSocket with Qt's default
// validation of the server's certificate, and never sends a request twice.
//
// The reply is outside input: it is read as it arrives, refused as soon as it
// grows past a size limit, and the whole exchange has a time limit.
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
    Stage mStage = Stage::Head;
    int mStatus = 0;
    qint64 mContentLength = -1;  // -1: the body ends when the connection does
    qint64 mChunkLeft = 0;
    QByteArray mBody;
};
