/*
 * A sheet lets the user paste a token and downloads the certificate chain issued for it. OK
 * normalizes the pasted text with TokenOf, builds the service address from
 * CollectionService::Current and hands the request to the CollectionRequest child; its progress
 * signals update the status label, and its reply and error signals reach the handlers through
 * Guard. Refusals, redirects, connection errors and unreadable replies show a message and leave
 * the sheet open for another try; only a reply that ReadReply accepts stores the chain and answers
 * the sheet. Present runs the sheet and returns that chain unless Cancel ended it.
 */
#include "windows/certificates/CertificateCollectionWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

#include "controls/Labels.h"
#include "model/Certificate.h"
#include "platform/core/Exceptions.h"
#include "ui/Guard.h"
#include "ui/Services.h"
#include "ui/VendorSite.h"
#include "windows/certificates/CollectionRequest.h"
#include "windows/certificates/CollectionService.h"

namespace {

// How much of a server's own text an alert shows.
constexpr qsizetype kServerTextLimit = 300;

// The sheet is 472 by 196 points as drawn; the prompt label is 20 tall and the token area 92.
constexpr int kWidth = 472;
constexpr int kHeight = 196;
constexpr int kPromptHeight = 20;
constexpr int kTokenHeight = 92;
constexpr int kButtonTop = 158;

// As drawn, but with buttons as tall as the style makes them, their top 158
// points down whatever that height is.
SheetLayout CollectionLayout() {
    // An empty button size lets the style choose the buttons' height while their top stays at 158.
    SheetLayout layout = SheetLayout::Drawn();
    layout.buttonSize = {};
    layout.buttonsTop = kButtonTop;
    return layout;
}

// A JSON value as the text a certificate is read from.
QString TextOf(const QJsonValue& value) {
    // Goes through QVariant, so a string comes back as it is and a JSON null as "".
    return value.toVariant().toString();
}

// Only an absent member throws; one present with a null value is returned and judged by the
// caller.
QJsonValue Member(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) {
        throw RuntimeException(QStringLiteral("The member \"%1\" is missing.").arg(QLatin1String(name)));
    }
    return value;
}

bool IsValidUtf8(const QByteArray& bytes) {
    // Stateless, so the whole array is judged as one complete input; empty bytes raise no error
    // and count as valid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

}  // namespace

CertificateCollectionWindow::CertificateCollectionWindow(QWidget* parent)
    : Sheet(parent, QStringLiteral("Collect Certificates"),
            QStringLiteral("Enter Your Token to Download Certificates From"), CollectionLayout()) {
    // The vendor's site ends the prompt's sentence, on its line.
    MessageLabel2 =
        PlainLabel(QLatin1Char(' ') + VendorWebPage().host(), QStringLiteral("MessageLabel2"), this);
    QFont underlined = MessageLabel2->font();
    underlined.setUnderline(true);
    MessageLabel2->setFont(underlined);
    // The pointing cursor and the event filter make the host label act as a link: a press on it
    // opens the vendor page.
    MessageLabel2->setCursor(Qt::PointingHandCursor);
    MessageLabel2->installEventFilter(this);
    MessageLabel2->setFixedHeight(kPromptHeight);
    AddBesideMessage(MessageLabel2);

    TokenArea = new QPlainTextEdit(this);
    TokenArea->setObjectName(QStringLiteral("TokenArea"));
    TokenArea->setTabChangesFocus(true);
    TokenArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TokenArea->setFixedHeight(kTokenHeight);
    Content()->addWidget(TokenArea);

    StatusSpinner = new QProgressBar(this);
    StatusSpinner->setObjectName(QStringLiteral("StatusSpinner"));
    StatusSpinner->setRange(0, 0);  // busy, no amount
    StatusSpinner->setTextVisible(false);
    StatusSpinner->setFixedSize(48, 12);
    StatusSpinner->hide();
    ButtonRow()->addWidget(StatusSpinner);

    StatusLabel = PlainLabel(QStringLiteral("Idle"), QStringLiteral("StatusLabel"), this);
    UseSmallFont(StatusLabel);
    StatusLabel->hide();
    ButtonRow()->addWidget(StatusLabel, 1);

    Downloader = new CollectionRequest(this);
    Downloader->setObjectName(QStringLiteral("Downloader"));
    connect(Downloader, &CollectionRequest::SendingProgressed, this,
            &CertificateCollectionWindow::Downloader_SendingProgressed);
    connect(Downloader, &CollectionRequest::ReceivingProgressed, this,
            &CertificateCollectionWindow::Downloader_ReceivingProgressed);
    connect(Downloader, &CollectionRequest::ContentReceived, this,
            [this](int status, const QByteArray& body) {
                Guard(this, [&] { Downloader_ContentReceived(status, body); });
            });
    connect(Downloader, &CollectionRequest::Error, this,
            [this](const QString& reason) { Guard(this, [&] { Downloader_Error(reason); }); });

    // OK stays off until the token area holds something besides whitespace.
    SetActionEnabled(false);
    setTabOrder(TokenArea, ActionButton);
    setTabOrder(ActionButton, CancelButton);
    TokenArea->setFocus();
    connect(TokenArea, &QPlainTextEdit::textChanged, this,
            &CertificateCollectionWindow::TokenArea_TextChange);

    // Wider than drawn when the prompt and the site need it in this font.
    FixSize(QSize(std::max(kWidth, sizeHint().width()), kHeight));
}

