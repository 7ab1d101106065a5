/*
 * Builds the options sheet for exporting one certificate and returns the user's choices. The
 * constructor lays the rows out in a grid and calls Event_Open, which drops the first format when
 * no private key is on hand and then calls CheckEnabledStates. That method is also run by each
 * format change and each click of the key box: it shows or hides rows by the chosen format and
 * what `mOptions` says is available, then resizes the sheet. The action button copies only rows
 * still shown and enabled into a new options object, which Present returns.
 */
#include "windows/certificates/CertificateExportWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/Labels.h"
#include "controls/TextLengthLimit.h"
#include "ui/ExportFormats.h"

namespace {

constexpr int kWidth = 600;
// The gap between rows and columns (the sheet's drawn layout), and the heights
// of a row and of the password row.
constexpr int kGap = 12;
constexpr int kRowHeight = 20;
constexpr int kFieldHeight = 22;
constexpr int kLabelWidth = 100;
constexpr int kBoxWidth = 264;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int height) {
    QLabel* label = PlainLabel(text, name, parent);
    label->setFixedHeight(height);
    return label;
}

QCheckBox* MakeCheckbox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setFixedSize(kBoxWidth, kRowHeight);
    return box;
}

// A row not on offer is hidden and disabled, so that it never counts.
void Offer(QWidget* control, bool offered) {
    control->setEnabled(offered);
    control->setVisible(offered);
}

}  // namespace

CertificateExportWindow::CertificateExportWindow(std::shared_ptr<const CertificateExportOptions> options,
                                                 QWidget* parent)
    : Sheet(parent, QStringLiteral("Certificate Export"), QStringLiteral("Certificate Export Options"),
            SheetLayout::Drawn()),
      mOptions(std::move(options)) {
    // Rows stand 12 points apart; hidden rows take no room, so the offered ones
    // close up.
    FormatLabel = MakeLabel(this, "FormatLabel", QStringLiteral("Format:"), kRowHeight);
    FormatMenu = new QComboBox(this);
    FormatMenu->setObjectName(QStringLiteral("FormatMenu"));
    // The menu text is also the key CertificateExportFormatNamed looks formats up by, and the
    // first entry is the one Event_Open removes, so the list's order and texts matter.
    for (const CertificateExportFormat& format : CertificateExportFormats()) {
        FormatMenu->addItem(format.menuText);
    }
    FormatMenu->setCurrentIndex(0);
    FormatMenu->setFixedSize(146, kRowHeight);
    FormatLabel->setBuddy(FormatMenu);

    IncludePrivateKeyCheckbox =
        MakeCheckbox(this, "IncludePrivateKeyCheckbox", QStringLiteral("Include Private Key"));

    PasswordLabel = MakeLabel(this, "PasswordLabel", QStringLiteral("Password:"), kFieldHeight);
    PasswordField = new QLineEdit(this);
    PasswordField->setObjectName(QStringLiteral("PasswordField"));
    PasswordField->setEchoMode(QLineEdit::Password);
    // A password is taken whole, however long.
    TextLengthLimit::Unlimited(PasswordField);
    PasswordField->setFixedSize(kBoxWidth, kFieldHeight);
    PasswordLabel->setBuddy(PasswordField);
    PasswordHint =
        MakeLabel(this, "PasswordHint", QStringLiteral("Leave blank for no password"), kFieldHeight);
    UseSmallFont(PasswordHint);

    IncludeIntermediatesCheckbox =
        MakeCheckbox(this, "IncludeIntermediatesCheckbox", QStringLiteral("Include Intermediates"));
    IncludeRootCheckbox = MakeCheckbox(this, "IncludeRootCheckbox", QStringLiteral("Include Root"));

    auto* grid = new QGridLayout;
    grid->setSpacing(kGap);
    // Column 0 holds the captions, column 1 the controls and column 2, which takes all spare
    // width, the password hint.
    grid->setColumnMinimumWidth(0, kLabelWidth);
    grid->setColumnMinimumWidth(1, kBoxWidth);
    grid->setColumnStretch(2, 1);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    FormatLabel->setAlignment(labelAlignment);
    PasswordLabel->setAlignment(labelAlignment);
    grid->addWidget(FormatLabel, 0, 0);
    grid->addWidget(FormatMenu, 0, 1, Qt::AlignLeft);
    // The check boxes have no caption and stand in column 1 so they line up under the menu and the
    // field.
    grid->addWidget(IncludePrivateKeyCheckbox, 1, 1);
    grid->addWidget(PasswordLabel, 2, 0);
    grid->addWidget(PasswordField, 2, 1);
    grid->addWidget(PasswordHint, 2, 2);
    grid->addWidget(IncludeIntermediatesCheckbox, 3, 1);
    grid->addWidget(IncludeRootCheckbox, 4, 1);
    Content()->addLayout(grid);

    // Tab order runs down the rows, then to Cancel and the action button; Qt gives no focus to
    // hidden or disabled widgets, so rows not on offer drop out of it.
    setTabOrder(FormatMenu, IncludePrivateKeyCheckbox);
    setTabOrder(IncludePrivateKeyCheckbox, PasswordField);
    setTabOrder(PasswordField, IncludeIntermediatesCheckbox);
    setTabOrder(IncludeIntermediatesCheckbox, IncludeRootCheckbox);
    setTabOrder(IncludeRootCheckbox, CancelButton);
    setTabOrder(CancelButton, ActionButton);

    // `clicked` fires only for the user's clicks, not for a programmatic setChecked, and ticking
    // the box is what shows the password row.
    connect(IncludePrivateKeyCheckbox, &QCheckBox::clicked, this,
            &CertificateExportWindow::IncludePrivateKeyCheckbox_Action);
    Event_Open();
    // Connected after opening: the row removed there is no choice of the user's.
    connect(FormatMenu, &QComboBox::currentIndexChanged, this, &CertificateExportWindow::FormatMenu_Change);
}

