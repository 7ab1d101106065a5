/*
 * A password dialog with a bold message, a password field, a Show Password box and Cancel and OK
 * buttons in a vertical layout of fixed width. The four static entry points differ only in
 * message, whether an empty password may be accepted and whether a cancelled flag is reported, and
 * all go through Run. Run builds the prompt on the stack, runs it modal and returns the field's
 * text only when OK ended the run. While it runs, each edit re-enables OK when empty is allowed or
 * the field has text, and the check box switches the echo mode.
 */
#include "windows/PasswordPrompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

PasswordPrompt::PasswordPrompt(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Password"));
    // Never the application's last window: it only passes.
    setAttribute(Qt::WA_QuitOnClose, false);

    PasswordField = new QLineEdit(this);
    PasswordField->setObjectName(QStringLiteral("PasswordField"));
    PasswordField->setEchoMode(QLineEdit::Password);
    // A password is returned whole, however long.
    PasswordField->setMaxLength(std::numeric_limits<int>::max());

    ActionButton = new QPushButton(QStringLiteral("OK"), this);
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    ActionButton->setDefault(true);
    // Disabled until Run sets it from allowEmpty; edits then keep it in step.
    ActionButton->setEnabled(false);
    ActionButton->setMinimumWidth(80);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setMinimumWidth(80);

    MessageLabel = new QLabel(QStringLiteral("This item may be encrypted"), this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setTextFormat(Qt::PlainText);
    QFont bold = MessageLabel->font();
    bold.setBold(true);
    MessageLabel->setFont(bold);

    ShowPasswordCheck = new QCheckBox(QStringLiteral("Show Password"), this);
    ShowPasswordCheck->setObjectName(QStringLiteral("ShowPasswordCheck"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ShowPasswordCheck, 1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(ActionButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(MessageLabel);
    layout->addWidget(PasswordField);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The entry comes first when the keyboard moves through the prompt.
    setTabOrder(PasswordField, ShowPasswordCheck);
    setTabOrder(ShowPasswordCheck, CancelButton);
    setTabOrder(CancelButton, ActionButton);
    PasswordField->setFocus();

    // Width is always 500; height is the larger of 142 and the layout's hint.
    setFixedSize(500, qMax(142, sizeHint().height()));

    connect(PasswordField, &QLineEdit::textChanged, this, &PasswordPrompt::PasswordField_TextChange);
    connect(ActionButton, &QPushButton::clicked, this, &PasswordPrompt::ActionButton_Action);
    connect(CancelButton, &QPushButton::clicked, this, &PasswordPrompt::CancelButton_Action);
    connect(ShowPasswordCheck, &QCheckBox::toggled, this, &PasswordPrompt::ShowPasswordCheck_Action);
}

// Empty is not allowed, so OK needs text and an empty result here can only mean the prompt was
// cancelled.
QString PasswordPrompt::AskForPassword(QWidget* parent) {
    return Run(parent, QString(), false, nullptr);
}

// Empty is allowed here, so `cancelled` is what tells a deliberately blank new password from
// Cancel.
QString PasswordPrompt::ChangePassword(QWidget* parent, bool& cancelled) {
    return Run(parent, QStringLiteral("Choose a new password. Leave blank to remove encryption."), true,
               &cancelled);
}

QString PasswordPrompt::CreatePassword(QWidget* parent, bool& cancelled) {
    return Run(parent, QStringLiteral("Choose a password. Leave blank to skip encryption."), true,
               &cancelled);
}

// Unlike CreatePassword, OK stays off until something is typed.
QString PasswordPrompt::CreateRequiredPassword(QWidget* parent, bool& cancelled) {
    return Run(parent, QStringLiteral("Choose a password."), false, &cancelled);
}

QString PasswordPrompt::Run(QWidget* parent, const QString& message, bool allowEmpty, bool* cancelled) {
    // Parented to the top-level window; without a parent it has none and blocks the whole
    // application instead of one window.
    PasswordPrompt prompt(parent != nullptr ? parent->window() : nullptr);
    // An empty message keeps the default text about encryption.
    if (!message.isEmpty()) {
        prompt.MessageLabel->setText(message);
    }
    prompt.mAllowEmpty = allowEmpty;
    prompt.ActionButton->setEnabled(allowEmpty);
    prompt.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Only OK accepts: a modal run ended any other way counts as Cancel.
    const bool accepted = prompt.exec() == QDialog::Accepted && !prompt.mCancelled;

    // Written whatever the outcome: true after Cancel, Escape or a close request, false after OK.
    if (cancelled != nullptr) {
        *cancelled = !accepted;
    }
    return accepted ? prompt.PasswordField->text() : QString();
}

void PasswordPrompt::PasswordField_TextChange() {
    // With allowEmpty false, clearing the field disables OK again.
    ActionButton->setEnabled(mAllowEmpty || !PasswordField->text().isEmpty());
}

void PasswordPrompt::ActionButton_Action() {
    mCancelled = false;
    done(QDialog::Accepted);
}

void PasswordPrompt::CancelButton_Action() {
    mCancelled = true;
    done(QDialog::Rejected);
}

// Escape and a close request take the same path as Cancel, so mCancelled is set and Run reports a
// cancel.
void PasswordPrompt::reject() {
    CancelButton_Action();
}

void PasswordPrompt::ShowPasswordCheck_Action() {
    PasswordField->setEchoMode(ShowPasswordCheck->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}