CertificateCollectionWindow::~CertificateCollectionWindow() {
    // The downloader is disconnected here as Cancel does, before the window and its child objects
    // are destroyed.
    Downloader->Disconnect();
}

std::vector<std::shared_ptr<Certificate>> CertificateCollectionWindow::Present(QWidget* parent) {
    if (parent == nullptr) {
        return {};
    }
    CertificateCollectionWindow sheet(parent);
    sheet.Run();
    // Only Cancel sets mCancelled; a run ended any other way returns mCertificates, which stay
    // empty unless a reply was read.
    return sheet.mCancelled ? std::vector<std::shared_ptr<Certificate>>() : sheet.mCertificates;
}

void CertificateCollectionWindow::TokenArea_TextChange() {
    SetActionEnabled(!TokenArea->toPlainText().trimmed().isEmpty());
}

QString CertificateCollectionWindow::TokenOf(const QString& text) {
    // Surrounding whitespace and line breaks from pasting are dropped before any decoding.
    QString token = text.trimmed();
    // Tokens are handed out in Base64 as well; a plain token's decoding is no
    // valid UTF-8, so it stays as typed.
    const QByteArray decoded = QByteArray::fromBase64(token.toUtf8());
    if (IsValidUtf8(decoded)) {
        token = QString::fromUtf8(decoded);
    }
    // Accepted form: digits, "/", digits, "/", then letters, digits, "/", "_" or "+";
    // "12/345/Ab_c+d" passes, while "12/345/" and "12/ab/c" do not, and any mismatch yields "".
    static const QRegularExpression pattern(QStringLiteral("^\\d+/\\d+/[0-9A-Za-z/_\\+]+$"));
    return pattern.match(token).hasMatch() ? token : QString();
}

void CertificateCollectionWindow::ActionButton_Action() {
    const QString token = TokenOf(TokenArea->toPlainText());
    // An unusable token sends nothing and keeps the sheet open for another paste.
    if (token.isEmpty()) {
        Services::Get().MessageBox(this, QStringLiteral("This does not appear to be a valid token."));
        return;
    }

    const CollectionService service = CollectionService::Current();
    // Kept for the redirect message, which names the host the token was sent to.
    mServiceHost = service.baseAddress.host();
    QUrl address = service.baseAddress;
    // The token's "/" and "+" go into the path as they are.
    address.setPath(QStringLiteral("/dravon/collect/") + token, QUrl::StrictMode);

    // The server's certificate is always validated; the service may name
    // further authorities to trust for it. A second OK replaces the request
    // under way.
    Downloader->Send(address,
                     {{"Origin", "Dravon"},
                      {"User-Agent", "reroravedavir/" + QCoreApplication::applicationVersion().toUtf8()}},
                     service.trustedAuthorities, {service.replySizeLimit, service.timeLimit});

    // The status stays visible until a reply or an error hides it.
    StatusLabel->setText(QStringLiteral("Connecting…"));
    StatusLabel->show();
    StatusSpinner->show();
}

void CertificateCollectionWindow::Downloader_SendingProgressed() {
    StatusLabel->setText(QStringLiteral("Waiting for response…"));
}

void CertificateCollectionWindow::Downloader_ReceivingProgressed() {
    StatusLabel->setText(QStringLiteral("Downloading…"));
}

