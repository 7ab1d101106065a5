/*
 * Builds the password sheet and its four entry points, which differ only in the message shown and
 * whether OK may accept an empty entry; all of them go through Ask. Ask sets mAllowEmpty and the
 * OK state before Run, and from then on each edit re-checks OK through PasswordField_TextChange.
 * The Show Password box switches the field between hidden and plain echo without touching its
 * text.
 */
#include "windows/prompts/PasswordPrompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/TextLengthLimit.h"

namespace {

constexpr int kFieldHeight = 22;
constexpr QSize kShowPasswordSize{276, 20};

}  // namespace

PasswordPrompt::PasswordPrompt(QWidget* parent)
    : Sheet(parent, QStringLiteral("Password"), QStringLiteral("This item may be encrypted")) {
    PasswordField = new QLineEdit(this);
    PasswordField->setObjectName(QStringLiteral("PasswordField"));
    PasswordField->setEchoMode(QLineEdit::Password);
    // A password is returned whole, however long.
    TextLengthLimit::Unlimited(PasswordField);
    PasswordField->setFixedHeight(kFieldHeight);
    Content()->addWidget(PasswordField);

    ShowPasswordCheck = new QCheckBox(QStringLiteral("Show Password"), this);
    ShowPasswordCheck->setObjectName(QStringLiteral("ShowPasswordCheck"));
    // A click on it must leave the typing where it was; Tab still reaches it.
    ShowPasswordCheck->setFocusPolicy(Qt::TabFocus);
    // It fills the row up to the buttons.
    ShowPasswordCheck->setFixedSize(kShowPasswordSize);
    ButtonRow()->addWidget(ShowPasswordCheck);

    // Disabled while the field is empty; only Ask knows whether empty is allowed.
    SetActionEnabled(false);

    // The entry, then the answers, then the check box.
    setTabOrder(PasswordField, ActionButton);
    setTabOrder(ActionButton, CancelButton);
    setTabOrder(CancelButton, ShowPasswordCheck);
    PasswordField->setFocus();

    FixSize(QSize(500, 142));

    connect(PasswordField, &QLineEdit::textChanged, this, &PasswordPrompt::PasswordField_TextChange);
    connect(ShowPasswordCheck, &QCheckBox::toggled, this, &PasswordPrompt::ShowPasswordCheck_Action);
}

QString PasswordPrompt::AskForPassword(QWidget* parent) {
    return Ask(parent, QString(), false, nullptr);
}

QString PasswordPrompt::ChangePassword(QWidget* parent, bool& cancelled) {
    return Ask(parent, QStringLiteral("Choose a new password. Leave blank to remove encryption."), true,
               &cancelled);
}

QString PasswordPrompt::CreatePassword(QWidget* parent, bool& cancelled) {
    return Ask(parent, QStringLiteral("Choose a password. Leave blank to skip encryption."), true,
               &cancelled);
}

QString PasswordPrompt::CreateRequiredPassword(QWidget* parent, bool& cancelled) {
    return Ask(parent, QStringLiteral("Choose a password."), false, &cancelled);
}

QString PasswordPrompt::Ask(QWidget* parent, const QString& message, bool allowEmpty, bool* cancelled) {
    PasswordPrompt prompt(parent);
    if (!message.isEmpty()) {
        prompt.SetMessage(message);
    }
    prompt.mAllowEmpty = allowEmpty;
    // Set again here because no text change arrives before the first keystroke: with allowEmpty
    // true, OK is usable on the empty field at once.
    prompt.SetActionEnabled(allowEmpty);
    const bool answered = prompt.Run();

    // AskForPassword passes null: its caller tells Cancel from OK only by the "" result, which OK
    // cannot give there because it stays disabled on an empty field.
    if (cancelled != nullptr) {
        *cancelled = !answered;
    }
    return answered ? prompt.PasswordField->text() : QString();
}

void PasswordPrompt::PasswordField_TextChange() {
    // Example: with mAllowEmpty false, typing "a" enables OK and deleting it disables OK again;
    // with true, OK stays enabled throughout.
    SetActionEnabled(mAllowEmpty || !PasswordField->text().isEmpty());
}

void PasswordPrompt::ShowPasswordCheck_Action() {
    PasswordField->setEchoMode(ShowPasswordCheck->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}
