#pragma once

#include <QString>

#include "controls/Sheet.h"

class QCheckBox;
class QLineEdit;

// The one dialog that asks for a password. It never judges the password: it
// returns the text typed and tells whether the user cancelled.
//
// With a parent the prompt is modal to the parent's window; without one it is
// modal to the whole application.
class PasswordPrompt : public Sheet {
    Q_OBJECT
  public:
    // "This item may be encrypted"; OK needs a non-empty entry. "" after Cancel.
    static QString AskForPassword(QWidget* parent);
    // OK allowed with an empty entry (removes the encryption).
    static QString ChangePassword(QWidget* parent, bool& cancelled);
    // OK allowed with an empty entry (skips the encryption).
    static QString CreatePassword(QWidget* parent, bool& cancelled);
    // OK needs a non-empty entry.
    static QString CreateRequiredPassword(QWidget* parent, bool& cancelled);

    explicit PasswordPrompt(QWidget* parent = nullptr);

  private:
    static QString Ask(QWidget* parent, const QString& message, bool allowEmpty, bool* cancelled);

    void PasswordField_TextChange();
    void ShowPasswordCheck_Action();

    QLineEdit* PasswordField;
    QCheckBox* ShowPasswordCheck;

    bool mAllowEmpty = false;
};