// A JSON object with "message" gives that member as text; anything else gives the body read as
// UTF-8. Text over 300 characters is cut: 310 characters become the first 300 plus "…", or the
// first 299 when the 300th is the first half of a surrogate pair.
QString CertificateCollectionWindow::RefusalText(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QString text = document.isObject() && document.object().contains(QLatin1String("message"))
                             ? TextOf(document.object().value(QLatin1String("message")))
                             : QString::fromUtf8(body);
    if (text.size() <= kServerTextLimit) {
        return text;
    }
    qsizetype cut = kServerTextLimit;
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut;  // not half a character
    }
    return text.left(cut) + QStringLiteral("…");
}

// Each failure throws with its own reason: bad JSON, a document that is no object, a missing or
// non-object "certificate", a missing "end", "int" or "root", or an "int" that is neither an array
// nor null. A null "int" gives no intermediates, so the chain is then end followed by root.
std::vector<std::shared_ptr<Certificate>> CertificateCollectionWindow::ReadReply(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw RuntimeException(error.errorString());
    }
    if (!document.isObject()) {
        throw RuntimeException(QStringLiteral("The reply is not a JSON object."));
    }
    const QJsonValue certificate = Member(document.object(), "certificate");
    if (!certificate.isObject()) {
        throw RuntimeException(QStringLiteral("The member \"certificate\" is not an object."));
    }
    // All three are read before any is parsed: a missing one fails the reply.
    const QJsonObject members = certificate.toObject();
    const QString end = TextOf(Member(members, "end"));
    const QJsonValue intermediates = Member(members, "int");
    const QString root = TextOf(Member(members, "root"));
    if (!intermediates.isArray() && !intermediates.isNull()) {
        throw RuntimeException(QStringLiteral("The member \"int\" is not an array."));
    }

    std::vector<std::shared_ptr<Certificate>> chain;
    const auto add = [&chain](const QString& pem) {
        // What does not parse is left out without an error.
        if (auto cert = Certificate::FromPEM(pem)) {
            chain.push_back(std::move(cert));
        }
    };
    add(end);
    for (const QJsonValue& pem : intermediates.toArray()) {
        add(TextOf(pem));
    }
    add(root);
    return chain;
}

// Any status from 300 to 399 is reported as a redirect and any other status but 200 as a refusal
// with the server's text; in both cases, and when ReadReply throws, the sheet stays open.
void CertificateCollectionWindow::Downloader_ContentReceived(int status, const QByteArray& body) {
    HideStatus();
    if (status >= 300 && status < 400) {
        // Nothing is followed: the token goes to the service's own address only.
        Services::Get().MessageBox(
            this, QStringLiteral("The server redirected the request; certificates are collected only "
                                 "from %1 itself.")
                      .arg(mServiceHost));
        return;
    }
    if (status != 200) {
        Services::Get().MessageBox(
            this, QStringLiteral("Could not download certificates. Server said ") + RefusalText(body));
        return;
    }
    std::vector<std::shared_ptr<Certificate>> certificates;
    try {
        certificates = ReadReply(body);
    } catch (...) {
        Services::Get().MessageBox(
            this, QStringLiteral("Could not download certificates due to parsing exception: ") +
                      ExceptionText(std::current_exception()));
        return;
    }
    // Stored before Answer is called, so Present finds the chain once the run ends.
    mCertificates = std::move(certificates);
    mCancelled = false;
    Answer(true);
}

// A failed connection is only reported; the sheet stays open for another OK.
void CertificateCollectionWindow::Downloader_Error(const QString& reason) {
    HideStatus();
    Services::Get().MessageBox(this, QStringLiteral("Unable to connect to server: ") + reason);
}

// The request is stopped and mCancelled set before the base class handles Cancel, so Present
// returns an empty chain.
void CertificateCollectionWindow::CancelButton_Action() {
    Downloader->Disconnect();
    mCancelled = true;
    Sheet::CancelButton_Action();
}

void CertificateCollectionWindow::MessageLabel2_MouseDown() {
    Services::ShowWebPage(this, VendorWebPage());
}

bool CertificateCollectionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MessageLabel2 && event->type() == QEvent::MouseButtonPress) {
        Guard(this, [this] { MessageLabel2_MouseDown(); });
        // Returns false so the label still receives the press after the page is opened.
        return false;
    }
    return Sheet::eventFilter(watched, event);
}

// Called first by every reply and error handler, so the busy display never outlives the request.
void CertificateCollectionWindow::HideStatus() {
    StatusLabel->hide();
    StatusSpinner->hide();
}
