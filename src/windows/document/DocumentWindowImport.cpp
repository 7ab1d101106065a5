// Importing certificates and private keys from PEM and PKCS#12 files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "document/FileImport.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/KeyKinds.h"
#include "ui/AppFileTypes.h"
#include "ui/BusyCursor.h"
#include "ui/Services.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

// Shown when the import reports that it recognised nothing in the file.
const QString kNothingToImport =
    QStringLiteral("Sorry, this file doesn't appear to be a certificate or a private key.");

// The whole file as bytes: PKCS#12 data is binary and must reach its reader
// unchanged.
QByteArray ReadWholeFile(const QString& file) {
    QFile input(file);
    // A file that cannot be opened stops the import before the busy cursor's scope matters. The
    // error text shows the path with the system's separators, and the Qt error code travels with
    // the exception.
    if (!input.open(QIODevice::ReadOnly)) {
        throw IOException(QStringLiteral("\"%1\" cannot be read: %2")
                              .arg(QDir::toNativeSeparators(file), input.errorString()),
                          input.error());
    }
    // readAll can return only part of the data when a read fails, so the device's error is checked
    // afterwards rather than trusted from the result.
    QByteArray data = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        throw IOException(QStringLiteral("\"%1\" cannot be read: %2")
                              .arg(QDir::toNativeSeparators(file), input.errorString()),
                          input.error());
    }
    return data;
}

QString NotImportedMessage(std::size_t count) {
    // One certificate gets the singular sentence. Any other count is formatted in, so a count of 3
    // reads "Sorry, 3 certificates in this file were not imported."
    return count == 1 ? QStringLiteral(
                            "Sorry, 1 certificate in this file was not imported. Only one "
                            "certificate and its chain are imported from a file.")
                      : QStringLiteral(
                            "Sorry, %1 certificates in this file were not imported. Only one "
                            "certificate and its chain are imported from a file.")
                            .arg(count);
}

QString UnreadableMessage(std::size_t count) {
    // Follows the same singular and plural rule as NotImportedMessage, but counts blocks that
    // could not be read.
    return count == 1
               ? QStringLiteral("Sorry, 1 block of this file could not be read and was not imported.")
               : QStringLiteral("Sorry, %1 blocks of this file could not be read and were not imported.")
                     .arg(count);
}

QString KeyNotHeldMessage() {
    // This serves both as the refusal message for the KeyNotHeld outcome and as a notice after an
    // import that succeeded but skipped its key.
    return QStringLiteral("Sorry, the private key in this file was not imported. A keystore holds ") +
           keykinds::HeldKindsText() + QStringLiteral(" only.");
}

QString TooMuchWorkMessage(const QString& file) {
    // Only the file's name is shown, not its folder.
    return QStringLiteral(
               "\"%1\" was not imported. Its password protection asks for far more computing work than "
               "any ordinary certificate or key file, so opening it could keep the application busy "
               "for a long time.")
        .arg(QFileInfo(file).fileName());
}

}  // namespace

void DocumentWindow::ImportCertButton_Action() {
    // Both Import buttons run the same import, because one file may hold certificates, a key, or
    // both.
    ShowImportAnything();
}

void DocumentWindow::KeyControls1_ImportKeyButtonAction() {
    ShowImportAnything();
}

void DocumentWindow::ShowImportAnything() {
    using Outcome = fileimport::ImportResult::Outcome;
    const QString file = Services::Get().OpenFile(this, AppFileTypes::OpenNameFilters(AppFileTypes::All()));
    // An empty name means the open dialog was cancelled; nothing has been read yet.
    if (file.isEmpty()) {
        return;
    }
    // Deriving a file's keys from its password can hold the window for seconds; the cursor says so
    // on every path, and gives way while the password is asked for.
    std::optional<BusyCursor> busy(std::in_place, &mController);
    // The file is read inside this call's arguments, after the cursor is set. If ReadWholeFile
    // throws, unwinding destroys the optional and restores the cursor.
    const fileimport::ImportResult result = fileimport::Import(
        *mDoc, ReadWholeFile(file),
        [this, &busy] {
            // Each time Import asks for a password, the busy cursor is dropped so the prompt shows
            // a normal cursor. It is put back before returning, so the key derivation that follows
            // still shows as busy.
            busy.reset();
            const QString password = PasswordPrompt::AskForPassword(this);
            busy.emplace(&mController);
            return password;
        },
        CurrentPath());
    // Cleared before any message box so that the boxes never appear under a busy cursor.
    busy.reset();
    // Every outcome except Imported ends here, with a message or, when cancelled, silently. Only a
    // successful import reaches the list refresh below.
    switch (result.outcome) {
        case Outcome::Cancelled:
            return;
        case Outcome::NotRecognised:
            Services::Get().MessageBox(this, kNothingToImport);
            return;
        case Outcome::TooMuchWork:
            Services::Get().MessageBox(this, TooMuchWorkMessage(file));
            return;
        case Outcome::KeyNotHeld:
            Services::Get().MessageBox(this, KeyNotHeldMessage());
            return;
        case Outcome::Imported:
            break;
    }
    if (result.filedInRoots || result.filedInIntermediates) {
        // "Roots" and "Intermediates" may be new; the rebuild's selection refreshes the lists once.
        UpdateFolders();
    } else {
        // The items joined the shown folder, so only the lists change.
        UpdateLists();
    }
    // Partial results are gathered into one box instead of several, with a blank line between
    // paragraphs. For example, 2 certificates left out plus 1 unreadable block give two
    // paragraphs.
    QStringList notices;
    if (result.certificatesLeftOut > 0) {
        notices.append(NotImportedMessage(result.certificatesLeftOut));
    }
    if (result.keyNotHeld) {
        notices.append(KeyNotHeldMessage());
    }
    if (result.unreadableBlocks > 0) {
        notices.append(UnreadableMessage(result.unreadableBlocks));
    }
    if (!notices.isEmpty()) {
        Services::Get().MessageBox(this, notices.join(QStringLiteral("\n\n")));
    }
}
