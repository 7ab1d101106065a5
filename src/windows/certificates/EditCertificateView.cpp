#include "windows/certificates/EditCertificateView.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "controls/EdgeLockLayout.h"
#include "controls/Labels.h"
#include "controls/TextLengthLimit.h"
#include "model/Certificate.h"
#include "ui/Guard.h"
#include "ui/NestedLoop.h"

namespace {

constexpr QSize kDesignSize{600, 476};
constexpr QSize kMinimumSize{64, 64};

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

}  // namespace

EditCertificateView::EditCertificateView(QWidget* owner, std::shared_ptr<Certificate> cert,
                                         SaveCallback callback)
    // Save and Cancel end it.
    : NonBlockingWindow(Placement::Beside, owner, QStringLiteral("Certificate"), kDesignSize, kMinimumSize),
      mOwner(owner),
      mCert(std::move(cert)),
      mCallback(std::move(callback)) {
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setDefault(true);
    SaveButton->setEnabled(false);
    Place(SaveButton, {500, 436, 80, 20}, edges::RightBottom);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    Place(CancelButton, {408, 436, 80, 20}, edges::RightBottom);

    DescriptionArea = new QPlainTextEdit(this);
    DescriptionArea->setObjectName(QStringLiteral("DescriptionArea"));
    DescriptionArea->setTabChangesFocus(true);
    DescriptionArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DescriptionArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Place(DescriptionArea, {138, 148, 442, 276}, edges::All);
    mDescriptionLimit = new TextLengthLimit(DescriptionArea, kDescriptionLimit);

    // Captions on the left; the certificate's values, outside text that the
    // user may select, on the right.
    const auto caption = [this](const char* name, const QString& text, int top) {
        QLabel* label = PlainLabel(text, name, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Place(label, {20, top, 106, 20}, edges::LeftTop);
    };
    const auto value = [this](const char* name, int top) {
        QLabel* label = PlainLabel(QStringLiteral("Untitled"), name, this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Place(label, {138, top, 442, 20}, edges::LeftTopRight);
        return label;
    };
    caption("CommonNameLabel", QStringLiteral("Common Name:"), 20);
    CommonNameField = value("CommonNameField", 20);
    caption("IssuerCommonNameLabel", QStringLiteral("Issuer:"), 52);
    IssuerCommonNameField = value("IssuerCommonNameField", 52);
    caption("ValidFromLabel", QStringLiteral("Valid From:"), 84);
    ValidFromField = value("ValidFromField", 84);
    caption("ValidToLabel", QStringLiteral("Valid To:"), 116);
    ValidToField = value("ValidToField", 116);
    caption("DescriptionLabel", QStringLiteral("Description:"), 148);

    setTabOrder(SaveButton, CancelButton);
    setTabOrder(CancelButton, DescriptionArea);
    // The first key typed goes into the description, never to a button.
    DescriptionArea->setFocus();

    connect(SaveButton, &QPushButton::clicked, this,
            [this] { Guard(this, [this] { SaveButton_Action(); }); });
    connect(CancelButton, &QPushButton::clicked, this, &EditCertificateView::CancelButton_Action);
    connect(DescriptionArea, &QPlainTextEdit::textChanged, this,
            &EditCertificateView::DescriptionArea_TextChange);

    // A view without its keystore's window could only fail to save: it goes
    // with the window, its unsaved text as Cancel leaves it.
    // While the view runs a dialog, that window stays open too.
    if (owner != nullptr) {
        connect(owner, &QObject::destroyed, this, &EditCertificateView::CancelButton_Action);
        NestedLoop::SetOwner(this, owner->window());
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
        view->BringToFront();
        return;
    }
    // Deletes itself when closed.
    (new EditCertificateView(owner, cert, std::move(callback)))->BringToFront();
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
