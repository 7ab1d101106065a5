#include "windows/certificates/EditCertificateView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "controls/EdgeLockLayout.h"
#include "controls/TextLengthLimit.h"
#include "model/Certificate.h"
#include "ui/Guard.h"

namespace {

constexpr Qt::Edges kLeftTop = Qt::LeftEdge | Qt::TopEdge;
constexpr Qt::Edges kLeftTopRight = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kRightBottom = Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kAllEdges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

// A date and time in the user's locale, with seconds but without the weekday
// and time zone of Qt's long form: Qt has no medium style of its own.
QString MediumDateTime(const QDateTime& when) {
    const QLocale locale;
    const QDateTime local = when.toLocalTime();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormat.trimmed());
}

QLabel* MakeLabel(QWidget* parent, EdgeLockLayout* layout, const char* name, const QString& text,
                  const QRect& place, bool caption) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Certificate names are outside text: never read as markup.
    label->setTextFormat(Qt::PlainText);
    if (caption) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->AddWidget(label, place, kLeftTop);
    } else {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->AddWidget(label, place, kLeftTopRight);
    }
    return label;
}

}  // namespace

EditCertificateView::EditCertificateView(QWidget* owner, std::shared_ptr<Certificate> cert,
                                         SaveCallback callback)
    // No minimise, maximise or close box is asked for: Save and Cancel end it.
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mOwner(owner),
      mCert(std::move(cert)),
      mCallback(std::move(callback)) {
    setWindowTitle(QStringLiteral("Certificate"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);

    auto* layout = new EdgeLockLayout(this, {600, 476});

    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setDefault(true);
    SaveButton->setEnabled(false);
    layout->AddWidget(SaveButton, {500, 436, 80, 20}, kRightBottom);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    layout->AddWidget(CancelButton, {408, 436, 80, 20}, kRightBottom);

    DescriptionArea = new QPlainTextEdit(this);
    DescriptionArea->setObjectName(QStringLiteral("DescriptionArea"));
    DescriptionArea->setTabChangesFocus(true);
    DescriptionArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DescriptionArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->AddWidget(DescriptionArea, {138, 148, 442, 276}, kAllEdges);
    mDescriptionLimit = new TextLengthLimit(DescriptionArea, kDescriptionLimit);

    const QString untitled = QStringLiteral("Untitled");
    MakeLabel(this, layout, "CommonNameLabel", QStringLiteral("Common Name:"), {20, 20, 106, 20}, true);
    CommonNameField = MakeLabel(this, layout, "CommonNameField", untitled, {138, 20, 442, 20}, false);
    MakeLabel(this, layout, "IssuerCommonNameLabel", QStringLiteral("Issuer:"), {20, 52, 106, 20}, true);
    IssuerCommonNameField =
        MakeLabel(this, layout, "IssuerCommonNameField", untitled, {138, 52, 442, 20}, false);
    MakeLabel(this, layout, "ValidFromLabel", QStringLiteral("Valid From:"), {20, 84, 106, 20}, true);
    ValidFromField = MakeLabel(this, layout, "ValidFromField", untitled, {138, 84, 442, 20}, false);
    MakeLabel(this, layout, "ValidToLabel", QStringLiteral("Valid To:"), {20, 116, 106, 20}, true);
    ValidToField = MakeLabel(this, layout, "ValidToField", untitled, {138, 116, 442, 20}, false);
    MakeLabel(this, layout, "DescriptionLabel", QStringLiteral("Description:"), {20, 148, 106, 20}, true);

    setTabOrder(SaveButton, CancelButton);
    setTabOrder(CancelButton, DescriptionArea);
    // The first key typed goes into the description, never to a button.
    DescriptionArea->setFocus();
    resize(layout->DesignSize());

    connect(SaveButton, &QPushButton::clicked, this,
            [this] { Guard(this, [this] { SaveButton_Action(); }); });
    connect(CancelButton, &QPushButton::clicked, this, &EditCertificateView::CancelButton_Action);
    connect(DescriptionArea, &QPlainTextEdit::textChanged, this,
            &EditCertificateView::DescriptionArea_TextChange);

    // A view without its keystore's window could only fail to save: it goes
    // with the window, its unsaved text as Cancel leaves it.
    if (owner != nullptr) {
        connect(owner, &QObject::destroyed, this, &EditCertificateView::CancelButton_Action);
    }

    Event_Open();
}

EditCertificateView* EditCertificateView::Find(const QWidget* owner, const QString& thumbprint) {
    if (owner == nullptr) {
        return nullptr;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* view = qobject_cast<EditCertificateView*>(window);
        // A view on its way out (closed, deleted later) no longer counts.
        if (view != nullptr && view->isVisible() && view->mOwner == owner &&
            view->mCert->Thumbprint().compare(thumbprint, Qt::CaseInsensitive) == 0) {
            return view;
        }
    }
    return nullptr;
}

void EditCertificateView::Present(QWidget* owner, const std::shared_ptr<Certificate>& cert,
                                  SaveCallback callback) {
    if (EditCertificateView* view = Find(owner, cert->Thumbprint())) {
        view->show();
        view->raise();
        view->activateWindow();
        return;
    }
    // Deletes itself when closed.
    auto* view = new EditCertificateView(owner, cert, std::move(callback));
    view->show();
    view->raise();
    view->activateWindow();
}

void EditCertificateView::Event_Open() {
    CommonNameField->setText(mCert->CommonName());
    IssuerCommonNameField->setText(mCert->IssuerCommonName());
    ValidToField->setText(MediumDateTime(mCert->Expires()));
    ValidFromField->setText(MediumDateTime(mCert->Created()));
    // Shown whole, however long: it is saved unchanged unless edited.
    mDescriptionLimit->SetText(mCert->Description());
    setWindowTitle(mCert->CommonName());
}

void EditCertificateView::DescriptionArea_TextChange() {
    SaveButton->setEnabled(DescriptionArea->toPlainText().compare(mCert->Description(), Qt::CaseSensitive) !=
                           0);
}

void EditCertificateView::SaveButton_Action() {
    const QString description = DescriptionArea->toPlainText();
    // The opener's object is shared with its lists: it takes the text only
    // once the keystore holds it.
    const std::shared_ptr<Certificate> edited = Certificate::SharingWith(*mCert);
    edited->SetDescription(description);
    mCallback(edited);
    mCert->SetDescription(description);
    close();
}

void EditCertificateView::CancelButton_Action() {
    close();
}

void EditCertificateView::reject() {
    CancelButton_Action();
}

void EditCertificateView::closeEvent(QCloseEvent* event) {
    // QDialog would route the close through reject(), which closes again.
    event->accept();
}
