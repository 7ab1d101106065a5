#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>
#include <functional>
#include <memory>

#include "LocalHttpsServer.h"
#include "support/FakeServices.h"
#include "support/TestPki.h"
#include "windows/certificates/CollectionService.h"

namespace testsupport {

// The local server's certificate: issued for 127.0.0.1 by the test intermediate.
inline const TestIdentity& LocalServerIdentity() {
    static const TestIdentity identity = Issue({.commonName = QStringLiteral("127.0.0.1"),
                                                .issuer = &TestPki::Get().intermediate,
                                                .ipAddresses = {QStringLiteral("127.0.0.1")}});
    return identity;
}

// A reply body with these members of "certificate".
inline QByteArray ChainReply(const QJsonObject& members) {
    return QJsonDocument(QJsonObject{{QStringLiteral("certificate"), members}})
        .toJson(QJsonDocument::Compact);
}
inline QByteArray ChainReply(const QString& end, const QStringList& intermediates, const QString& root) {
    return ChainReply(QJsonObject{{QStringLiteral("end"), end},
                                  {QStringLiteral("int"), QJsonArray::fromStringList(intermediates)},
                                  {QStringLiteral("root"), root}});
}

// A local collection service that the process trusts through the test root
// only, in place of the vendor's while the object lives.
class ScopedCollectionService {
  public:
    ScopedCollectionService() : server(LocalServerIdentity(), {&TestPki::Get().intermediate}) {
        EXPECT_TRUE(server.IsListening());
        CollectionService::Override(CollectionService{
            server.Origin(), {QSslCertificate(TestPki::Get().root.certPem.toUtf8(), QSsl::Pem)}});
    }
    ~ScopedCollectionService() { CollectionService::Override(std::nullopt); }
    ScopedCollectionService(const ScopedCollectionService&) = delete;
    ScopedCollectionService& operator=(const ScopedCollectionService&) = delete;

    LocalHttpsServer server;
};

// Answers the collection sheet as a user would: pastes `token` and presses OK;
// when an alert follows instead of the sheet closing, presses Cancel after it.
// `alerts` counts the alerts shown before.
inline std::function<void(QWidget*)> AnswerToken(const QString& token, const FakeServices& services) {
    return [token, &services](QWidget* sheet) {
        const qsizetype alerts = services.messages.size();
        sheet->findChild<QPlainTextEdit*>(QStringLiteral("TokenArea"))->setPlainText(token);
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
        const QPointer<QWidget> open(sheet);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return open.isNull() || !open->isVisible() || services.messages.size() > alerts; }, 30000));
        if (!open.isNull() && open->isVisible()) {
            open->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
        }
    };
}

}  // namespace testsupport
