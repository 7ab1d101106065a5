#pragma once

#include <QString>

#include "controls/Sheet.h"

class QLineEdit;
class QTimer;

// The sheet that asks for a keystore folder path: the path of a new folder or
// a new path for an existing one. It returns what the user typed, exactly, and
// checks nothing.
class FolderPathPrompt : public Sheet {
    Q_OBJECT
  public:
    // Shows the prompt modal to `parent`'s window with `initialPath` in its field.
    // The text typed after OK, untrimmed; "" after Cancel or without a parent.
    // The caret goes to the end of a path that ends in "/", and of any path with
    // `caretAtEnd` (asked again after a refusal: the text is to be mended, not
    // replaced), with nothing selected.
    static QString Present(QWidget* parent, const QString& initialPath, bool caretAtEnd = false);

    FolderPathPrompt(const QString& initialPath, QWidget* parent, bool caretAtEnd = false);

  private:
    void PathField_Open();
    void FocusDelayTimer_Action();

    QLineEdit* PathField;
    QTimer* FocusDelayTimer;

    QString mInitialPath;
    bool mCaretAtEnd;
};
