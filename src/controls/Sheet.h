#pragma once

#include <QDialog>
#include <QMargins>
#include <QSize>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// How a sheet's rows are spaced and sized. A sheet lays out three rows with Qt
// layouts, the message line, its content and the buttons, and these measures are
// all that differs between sheets.
struct SheetLayout {
    // Around the three rows.
    QMargins margins;
    // Between the rows; negative: the style's spacing.
    int gap = -1;
    // The message line's height: 0 lets its font decide, negative means the
    // sheet has no message line (its content carries its own captions).
    int messageHeight = 0;
    // OK and Cancel; an empty size makes them 80 wide at least and as tall as
    // the style draws them.
    QSize buttonSize;
    // The button row's inset from the margins, for content that spans the
    // whole width.
    QMargins buttonRowMargins;
    // Where the buttons' top edge stands, from the sheet's top, whatever height
    // the style gives them; negative: the bottom margin places them.
    int buttonsTop = -1;
    // Where the content's top edge stands, from the sheet's top, when it stands
    // further down than one gap under the message line; negative: one gap under
    // it.
    int contentTop = -1;

    // The prompts, a message over one field: drawn to the point as Drawn(), with
    // the field 20 under the message.
    static SheetLayout Prompt();
    // Sheets drawn to the point: 20 around, 12 between the rows, a message line
    // 20 high and buttons of 80 by 20.
    static SheetLayout Drawn();
};

// The base of every window-modal dialog ("sheet"): its window flags and
// modality, the bold message at the top, the OK (default) and Cancel buttons at
// the bottom right, Escape and the window manager's close request answering as
// Cancel, and the answer read after it closes. Every sheet is laid out the same
// way, with Qt layouts, to the measures of its SheetLayout:
//
//     MessageLabel [widgets beside it]   (bold, plain text)
//     Content()                          (the derived sheet's widgets)
//     ButtonRow(): [extras ...]   [Cancel] [OK]
//
// Writing a sheet:
//   - The constructor passes the parent window, the title, the message and the
//     layout, then adds its widgets to Content() (and, left of the buttons, to
//     ButtonRow()), sets their tab order, and at the end calls FixSize() with
//     the size the window's description gives (the height grows when the
//     content needs it).
//   - OK is the default button (Return) and ends the sheet as answered; a sheet
//     that must check or keep something first overrides ActionButton_Action and
//     calls Answer() when it is done. SetActionEnabled switches OK.
//   - OK and Cancel run inside Guard: what their handlers raise is shown to the
//     user, and the sheet stays open, unanswered.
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
    Sheet(QWidget* parent, const QString& title, const QString& message,
          const SheetLayout& layout = SheetLayout::Prompt());

    // Where a derived sheet puts its widgets, between message and buttons.
    QVBoxLayout* Content() const { return mContent; }
    // The row of the buttons; widgets added here stand left of Cancel.
    QHBoxLayout* ButtonRow() const { return mButtonRow; }
    // Puts `widget` on the message's line, after what stands there: the message
    // and the widgets keep their own widths from the left.
    void AddBesideMessage(QWidget* widget);

    void SetMessage(const QString& message);
    void SetActionEnabled(bool enabled);
    // Fixes the sheet's size, `size` made taller when the content needs it, and
    // lays the rows out at once: a sheet that shows or hides rows calls it
    // again with the height they take.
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
    const SheetLayout mLayout;
    QVBoxLayout* mRows;
    QHBoxLayout* mMessageRow;
    QVBoxLayout* mContent;
    QHBoxLayout* mButtonRow;
    bool mAnswered = false;
};
