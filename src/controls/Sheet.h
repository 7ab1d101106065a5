#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The base of every window-modal dialog ("sheet"): its window flags and
// modality, the bold message at the top, the OK (default) and Cancel buttons at
// the bottom right, Escape and the window manager's close request answering as
// Cancel, and the answer read after it closes. Every sheet is laid out the same
// way, with Qt layouts:
//
//     MessageLabel                       (bold, plain text)
//     Content()                          (the derived sheet's widgets)
//     ButtonRow(): [extras ...]   [Cancel] [OK]
//
// Writing a sheet:
//   - The constructor passes the parent window, the title and the message, then
//     adds its widgets to Content() (and, left of the buttons, to ButtonRow()),
//     sets their tab order, and at the end calls FixSize() with the size the
//     window's description gives (the height grows when the content needs it).
//   - OK is the default button (Return) and ends the sheet as answered; a sheet
//     that must check or keep something first overrides ActionButton_Action and
//     calls Answer() when it is done. SetActionEnabled switches OK.
//   - The caller runs the sheet with Run(), which returns true only when OK
//     answered it; the sheet's own fields are read after that, while the object
//     still lives:
//
//         MySheet sheet(parent);
//         if (sheet.Run()) { use(sheet.Field->text()); }
//
// Buttons and label carry the object names "ActionButton", "CancelButton" and
// "MessageLabel", which the tests' answering helpers look for.
class Sheet : public QDialog {
    Q_OBJECT
  public:
    // Shows the sheet modal to its parent's window (to the whole application
    // without a parent) and waits. True when OK answered it; Cancel, Escape and
    // closing the window give false.
    bool Run();

    // True when the sheet ended by OK.
    bool Answered() const { return mAnswered; }

    // Escape and the window manager's close request answer as Cancel does.
    void reject() override;

  protected:
    // `parent`'s window becomes the sheet's parent (none: application modal).
    Sheet(QWidget* parent, const QString& title, const QString& message);

    // Where a derived sheet puts its widgets, between message and buttons.
    QVBoxLayout* Content() const { return mContent; }
    // The row of the buttons; widgets added here stand left of Cancel.
    QHBoxLayout* ButtonRow() const { return mButtonRow; }
    // The whole bottom row: ButtonRow(), the space that keeps the buttons at the
    // right edge, Cancel and OK. A sheet drawn to other margins sets its own.
    QHBoxLayout* ButtonBar() const { return mButtonBar; }

    void SetMessage(const QString& message);
    void SetActionEnabled(bool enabled);
    // Fixes the sheet's size: `size`, made taller when the content needs it.
    void FixSize(QSize size);

    // OK: ends the sheet as answered. Overrides call Answer() when they accept.
    virtual void ActionButton_Action();
    // Cancel (also Escape and closing): ends the sheet unanswered.
    virtual void CancelButton_Action();
    // Ends the sheet: answered (OK) or not (Cancel).
    void Answer(bool answered);

    QLabel* MessageLabel;
    QPushButton* ActionButton;
    QPushButton* CancelButton;

  private:
    QVBoxLayout* mContent;
    QHBoxLayout* mButtonRow;
    QHBoxLayout* mButtonBar;
    bool mAnswered = false;
};
