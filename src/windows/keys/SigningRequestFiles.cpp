/*
 * Writes a signing request's PEM to a file the user picks, and runs the loop that asks for a
 * subject until the document makes a request from it. GenerateNew passes each failure's refused
 * field back to SigningRequestInputWindow so the next round opens on that field. Only after
 * success does it call `stored` and then offer SaveToFile.
 */
#include "windows/keys/SigningRequestFiles.h"

#include "document/Document.h"
#include "model/KeyPair.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "platform/core/FileWriting.h"
#include "ui/AppFileTypes.h"
#include "ui/Services.h"
#include "windows/keys/SigningRequestInputWindow.h"

namespace signingrequests {

bool SaveToFile(QWidget* parent, const SigningRequest& request) {
    // The file filter joins both signing-request file types.
    const QString filter =
        *AppFileTypes::CertificateSigningRequestShort() + *AppFileTypes::CertificateSigningRequestLong();
    const QString file = Services::Get().SaveFile(parent, AppFileTypes::NameFilters(filter), QString());
    // An empty name from the save dialog means the user cancelled, and nothing is written.
    if (file.isEmpty()) {
        return false;
    }
    // The PEM text is written UTF-8 encoded.
    WriteWholeFile(file, request.PEM().toUtf8(), FileAccess::Default);
    return true;
}

std::shared_ptr<SigningRequest> GenerateNew(QWidget* parent, Document& doc,
                                            const std::shared_ptr<KeyPair>& key,
                                            const std::function<void()>& stored) {
    // Said before any subject is asked for: no subject would mend it.
    if (const QString why = Document::WhyNoSigningRequest(*key); !why.isEmpty()) {
        Services::Get().MessageBox(parent, why);
        return nullptr;
    }
    auto subject = std::make_shared<MutableSigningRequestTemplate>();
    subject->CommonName(key->Label());
    std::shared_ptr<SigningRequestTemplate> answer = subject;
    std::shared_ptr<SigningRequest> request;
    // None on the first round, so no field is singled out.
    auto refused = SigningRequestTemplate::Field::None;
    while (!request) {
        // Each round starts from the previous round's answer, so the typed texts carry over.
        answer = SigningRequestInputWindow::Present(parent, answer, refused);
        if (!answer) {
            // Cancel in any round returns null, and nothing has been stored.
            return nullptr;
        }
        QString error;
        request = doc.GenerateSigningRequest(key, answer, &error, &refused);
        if (!request) {
            // Said, then asked again with what was typed, so that nothing is lost,
            // and the field at fault ready to mend.
            Services::Get().MessageBox(
                parent, error.isEmpty() ? QStringLiteral("The signing request could not be made.") : error);
        }
    }
    if (stored) {
        stored();
    }
    // The save result is ignored: the request is already stored and is returned even when the file
    // dialog is cancelled.
    SaveToFile(parent, *request);
    return request;
}

}  // namespace signingrequests
