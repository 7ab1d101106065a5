/*
 * Drives the certificate collection sheet from start to finish against a local HTTPS server and
 * fake platform services, and checks both what the sheet returns and which alert it raises.
 * CollectionTest shows a parent widget. Collect then presents the sheet over it while a
 * ModalAnswer supplies the user's answer. The fixture's members record alerts and opened URLs and
 * host the server the service points at. Parameterised suites cover reply bodies, raw HTTP
 * exchanges under size and time limits, token forms and control placement. Single tests cover TLS
 * trust, refused connections, cancel, retry, the site link and tab order. Each test must set the
 * server's answer before presenting, because Present blocks until the sheet closes.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTcpServer>
#include <chrono>

#include "CollectionFixture.h"
#include "model/Certificate.h"
#include "support/ChainIsolation.h"
#include "support/Items.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/certificates/CertificateCollectionWindow.h"
#include "windows/certificates/CollectionRequest.h"

using namespace testsupport;
using CertificatePtr = std::shared_ptr<Certificate>;

namespace {

// Shorthand for the shared test PKI. The case lambdas call it when a case runs, so the PEM text
// and common names come from one source.
const TestPki& Pki() {
    return TestPki::Get();
}

using testsupport::CommonNames;

class CollectionTest : public testing::Test {
  protected:
    // The parent is sized and exposed first because every sheet is presented over it. If exposure
    // times out, the ASSERT ends the test before any sheet appears.
    void SetUp() override {
        mParent.resize(600, 400);
        mParent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mParent));
    }

    // Runs the sheet over the parent with the user's answer.
    std::vector<CertificatePtr> Collect(const QString& token) {
        // The answer must exist before Present is called: Present runs the sheet's own event loop
        // and does not return until the sheet closes, so the answer acts from inside that loop.
        ModalAnswer answer(AnswerToken(token, *mServices));
        std::vector<CertificatePtr> collected = CertificateCollectionWindow::Present(&mParent);
        // Checks that the answer actually ran, so a sheet that closed on its own cannot pass as an
        // answered one.
        EXPECT_TRUE(answer.Answered());
        return collected;
    }

    // Members are destroyed in reverse order, so mParent goes first and the server and fake
    // services outlive any sheet shown over it.
    ChainIsolation mChains;
    // Fake services record each alert in messages and each opened link in urls; browserStarts
    // decides whether opening a link succeeds.
    ScopedFakeServices mServices;
    // The server records every request it receives and counts closed connections; its origin and
    // trust roots are what the sheet connects with.
    ScopedCollectionService mService;
    QWidget mParent;
};

// What the sheet makes of a reply: the certificates it returns, or the alert
// it shows (and then it returns nothing).
struct ReplyCase {
    const char* name;
    int status;
    // A function rather than bytes, so the PKI is read when the case runs.
    std::function<QByteArray()> body;
    // Expected common names, in the order the sheet returns them.
    QStringList collected;
    // Empty means no alert at all is expected.
    QString alert;
};

class CollectionReplyTest : public CollectionTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(CollectionReplyTest, ReturnsTheChainOrShowsWhyNot) {
    // The answer is set before Collect, since the request goes out while the sheet is modal.
    mService.server.Answer(GetParam().status, GetParam().body());
    const std::vector<CertificatePtr> collected = Collect(QStringLiteral("12/34/abc"));
    EXPECT_EQ(CommonNames(collected), GetParam().collected);
    // An empty alert becomes an empty list, so a successful case also proves that no message was
    // shown.
    const QStringList alerts = GetParam().alert.isEmpty() ? QStringList() : QStringList{GetParam().alert};
    EXPECT_EQ(mServices->messages, alerts);
    // Exactly one request per case: the sheet neither retries on a bad reply nor skips sending.
    EXPECT_EQ(mService.server.requests.size(), 1);
}

const QString kRoot = QStringLiteral("Dravon Test Root CA");
const QString kIntermediate = QStringLiteral("Dravon Test Intermediate CA");
// Alerts are this prefix followed by the parser's own message.
const QString kParsing = QStringLiteral("Could not download certificates due to parsing exception: ");
// Refusals are this prefix followed by the server's message, or by its body when the reply has no
// message member.
const QString kRefused = QStringLiteral("Could not download certificates. Server said ");

// Only status 200 with a well-formed body yields certificates. Any other status is a refusal, and
// a refusal alert quotes at most 300 characters followed by an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Replies, CollectionReplyTest,
    testing::Values(
        ReplyCase{
            "FullChain",
            200,
            [] {
                // ChainReply takes the end certificate, the intermediates in order, and the root.
                // The names come back in that order, root last: ec leaf, intermediate, rsa leaf,
                // root. A second leaf inside the intermediates is kept where it stands.
                return ChainReply(Pki().ecLeaf.certPem, {Pki().intermediate.certPem, Pki().rsaLeaf.certPem},
                                  Pki().root.certPem);
            },
            {QStringLiteral("ec.dravon.example"), kIntermediate, QStringLiteral("rsa.dravon.example"), kRoot},
            {}},
        ReplyCase{"NoIntermediates",
                  200,
                  [] { return ChainReply(Pki().ecLeaf.certPem, {}, Pki().root.certPem); },
                  {QStringLiteral("ec.dravon.example"), kRoot},
                  {}},
        ReplyCase{"EmptyRootLeftOut",
                  200,
                  [] { return ChainReply(Pki().ecLeaf.certPem, {Pki().intermediate.certPem}, QString()); },
                  {QStringLiteral("ec.dravon.example"), kIntermediate},
                  {}},
        ReplyCase{
            "NothingParsesClosesEmpty",
            200,
            [] { return ChainReply(QStringLiteral("junk"), {QString()}, QStringLiteral("-----BEGIN")); },
            {},
            {}},
        ReplyCase{"IntNullMeansNone",
                  200,
                  [] {
                      // A null "int" counts as no intermediates, unlike a missing "root" member in
                      // the next case. An empty root string, as in EmptyRootLeftOut, only drops
                      // the root.
                      return ChainReply(QJsonObject{{QStringLiteral("end"), Pki().ecLeaf.certPem},
                                                    {QStringLiteral("int"), QJsonValue::Null},
                                                    {QStringLiteral("root"), Pki().root.certPem}});
                  },
                  {QStringLiteral("ec.dravon.example"), kRoot},
                  {}},
        ReplyCase{"MissingRootFailsTheReply",
                  200,
                  [] {
                      // Here "root" is absent rather than empty, and the whole reply fails with
                      // the parser's message.
                      return ChainReply(QJsonObject{{QStringLiteral("end"), Pki().ecLeaf.certPem},
                                                    {QStringLiteral("int"), QJsonArray()}});
                  },
                  {},
                  kParsing + QStringLiteral("The member \"root\" is missing.")},
        ReplyCase{"MissingCertificate",
                  200,
                  [] { return QByteArray("{\"chain\":{}}"); },
                  {},
                  kParsing + QStringLiteral("The member \"certificate\" is missing.")},
        ReplyCase{"NotAnObject",
                  200,
                  [] { return QByteArray("[1,2]"); },
                  {},
                  kParsing + QStringLiteral("The reply is not a JSON object.")},
        ReplyCase{"UnparsableBody",
                  200,
                  [] { return QByteArray("<html>maintenance</html>"); },
                  {},
                  kParsing + QStringLiteral("illegal value")},
        ReplyCase{"RefusalWithMessage",
                  404,
                  [] { return QByteArray("{\"message\":\"<b>Token</b> unknown\",\"code\":7}"); },
                  {},
                  kRefused + QStringLiteral("<b>Token</b> unknown")},
        ReplyCase{"RefusalWithoutMessage",
                  500,
                  [] { return QByteArray("{\"error\":\"busy\"}"); },
                  {},
                  kRefused + QStringLiteral("{\"error\":\"busy\"}")},
        ReplyCase{"RefusalEmptyBody", 403, [] { return QByteArray(); }, {}, kRefused},
        ReplyCase{"OtherSuccessIsARefusal",
                  201,
                  [] { return ChainReply(Pki().ecLeaf.certPem, {}, Pki().root.certPem); },
                  {},
                  kRefused +
                      QString::fromUtf8(ChainReply(Pki().ecLeaf.certPem, {}, Pki().root.certPem)).left(300) +
                      QStringLiteral("…")},
        // What the server says is cut short in the alert, whatever its length.
        ReplyCase{"LongRefusalBodyIsCutShort",
                  500,
                  [] { return QByteArray(2000000, 'x'); },
                  {},
                  kRefused + QString(300, QLatin1Char('x')) + QStringLiteral("…")},
        ReplyCase{"LongRefusalMessageIsCutShort",
                  403,
                  [] {
                      // A 5000-character message is cut to 300 characters plus an ellipsis, the
                      // same bound that applies to a raw body such as the 2,000,000-byte one
                      // above.
                      return QJsonDocument(
                                 QJsonObject{{QStringLiteral("message"), QString(5000, QLatin1Char('y'))}})
                          .toJson(QJsonDocument::Compact);
                  },
                  {},
                  kRefused + QString(300, QLatin1Char('y')) + QStringLiteral("…")}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A server that answers in its own way, and what the sheet makes of it. The
// service's size limit is set small, so that a reply past it shows at once;
// the time limit is the case's own.
struct ExchangeCase {
    const char* name;
    // Sets up how the server answers, raw or otherwise, before the sheet connects.
    std::function<void(LocalHttpsServer&)> serve;
    // The service's time limit, counted from the start of the connection.
    std::chrono::milliseconds timeLimit;
    QStringList collected;
    QString alert;
};

class CollectionExchangeTest : public CollectionTest, public testing::WithParamInterface<ExchangeCase> {};

TEST_P(CollectionExchangeTest, ReadsTheReplyWithinItsLimitsAndSendsTheTokenOnce) {
    GetParam().serve(mService.server);
    // Points the service at this server, with the test root as its only trusted authority and a 64
    // * 1024 = 65,536-byte reply limit. The 80 KiB (81,920-byte) bodies below cross this limit,
    // while Chain() stays under it.
    CollectionService::Override(CollectionService{mService.server.Origin(),
                                                  {QSslCertificate(Pki().root.certPem.toUtf8(), QSsl::Pem)},
                                                  64 * 1024,
                                                  GetParam().timeLimit});
    EXPECT_EQ(CommonNames(Collect(QStringLiteral("12/34/abc"))), GetParam().collected);
    const QStringList alerts = GetParam().alert.isEmpty() ? QStringList() : QStringList{GetParam().alert};
    EXPECT_EQ(mServices->messages, alerts);
    // One OK, one request: the token never goes out again unasked.
    EXPECT_EQ(mService.server.requests.size(), 1);
}

// The smallest valid chain reply: the ec leaf and the root, matching kChain.
QByteArray Chain() {
    return ChainReply(Pki().ecLeaf.certPem, {}, Pki().root.certPem);
}

// `body` in chunks of `size` bytes, the first with an extension; no last chunk.
QByteArray Chunks(const QByteArray& body, qsizetype size) {
    // Sizes are written in hex. A 250-byte body with size 100 gives "64;note=first", "64" and "32"
    // lines, each before its piece. Callers append the terminating "0" chunk themselves, so a case
    // can add trailers or leave it out.
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        chunks +=
            QByteArray::number(piece.size(), 16) + (at == 0 ? ";note=first" : "") + "\r\n" + piece + "\r\n";
    }
    return chunks;
}

// A redirection elsewhere on the same server, with this body.
std::function<void(LocalHttpsServer&)> Redirect(int status, const QByteArray& body) {
    // Location points to another path on the same origin, so the test shows that even a same-host
    // redirect is refused rather than followed. The body is framed by Content-Length.
    return [status, body](LocalHttpsServer& server) {
        server.AnswerRaw("HTTP/1.1 " + QByteArray::number(status) + " Elsewhere\r\nLocation: " +
                             server.Origin().toEncoded() + "/dravon/collect/elsewhere\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body,
                         false);
    };
}

// Header lines of at least `size` bytes in all.
QByteArray HeaderLines(qsizetype size) {
    QByteArray lines;
    // Each line is 10 + 60 + 2 = 72 bytes. The loop stops at the first multiple of 72 that is at
    // least size, so the result can exceed size by up to 71 bytes.
    while (lines.size() < size) {
        lines += "X-Filler: " + QByteArray(60, 'f') + "\r\n";
    }
    return lines;
}

const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
const QByteArray kChunked = "Transfer-Encoding: chunked\r\n\r\n";
const QString kUnable = QStringLiteral("Unable to connect to server: ");
const QString kTooLarge =
    kUnable + QStringLiteral("The server's reply is too large to be a certificate chain.");
const QString kTooSlow = kUnable + QStringLiteral("The server took too long to answer.");
// Long enough that cases testing something other than time never reach it.
constexpr std::chrono::milliseconds kMinute = std::chrono::minutes(1);
// Short to wait for, yet long enough for the connection and the request to
// reach the server first, in the sanitizer build too and beside other tests:
// the limit runs from the connection's start.
constexpr std::chrono::milliseconds kShort = std::chrono::seconds(2);
// The names that Chain() yields, in order.
const QStringList kChain{QStringLiteral("ec.dravon.example"), QStringLiteral("Dravon Test Root CA")};
const QString kRedirected = QStringLiteral(
    "The server redirected the request; certificates are collected only from 127.0.0.1 itself.");

// Every case sends the token exactly once and ends either with kChain and no alert, or with
// nothing and one alert. The size and head limits must trip while data is still arriving, because
// several of these servers stall afterwards.
INSTANTIATE_TEST_SUITE_P(
    Servers, CollectionExchangeTest,
    testing::Values(
        ExchangeCase{"ChunkedChain",
                     [](LocalHttpsServer& server) {
                         // The first chunk carries an extension and the final zero chunk a
                         // trailer; the sheet must skip both and join the pieces back into the
                         // chain.
                         server.AnswerRaw(kOk + kChunked + Chunks(Chain(), 100) + "0\r\nX-Note: end\r\n\r\n",
                                          true);
                     },
                     kMinute,
                     kChain,
                     {}},
        ExchangeCase{"ChainEndingWithTheConnection",
                     [](LocalHttpsServer& server) { server.AnswerRaw(kOk + "\r\n" + Chain(), false); },
                     kMinute,
                     kChain,
                     {}},
        ExchangeCase{"InterimAnswerFirst",
                     [](LocalHttpsServer& server) {
                         // The interim 100 answer must be skipped; only the 200 that follows
                         // counts.
                         server.AnswerRaw("HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: " +
                                              QByteArray::number(Chain().size()) + "\r\n\r\n" + Chain(),
                                          true);
                     },
                     kMinute,
                     kChain,
                     {}},
        // A redirection is told as such and followed nowhere.
        ExchangeCase{"MovedPermanently", Redirect(301, {}), kMinute, {}, kRedirected},
        ExchangeCase{
            "Found", Redirect(302, "<html><a href=\"/elsewhere\">here</a></html>"), kMinute, {}, kRedirected},
        ExchangeCase{
            "TemporaryRedirect", Redirect(307, "{\"message\":\"try there\"}"), kMinute, {}, kRedirected},
        // The head has a bound of its own, far below the reply's.
        ExchangeCase{"LongHeadWithinItsBound",
                     [](LocalHttpsServer& server) {
                         // The filler is 1024 bytes below kHeadBytes. Even with its overshoot of
                         // at most 71 bytes plus the status and Content-Length lines, the head
                         // stays within its bound.
                         server.AnswerRaw(kOk + HeaderLines(CollectionRequest::kHeadBytes - 1024) +
                                              "Content-Length: " + QByteArray::number(Chain().size()) +
                                              "\r\n\r\n" + Chain(),
                                          true);
                     },
                     kMinute,
                     kChain,
                     {}},
        ExchangeCase{"HeadThatNeverEnds",
                     [](LocalHttpsServer& server) {
                         // The head runs 16 KiB past its bound and has no blank line, so it is
                         // refused for its length, not for being unfinished.
                         server.AnswerRaw(kOk + HeaderLines(CollectionRequest::kHeadBytes + 16 * 1024), true);
                     },
                     kMinute,
                     {},
                     kUnable + QStringLiteral("The head of the server's reply is too long to be an answer "
                                              "of the service.")},
        ExchangeCase{"ChunkSizeLineThatNeverEnds",
                     [](LocalHttpsServer& server) {
                         // A chunk-size line with no line end that is longer than the head bound
                         // is reported as unreadable HTTP, not as a reply that is too large.
                         server.AnswerRaw(kOk + kChunked + "1;" +
                                              QByteArray(CollectionRequest::kHeadBytes + 16 * 1024, 'e'),
                                          true);
                     },
                     kMinute,
                     {},
                     kUnable + QStringLiteral("The server's reply is not a readable HTTP answer.")},
        ExchangeCase{"ClosedWithoutAnswer",
                     [](LocalHttpsServer& server) { server.AnswerRaw({}, false); },
                     kMinute,
                     {},
                     kUnable + QStringLiteral("The server closed the connection without answering.")},
        ExchangeCase{
            "ClosedHalfWay",
            [](LocalHttpsServer& server) {
                // Only 14 of the 1000 announced bytes arrive before the close, which counts as an
                // incomplete reply.
                server.AnswerRaw(kOk + "Content-Length: 1000\r\n\r\n{\"certificate\"", false);
            },
            kMinute,
            {},
            kUnable + QStringLiteral("The server closed the connection before its reply was complete.")},
        ExchangeCase{"NoHttpAnswer",
                     [](LocalHttpsServer& server) { server.AnswerRaw("SSH-2.0-server\r\n\r\n", true); },
                     kMinute,
                     {},
                     kUnable + QStringLiteral("The server's reply is not a readable HTTP answer.")},
        // Past the size limit the reply is refused as it arrives: these servers
        // then stall, and the sheet does not wait for them.
        ExchangeCase{"AnnouncedLengthPastTheLimit",
                     [](LocalHttpsServer& server) {
                         // 2147483648 is 2^31, just past the 32-bit signed range and far past
                         // 65,536 bytes. The sheet refuses on the announced length without waiting
                         // for the body.
                         server.AnswerRaw(kOk + "Content-Length: 2147483648\r\n\r\n" + QByteArray(1024, 'a'),
                                          true);
                     },
                     kMinute,
                     {},
                     kTooLarge},
        ExchangeCase{"ChunkedBodyPastTheLimit",
                     [](LocalHttpsServer& server) {
                         // Five 16 KiB chunks with no final chunk. The refusal has to come from
                         // the running total crossing 65,536 bytes.
                         server.AnswerRaw(kOk + kChunked + Chunks(QByteArray(80 * 1024, 'a'), 16 * 1024),
                                          true);
                     },
                     kMinute,
                     {},
                     kTooLarge},
        ExchangeCase{"UndelimitedBodyPastTheLimit",
                     [](LocalHttpsServer& server) {
                         // Without Content-Length or chunking the body runs until the connection
                         // closes, so only the byte count can stop it.
                         server.AnswerRaw(kOk + "\r\n" + QByteArray(80 * 1024, 'a'), true);
                     },
                     kMinute,
                     {},
                     kTooLarge},
        ExchangeCase{"LongRefusalPastTheLimit",
                     [](LocalHttpsServer& server) { server.Answer(500, QByteArray(80 * 1024, 'e')); },
                     kMinute,
                     {},
                     kTooLarge},
        // The time limit counts the whole exchange, not only the silences.
        ExchangeCase{
            "TrickleOutlastsTheTimeLimit",
            [](LocalHttpsServer& server) { server.Trickle(kOk + "Content-Length: 10000\r\n\r\n", 10); },
            kShort,
            {},
            kTooSlow},
        ExchangeCase{"SilenceOutlastsTheTimeLimit",
                     [](LocalHttpsServer& server) { server.Hold(); },
                     kShort,
                     {},
                     kTooSlow}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// The token as the user pastes it, and the path it is requested at.
struct TokenCase {
    const char* name;
    QString pasted;
    // When empty, the token is refused locally and nothing is sent.
    QByteArray path;  // empty: refused, nothing sent
};

class CollectionTokenTest : public CollectionTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(CollectionTokenTest, SendsTheTokenUnescapedWithTheHeaders) {
    // The application version becomes the version part of the user-agent header checked below.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));
    // A refusal ends the sheet after the request has been recorded, so its line and headers can be
    // inspected.
    mService.server.Answer(404, "{\"message\":\"no\"}");
    Collect(GetParam().pasted);
    // An invalid token gives exactly one alert and no connection at all.
    if (GetParam().path.isEmpty()) {
        EXPECT_EQ(mServices->messages,
                  QStringList{QStringLiteral("This does not appear to be a valid token.")});
        EXPECT_TRUE(mService.server.requests.isEmpty());
        return;
    }
    ASSERT_EQ(mService.server.requests.size(), 1);
    const LocalHttpsServer::Request& request = mService.server.requests.front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, GetParam().path);
    EXPECT_EQ(request.headers.value("origin"), "Dravon");
    // The user-agent is compared as it stands, with the version set above.
    EXPECT_EQ(request.headers.value("user-agent"), "reroravedavir/1.0.2");
    // A GET carries no body: Content-Length is either absent or zero.
    EXPECT_FALSE(request.headers.contains("content-length") &&
                 request.headers.value("content-length") != "0");
}

// Whitespace around the token is trimmed and a base64 form is decoded. Two leading number parts
// are required. The third part may hold letters, digits, '_', '+' and '/', but a dash, a dot or an
// empty third part is refused. The token goes into the path unescaped.
INSTANTIATE_TEST_SUITE_P(
    Tokens, CollectionTokenTest,
    testing::Values(
        TokenCase{"Plain", QStringLiteral("12/345/aB_+/x9"), "/dravon/collect/12/345/aB_+/x9"},
        TokenCase{"TrimmedOfWhiteSpace", QStringLiteral("  \n12/345/abc\t\n"), "/dravon/collect/12/345/abc"},
        TokenCase{"Base64IsDecoded", QString::fromLatin1(QByteArray("77/1/key+with/slash_").toBase64()),
                  "/dravon/collect/77/1/key+with/slash_"},
        TokenCase{"DashInThirdPart", QStringLiteral("12/34/ab-c"), {}},
        TokenCase{"DotInThirdPart", QStringLiteral("12/34/a.b"), {}},
        TokenCase{"OneNumberOnly", QStringLiteral("12/abc"), {}},
        TokenCase{"EmptyThirdPart", QStringLiteral("12/34/"), {}}),
    [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// The handshake fails before any request is written, so the server records nothing. Only the
// alert's prefix is pinned, because the rest is the TLS layer's text.
TEST_F(CollectionTest, ServerNotTrustedIsRefusedAndNothingIsSent) {
    // The same server, but with a certificate no authority the client trusts issued.
    static const TestIdentity stranger =
        Issue({.commonName = QStringLiteral("127.0.0.1"), .ipAddresses = {QStringLiteral("127.0.0.1")}});
    // A second server just for this test, presenting the stranger identity instead of the
    // fixture's.
    LocalHttpsServer untrusted(stranger);
    untrusted.Answer(200, ChainReply(Pki().ecLeaf.certPem, {}, Pki().root.certPem));
    // Only the origin and the trusted roots are given; the remaining limits are the service's
    // defaults.
    CollectionService::Override(
        CollectionService{untrusted.Origin(), {QSslCertificate(Pki().root.certPem.toUtf8(), QSsl::Pem)}});

    EXPECT_TRUE(Collect(QStringLiteral("12/34/abc")).empty());
    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages.front().startsWith(QStringLiteral("Unable to connect to server: ")))
        << mServices->messages.front().toStdString();
    EXPECT_TRUE(untrusted.requests.isEmpty());
}

TEST_F(CollectionTest, ConnectionRefusedIsReported) {
    // Listening on port 0 takes a free port, and closing it right away leaves a port nothing
    // answers on.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // No trust roots are needed, since the connection is refused before any handshake.
    CollectionService::Override(
        CollectionService{QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)), {}});

    EXPECT_TRUE(Collect(QStringLiteral("12/34/abc")).empty());
    // The whole alert is pinned here: the prefix followed by the socket's error text.
    EXPECT_EQ(mServices->messages,
              QStringList{QStringLiteral("Unable to connect to server: Connection refused")});
}

// The held server never answers, so the sheet stays in its waiting state until Cancel is clicked.
// The 30-second waits only cap a stuck run.
TEST_F(CollectionTest, ProgressShowsWhileTheRequestRunsAndCancelStopsItQuietly) {
    mService.server.Hold();
    QString statusWhileWaiting;
    bool spinnerShown = false;
    ModalAnswer answer([&](QWidget* sheet) {
        sheet->findChild<QPlainTextEdit*>(QStringLiteral("TokenArea"))
            ->setPlainText(QStringLiteral("1/2/held"));
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
        // Status and spinner are read only once the request has reached the server, so they
        // reflect the waiting state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !mService.server.requests.isEmpty(); }, 30000));
        statusWhileWaiting = sheet->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text();
        spinnerShown = sheet->findChild<QProgressBar*>(QStringLiteral("StatusSpinner"))->isVisible();
        sheet->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    // Cancel closes the sheet with nothing collected.
    EXPECT_TRUE(CertificateCollectionWindow::Present(&mParent).empty());
    // The stopped request reaches the server's end; no alert follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return mService.server.closedConnections > 0; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(statusWhileWaiting, QStringLiteral("Waiting for response…"));
    EXPECT_TRUE(spinnerShown);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// The first request is refused and the sheet stays up. The server's answer is switched to a
// leaf-only chain before the second click, so the second result shows the retry really reached the
// server.
TEST_F(CollectionTest, StatusHidesAfterAFailureAndASecondRequestSendsTheHeadersAgain) {
    mService.server.Answer(500, "{\"message\":\"later\"}");
    ModalAnswer answer([&](QWidget* sheet) {
        auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"));
        sheet->findChild<QPlainTextEdit*>(QStringLiteral("TokenArea"))
            ->setPlainText(QStringLiteral("1/2/again"));
        ok->click();
        // The wait ends once the refusal alert has been recorded; after that, status and spinner
        // must be hidden again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return mServices->messages.size() == 1; }, 30000));
        EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("StatusLabel"))->isHidden());
        EXPECT_TRUE(sheet->findChild<QProgressBar*>(QStringLiteral("StatusSpinner"))->isHidden());
        mService.server.Answer(200, ChainReply(Pki().ecLeaf.certPem, {}, QString()));
        ok->click();
    });
    EXPECT_EQ(CommonNames(CertificateCollectionWindow::Present(&mParent)),
              QStringList{QStringLiteral("ec.dravon.example")});
    ASSERT_EQ(mService.server.requests.size(), 2);
    // The second request carries the same headers as the first.
    EXPECT_EQ(mService.server.requests[1].headers.value("origin"), "Dravon");
}

// OK stays disabled while the token area is empty or holds only spaces; one visible character
// enables it. Clicking the site label opens a link through the services, and Escape then closes
// the sheet without sending anything.
TEST_F(CollectionTest, OkFollowsTheTokenAndTheLinkOpensTheVendorSite) {
    ModalAnswer answer([&](QWidget* sheet) {
        auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"));
        auto* area = sheet->findChild<QPlainTextEdit*>(QStringLiteral("TokenArea"));
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClicks(area, QStringLiteral("  "));
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClicks(area, QStringLiteral("1"));
        EXPECT_TRUE(ok->isEnabled());
        QTest::mouseClick(sheet->findChild<QLabel*>(QStringLiteral("MessageLabel2")), Qt::LeftButton);
        QTest::keyClick(sheet, Qt::Key_Escape);
    });
    EXPECT_TRUE(CertificateCollectionWindow::Present(&mParent).empty());
    ASSERT_EQ(mServices->urls.size(), 1);
    EXPECT_TRUE(mServices->urls.front().host().endsWith(QLatin1String(".example")));
    EXPECT_TRUE(mService.server.requests.isEmpty());
}

// When the browser does not start, one alert quotes the link that was attempted, and the sheet
// remains open until Escape.
TEST_F(CollectionTest, TheLinkWithoutABrowserSaysWhereTheSiteIs) {
    mServices->browserStarts = false;
    ModalAnswer answer([&](QWidget* sheet) {
        QTest::mouseClick(sheet->findChild<QLabel*>(QStringLiteral("MessageLabel2")), Qt::LeftButton);
        // The sheet stays up, as it was.
        EXPECT_TRUE(sheet->isVisible());
        QTest::keyClick(sheet, Qt::Key_Escape);
    });
    EXPECT_TRUE(CertificateCollectionWindow::Present(&mParent).empty());
    ASSERT_EQ(mServices->urls.size(), 1);
    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages.front().contains(mServices->urls.front().toString()))
        << mServices->messages.front().toStdString();
}

// Where the sheet's controls stand, as drawn for a sheet 472 wide: controls
// fixed to the right move, and those fixed to both sides widen, with the extra
// width the prompt and the vendor's site need in the font in use.
struct PlaceCase {
    const char* name;
    // Coordinates as drawn for a 472-wide sheet.
    QRect drawn;  // a width or height of 0: Qt's own
    bool right;   // fixed to the right edge
    bool widens;  // fixed to both sides
};

using testsupport::PrintTo;

class CollectionLayoutTest : public CollectionTest, public testing::WithParamInterface<PlaceCase> {};

// The sheet has a fixed size, 196 high and at least 472 wide. The width beyond 472 is added to the
// x of right-fixed controls and to the width of controls fixed to both sides. For example, a
// 500-wide sheet gives extra 28: CancelButton expected at x 308, TokenArea 460 wide.
TEST_P(CollectionLayoutTest, StandsWhereDrawn) {
    const PlaceCase& place = GetParam();
    CertificateCollectionWindow sheet(&mParent);
    sheet.show();
    ASSERT_EQ(sheet.height(), 196);
    ASSERT_GE(sheet.width(), 472);
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize());
    const int extra = sheet.width() - 472;
    const QWidget* control = sheet.findChild<QWidget*>(QLatin1String(place.name));
    ASSERT_NE(control, nullptr);
    const QRect at = control->geometry();
    const QRect expected(
        place.drawn.x() + (place.right ? extra : 0), place.drawn.y(),
        place.drawn.width() > 0 ? place.drawn.width() + (place.widens ? extra : 0) : at.width(),
        place.drawn.height() > 0 ? place.drawn.height() : at.height());
    EXPECT_EQ(QList<int>({at.x(), at.y(), at.width(), at.height()}),
              QList<int>({expected.x(), expected.y(), expected.width(), expected.height()}));
    // The site's name follows the prompt on its line.
    const QRect prompt = sheet.findChild<QLabel*>(QStringLiteral("MessageLabel"))->geometry();
    const QRect site = sheet.findChild<QLabel*>(QStringLiteral("MessageLabel2"))->geometry();
    // QRect::right() is inclusive, so right() + 1 is the first pixel after the prompt. The site
    // label begins exactly there and keeps a 20-pixel margin from the sheet's right edge.
    EXPECT_EQ(site.left(), prompt.right() + 1);
    EXPECT_LE(site.right(), sheet.width() - 20);
}

// Only TokenArea widens; the buttons move right with the extra width, and the prompt keeps its
// drawn place.
INSTANTIATE_TEST_SUITE_P(Controls, CollectionLayoutTest,
                         testing::Values(PlaceCase{"MessageLabel", {20, 20, 0, 20}, false, false},
                                         PlaceCase{"TokenArea", {20, 52, 432, 92}, false, true},
                                         PlaceCase{"CancelButton", {280, 158, 80, 0}, true, false},
                                         PlaceCase{"ActionButton", {372, 158, 80, 0}, true, false}),
                         [](const testing::TestParamInfo<PlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// With a token, so that OK takes part: the token, then OK, then Cancel.
TEST_F(CollectionTest, TabWalksTheTokenThenOkThenCancel) {
    // The sheet is built directly, not through Present, so the test can drive focus itself.
    CertificateCollectionWindow sheet(&mParent);
    sheet.show();
    // The sheet must be the active window for Tab key events to move focus.
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* token = sheet.findChild<QPlainTextEdit*>(QStringLiteral("TokenArea"));
    // With text present, OK is enabled and so takes part in the tab chain.
    token->setPlainText(QStringLiteral("1/2/abc"));
    token->setFocus();

    QStringList walked{QApplication::focusWidget()->objectName()};
    // Three Tab presses visit OK and Cancel, then wrap back to the token area.
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(walked, QStringList({"TokenArea", "ActionButton", "CancelButton", "TokenArea"}));
}

// A null parent returns an empty result without showing a sheet.
TEST_F(CollectionTest, NoParentShowsNothing) {
    EXPECT_TRUE(CertificateCollectionWindow::Present(nullptr).empty());
}

}  // namespace
