/*
 * Builds the folder-path sheet: one length-unlimited field above the sheet's buttons, filled with
 * the initial path as the constructor ends. Present runs the sheet and hands back the field's text
 * only on OK. A single-shot timer started in the constructor fires once events are processed,
 * after the sheet is up, and only then moves the caret.
 */
#include "windows/prompts/FolderPathPrompt.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/TextLengthLimit.h"

namespace {

constexpr int kFieldHeight = 22;

}  // namespace

FolderPathPrompt::FolderPathPrompt(const QString& initialPath, QWidget* parent, bool caretAtEnd)
    : Sheet(parent, QStringLiteral("Choose Folder Path"), QStringLiteral("Choose Folder Path")),
      mInitialPath(initialPath),
      mCaretAtEnd(caretAtEnd) {
    PathField = new QLineEdit(this);
    PathField->setObjectName(QStringLiteral("PathField"));
    TextLengthLimit::Unlimited(PathField);
    PathField->setFixedHeight(kFieldHeight);
    Content()->addWidget(PathField);

    // The caret is placed once the sheet is up and its field has the focus.
    FocusDelayTimer = new QTimer(this);
    FocusDelayTimer->setObjectName(QStringLiteral("FocusDelayTimer"));
    FocusDelayTimer->setSingleShot(true);
    // Ten milliseconds; it cannot fire before the constructor returns, so it always sees the text
    // set by PathField_Open.
    FocusDelayTimer->setInterval(10);
    connect(FocusDelayTimer, &QTimer::timeout, this, &FolderPathPrompt::FocusDelayTimer_Action);
    FocusDelayTimer->start();

    setTabOrder(PathField, ActionButton);
    setTabOrder(ActionButton, CancelButton);
    PathField->setFocus();

    FixSize(QSize(500, 142));

    PathField_Open();
}

QString FolderPathPrompt::Present(QWidget* parent, const QString& initialPath, bool caretAtEnd) {
    if (parent == nullptr) {
        return {};
    }
    FolderPathPrompt prompt(initialPath, parent, caretAtEnd);
    // Example: OK on a field reading " Keys/New " returns " Keys/New " with its spaces; Cancel
    // returns "".
    return prompt.Run() ? prompt.PathField->text() : QString();
}

void FolderPathPrompt::PathField_Open() {
    PathField->setText(mInitialPath);
}

void FolderPathPrompt::FocusDelayTimer_Action() {
    const QString text = PathField->text();
    // Example: "Keys/" puts the caret at 5 with nothing selected; "Keys/Work" without mCaretAtEnd
    // keeps the field's own placement.
    if (mCaretAtEnd || text.endsWith(QLatin1Char('/'))) {
        // The caret after the final "/", nothing selected: typing adds a name.
        PathField->deselect();
        PathField->setCursorPosition(static_cast<int>(text.size()));
    }
}