std::shared_ptr<CertificateExportOptions> CertificateExportWindow::Present(
    QWidget* parent, const std::shared_ptr<const CertificateExportOptions>& options) {
    // With no parent or no options nothing is built or shown.
    if (parent == nullptr || options == nullptr) {
        return nullptr;
    }
    // The sheet lives only for this call; what survives it is the shared object
    // ActionButton_Action stored in `mAnswer`.
    CertificateExportWindow sheet(options, parent);
    return sheet.Run() ? sheet.mAnswer : nullptr;
}

void CertificateExportWindow::Event_Open() {
    if (!mOptions->PrivateKeyAvailable) {
        // PKCS#12 is offered only with the key it exists to carry.
        FormatMenu->removeItem(0);
    }
    // Run after any removal, so the rows follow whichever entry is current now.
    CheckEnabledStates();
}

void CertificateExportWindow::CheckEnabledStates() {
    // No format matches the menu text gives null, which counts as not DER, so every available row
    // may be offered.
    const CertificateExportFormat* format = CertificateExportFormatNamed(FormatMenu->currentText());
    const bool der = format != nullptr && format->format == CertificateExportOptions::ExportFormats::DER;
    // DER carries only the certificate: choosing it hides the key, password, intermediates and
    // root rows, leaving just the format row.
    const bool keyOffered = !der && mOptions->PrivateKeyAvailable;

    Offer(IncludePrivateKeyCheckbox, keyOffered);
    // Unchecking the key box hides the password row but keeps what was typed; ActionButton_Action
    // reads it only while the box counts.
    const bool passwordShown = keyOffered && IncludePrivateKeyCheckbox->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(PasswordLabel), static_cast<QWidget*>(PasswordField),
                             static_cast<QWidget*>(PasswordHint)}) {
        Offer(control, passwordShown);
    }
    Offer(IncludeIntermediatesCheckbox, !der && mOptions->IntermediatesAvailable);
    Offer(IncludeRootCheckbox, !der && mOptions->RootAvailable);

    // As tall as the shown rows make it: every row has a fixed height, and a
    // hidden row takes neither room nor gap.
    FixSize({kWidth, 0});
}

void CertificateExportWindow::FormatMenu_Change() {
    CheckEnabledStates();
}

void CertificateExportWindow::IncludePrivateKeyCheckbox_Action() {
    CheckEnabledStates();
}

void CertificateExportWindow::ActionButton_Action() {
    auto answer = std::make_shared<CertificateExportOptions>();
    // Without a matching format, `Format` keeps whatever value a new CertificateExportOptions
    // starts with.
    if (const CertificateExportFormat* format = CertificateExportFormatNamed(FormatMenu->currentText())) {
        answer->Format = format->format;
    }
    // A hidden row never counts, whatever its control still holds.
    const auto counts = [](const QCheckBox* box) {
        return !box->isHidden() && box->isEnabled() && box->isChecked();
    };
    if (counts(IncludePrivateKeyCheckbox)) {
        answer->IncludePrivateKey = true;
        // An empty password is passed on as it is; the hint tells the user that blank means no
        // password.
        answer->Password = PasswordField->text();
    }
    answer->IncludeIntermediates = counts(IncludeIntermediatesCheckbox);
    answer->IncludeRoot = counts(IncludeRootCheckbox);
    mAnswer = answer;
    Answer(true);
}

void CertificateExportWindow::CancelButton_Action() {
    // Cleared so that Present returns null after Cancel.
    mAnswer = nullptr;
    Answer(false);
}
