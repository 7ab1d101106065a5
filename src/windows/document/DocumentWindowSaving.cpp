// Saving a keystore under a name, its password, and closing its window.

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>

#include "document/Document.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "ui/AppFileTypes.h"
#include "ui/Guard.h"
#include "ui/MenuCommands.h"
#include "ui/NestedLoop.h"
#include "ui/Services.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/PasswordPrompt.h"

void DocumentWindow::AddSavingMenuHandlers() {
    MenuCommands* commands = MenuCommands::Current();
    if (commands == nullptr) {
        return;
    }
    commands->AddWindowHandler(this, menuitem::FileChangePassword,
                               [this] { return FileChangePassword_Action(); });
    commands->AddWindowHandler(this, menuitem::FileSaveAs, [this] { return FileSaveAs_Action(); });
    commands->SetWindowEnabler(this, [this] { Event_EnableMenuItems(); });
}

bool DocumentWindow::SaveAs() {
    const std::shared_ptr<FileType> type = AppFileTypes::DravonDocument();
    if (!type) {
        throw NilObjectException(QStringLiteral("The keystore file type is not registered."));
    }
    // A keystore file is saved anew beside itself unless the user goes elsewhere.
    // The dialog reads ".." by its spelling, so a folder named with one is
    // handed to it as the system reads it.
    const QString current = mDoc->File();
    QString shownFolder = QFileInfo(current).path();
    if (shownFolder.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        if (const QString real = QFileInfo(shownFolder).canonicalFilePath(); !real.isEmpty()) {
            shownFolder = real;
        }
    }
    const QString suggested = current.isEmpty() ? windowTitle() : QDir(shownFolder).filePath(windowTitle());
    const QString file = Services::Get().SaveFile(this, AppFileTypes::NameFilters(type->Filter()), suggested);
    if (file.isEmpty()) {
        return false;
    }
    // Every refusal is said in plain words before a password is asked for in
    // vain. First what the name itself says (a folder on its path that is a
    // file, or that cannot be opened; a name the engine cannot keep; another
    // file's journal; a keystore another copy of the application holds).
    try {
        Document::CheckCanSaveTo(file);
    } catch (const IOException& e) {
        Services::Get().MessageBox(this, e.Message());
        return false;
    }
    // The folder is the one the system puts the file in (a link's, a linked
    // folder's).
    const QFileInfo folder(QFileInfo(files::LinkedPath(file)).path());
    if (!folder.isDir() || !folder.isWritable() || !folder.isExecutable()) {
        Services::Get().MessageBox(
            this, QStringLiteral("\"%1\" cannot be saved: the folder \"%2\" cannot be written.")
                      .arg(QFileInfo(file).fileName(), QDir::toNativeSeparators(folder.filePath())));
        return false;
    }
    // Saving replaces the file, which would pull it from under the window that
    // works on it.
    const auto openElsewhere = [this, &file] {
        if (mController.WindowHolding(file, this) == nullptr) {
            return false;
        }
        Services::Get().MessageBox(
            this, QStringLiteral("\"%1\" is open in another window. Close that window first, or save under "
                                 "another name.")
                      .arg(QFileInfo(file).fileName()));
        return true;
    };
    if (openElsewhere()) {
        return false;
    }
    bool cancelled = false;
    const QString password = PasswordPrompt::CreatePassword(this, cancelled);
    // Looked at again: another launch may have opened the file while the
    // prompt was up.
    if (cancelled || openElsewhere()) {
        return false;
    }
    mDoc->SaveTo(file, password);
    SetTitleFromFile(file);
    return true;
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // Never closed under a dialog of its own (or of a window that goes with
    // it): the window comes forward with that dialog in front instead.
    if (NestedLoop::RefuseClose(this, event)) {
        return;
    }
    bool keepOpen = true;
    // A failure (saving included) keeps the window and its keystore.
    Guard(this, [&] { keepOpen = Event_CancelClose(IsQuitting()); });
    if (keepOpen) {
        event->ignore();
        return;
    }
    mClosed = true;
    QMainWindow::closeEvent(event);
}

bool DocumentWindow::Event_CancelClose(bool quitting) {
    if (!mDoc->File().isEmpty()) {
        return false;  // a keystore file holds every change already
    }
    bool hasContent = true;
    try {
        hasContent = mDoc->HasContent();
    } catch (const std::exception& e) {
        // Rather asked about than discarded unseen.
        qCWarning(lcDravon) << "the keystore's content cannot be counted:" << e.what();
    }
    if (!hasContent) {
        return false;
    }

    MessageDialog question;
    question.Message = quitting ? QStringLiteral("Do you want to save this document before quitting?")
                                : QStringLiteral("Do you want to save this document?");
    question.Explanation =
        QStringLiteral("You have made changes to this document that will be lost if you do not save.");
    question.ActionCaption = QStringLiteral("Save");
    question.AlternateActionCaption = QStringLiteral("Don't Save");
    switch (Services::Get().ShowMessageDialog(this, question)) {
        case MessageDialog::Button::Action:
            return !SaveAs();
        case MessageDialog::Button::Alternate:
            return false;
        case MessageDialog::Button::Cancel:
            break;
    }
    return true;
}

void DocumentWindow::Event_EnableMenuItems() {
    MenuCommands* commands = MenuCommands::Current();
    QAction* item = commands != nullptr ? commands->Child(menuitem::FileChangePassword) : nullptr;
    if (item != nullptr) {
        item->setText(mDoc->HasPassword() ? QStringLiteral("Change Password…")
                                          : QStringLiteral("Set Password…"));
    }
}

bool DocumentWindow::FileChangePassword_Action() {
    // What would refuse the change is said before a password is asked for in
    // vain.
    try {
        mDoc->CheckCanChangePassword();
    } catch (const IOException& e) {
        Services::Get().MessageBox(this, e.Message());
        return true;
    }
    bool cancelled = false;
    const QString password = mDoc->HasPassword() ? PasswordPrompt::ChangePassword(this, cancelled)
                                                 : PasswordPrompt::CreateRequiredPassword(this, cancelled);
    if (!cancelled) {
        mDoc->SetPassword(password);
    }
    return true;
}

bool DocumentWindow::FileSaveAs_Action() {
    SaveAs();
    return true;
}
