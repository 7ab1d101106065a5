#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The sheet that asks for a keystore folder path: the path of a new folder or
// a new path for an existing one. It returns what the user typed, exactly, and
// checks nothing.
class FolderPathPrompt : public QDialog {
    Q_OBJECT
  public:
    // Shows the prompt modal to `parent`'s window with `initialPath` in its field.
    // The text typed after OK, untrimmed; "" after Cancel or without a parent.
    static QString Present(QWidget* parent, const QString& initialPath);

    FolderPathPrompt(const QString& initialPath, QWidget* parent);

    // Escape and the window manager's close request answer as Cancel does.
    void reject() override;

  private:
    void PathField_Open();
    void ActionButton_Action();
    void CancelButton_Action();
    void FocusDelayTimer_Action();

    QLineEdit* PathField;
    QPushButton* ActionButton;
    QPushButton* CancelButton;
    QLabel* MessageLabel;
    QTimer* FocusDelayTimer;

    bool mCancelled = false;
    QString mInitialPath;
};
