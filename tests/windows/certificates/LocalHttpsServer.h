#pragma once

// A small HTTPS server on 127.0.0.1 for the collection tests: it records each
// request and answers it with the reply the test set, or as a misbehaving
// server would: holding it unanswered, closing without an answer, sending its
// own bytes, or trickling a body byte by byte. The port is chosen by the
// system, so test programs can run side by side.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "support/TestPki.h"

namespace testsupport {

class LocalHttpsServer : public QObject {
  public:
    struct Request {
        QByteArray method;
        QByteArray target;                      // the path as sent, not decoded
        QHash<QByteArray, QByteArray> headers;  // names in lower case
    };

    // Serves with `identity`'s certificate (it needs an IP address entry for
    // 127.0.0.1), sending `chain` after it.
    LocalHttpsServer(const TestIdentity& identity, const QList<const TestIdentity*>& chain = {}) {
        QSslConfiguration tls = QSslConfiguration();
        QList<QSslCertificate> certificates{QSslCertificate(identity.certPem.toUtf8(), QSsl::Pem)};
        for (const TestIdentity* member : chain) {
            certificates.append(QSslCertificate(member->certPem.toUtf8(), QSsl::Pem));
        }
        tls.setLocalCertificateChain(certificates);
        tls.setPrivateKey(QSslKey(identity.keyPem.toUtf8(), QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        mServer.setSslConfiguration(tls);
        QObject::connect(&mServer, &QTcpServer::pendingConnectionAvailable, this, [this] { Accept(); });
        mServer.listen(QHostAddress::LocalHost, 0);
        Answer(200, QByteArray());
    }

    bool IsListening() const { return mServer.isListening(); }
    QUrl Origin() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(mServer.serverPort())); }

    // The answer to every request from now on, with its length, on a
    // connection closed after it.
    void Answer(int status, const QByteArray& body) {
        AnswerRaw("HTTP/1.1 " + QByteArray::number(status) +
                      " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                  false);
    }
    // No answer, the connection left open.
    void Hold() { AnswerRaw({}, true); }
    // Sends `raw` as it stands (nothing: no answer), then closes the connection,
    // or keeps it open without a further byte when `hold`.
    void AnswerRaw(const QByteArray& raw, bool hold) {
        mRespond = [raw, hold](QTcpSocket* socket) {
            socket->write(raw);
            if (!hold) {
                socket->disconnectFromHost();
            }
        };
    }
    // Sends `head`, then one byte of body every `intervalMs` for as long as the
    // client stays.
    void Trickle(const QByteArray& head, int intervalMs) {
        mRespond = [head, intervalMs](QTcpSocket* socket) {
            socket->write(head);
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            timer->start(intervalMs);
        };
    }

    QList<Request> requests;
    // Connections that ended, the client's end of them included.
    int closedConnections = 0;

  private:
    void Accept() {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { Read(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                ++closedConnections;
                socket->deleteLater();
            });
        }
    }

    void Read(QTcpSocket* socket) {
        QByteArray& received = mReceived[socket];
        received += socket->readAll();
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = received.left(headerEnd).split('\n');
        mReceived.remove(socket);
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        requests.append(request);
        mRespond(socket);
    }

    QSslServer mServer;
    QHash<QTcpSocket*, QByteArray> mReceived;
    std::function<void(QTcpSocket*)> mRespond;
};

}  // namespace testsupport
