/*
 * A fixed-size dialog asks for a folder path: the constructor lays out a bold label, a line edit
 * and OK and Cancel buttons at fixed positions, fills the field with the initial path and starts a
 * short timer that places the caret. Present runs it modal to the parent's window and returns the
 * field's text only when OK ended the run. OK and Cancel each set mCancelled before ending the
 * run, and reject goes through Cancel, so every other way out counts as Cancel.
 */
#include "windows/FolderPathPrompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <limits>

FolderPathPrompt::FolderPathPrompt(const QString& initialPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), mInitialPath(initialPath) {
    setWindowTitle(QStringLiteral("Choose Folder Path"));
    // Never the application's last window: it only passes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(500, 142);

    PathField = new QLineEdit(this);
    PathField->setObjectName(QStringLiteral("PathField"));
    // Lifts the line edit's default length limit so a long initial path is shown and returned
    // whole.
    PathField->setMaxLength(std::numeric_limits<int>::max());
    PathField->setGeometry(20, 60, 460, 22);

    ActionButton = new QPushButton(QStringLiteral("OK"), this);
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    ActionButton->setDefault(true);
    ActionButton->setGeometry(400, 102, 80, 20);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Cancel never takes Enter; Enter goes to OK, the default button.
    CancelButton->setAutoDefault(false);
    CancelButton->setGeometry(308, 102, 80, 20);

    MessageLabel = new QLabel(QStringLiteral("Choose Folder Path"), this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setTextFormat(Qt::PlainText);
    QFont bold = MessageLabel->font();
    bold.setBold(true);
    MessageLabel->setFont(bold);
    MessageLabel->setGeometry(20, 20, 460, 20);

    // The caret is placed once the sheet is up and its field has the focus.
    FocusDelayTimer = new QTimer(this);
    FocusDelayTimer->setObjectName(QStringLiteral("FocusDelayTimer"));
    FocusDelayTimer->setSingleShot(true);
    // Fires 10 ms after the event loop runs, which is after exec has shown the dialog and the
    // field has the focus.
    FocusDelayTimer->setInterval(10);
    connect(FocusDelayTimer, &QTimer::timeout, this, &FolderPathPrompt::FocusDelayTimer_Action);
    FocusDelayTimer->start();

    setTabOrder(PathField, CancelButton);
    setTabOrder(CancelButton, ActionButton);

    connect(ActionButton, &QPushButton::clicked, this, &FolderPathPrompt::ActionButton_Action);
    connect(CancelButton, &QPushButton::clicked, this, &FolderPathPrompt::CancelButton_Action);

    // Filled last, after the timer was started; the timer reads the field only once it fires, so
    // the text is there by then.
    PathField_Open();
}

QString FolderPathPrompt::Present(QWidget* parent, const QString& initialPath) {
    if (parent == nullptr) {
        return {};
    }
    // Parented to the top-level window so the sheet attaches to the window rather than to the
    // widget that asked.
    FolderPathPrompt prompt(initialPath, parent->window());
    prompt.setWindowModality(Qt::WindowModal);
    // Only OK answers: a modal run ended any other way counts as Cancel.
    const bool accepted = prompt.exec() == QDialog::Accepted && !prompt.mCancelled;
    return accepted ? prompt.PathField->text() : QString();
}

void FolderPathPrompt::PathField_Open() {
    PathField->setText(mInitialPath);
}

void FolderPathPrompt::FocusDelayTimer_Action() {
    const QString text = PathField->text();
    // For "Keys/Work/" the caret goes to position 10, after the final slash; text without a
    // trailing slash is left as the field has it.
    if (text.endsWith(QLatin1Char('/'))) {
        // The caret after the final "/", nothing selected: typing adds a name.
        PathField->deselect();
        PathField->setCursorPosition(static_cast<int>(text.size()));
    }
}

void FolderPathPrompt::ActionButton_Action() {
    mCancelled = false;
    done(QDialog::Accepted);
}

void FolderPathPrompt::CancelButton_Action() {
    mCancelled = true;
    done(QDialog::Rejected);
}

void FolderPathPrompt::reject() {
    CancelButton_Action();
}
