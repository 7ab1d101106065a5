#include "document/FileImport.h"

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/PfxContents.h"
#include "platform/crypto/CertificateBundle.h"

namespace fileimport {

namespace {

void StoreKey(Document& document, const std::shared_ptr<KeyPair>& key, const QString& folder) {
    // Importing a key again must not cost the name and description the user gave it: the stored
    // row is found by the key's thumbprint.
    if (const auto stored = document.GetKey(key->Thumbprint())) {
        key->SetLabel(stored->Label());
        key->SetDescription(stored->Description());
    }
    document.SaveKey(key);
    document.AddToFolder(key, folder);
}

Document::SavedChain StoreCertificate(Document& document, const std::shared_ptr<Certificate>& cert,
                                      const QString& folder) {
    // Likewise a certificate imported again keeps its stored description.
    document.KeepStoredDescription(cert);
    Document::SavedChain saved = document.SaveCertificate(cert);
    document.AddToFolder(cert, folder);
    return saved;
}

ImportResult KeyStored(Document& document, const std::shared_ptr<KeyPair>& key, const QString& folder) {
    StoreKey(document, key, folder);
    ImportResult result;
    result.outcome = ImportResult::Outcome::Imported;
    result.key = key;
    return result;
}

ImportResult ContentsStored(Document& document, const PfxContents& contents, const QString& folder) {
    ImportResult result;
    result.outcome = ImportResult::Outcome::Imported;
    result.unreadableBlocks = contents.UnreadableBlocks();
    result.keyNotHeld = contents.KeyNotHeld();
    // The key goes first: saving the certificate names a key still called "Imported private key"
    // after it.
    if ((result.key = KeyPair::FromPFX(contents))) {
        StoreKey(document, result.key, folder);
    }
    if ((result.certificate = Certificate::FromPFX(contents))) {
        Document::SavedChain saved = StoreCertificate(document, result.certificate, folder);
        result.filedInRoots = saved.filedInRoots;
        result.filedInIntermediates = saved.filedInIntermediates;
        result.certificatesLeftOut = contents.CountOutside(saved.members);
        result.chain = std::move(saved.members);
    }
    return result;
}

ImportResult Refused(ImportResult::Outcome outcome) {
    ImportResult result;
    result.outcome = outcome;
    return result;
}

}  // namespace

ImportResult Import(Document& document, const QByteArray& data, const PasswordQuestion& askPassword,
                    const QString& folder) {
    // The PEM readers take text; PEM is ASCII, so nothing is lost for them.
    const QString text = QString::fromUtf8(data);
    // A lone PEM certificate or key is a bundle of one, so this first reading covers them too.
    // Both readings of the file count towards one bound of key-derivation work, so that the file as
    // a whole cannot hold the window longer than that.
    DerivationSpent spent;
    auto failure = PfxContents::Failure::None;
    if (const auto contents = PfxContents::Load(data, QString(), &failure, &spent)) {
        return ContentsStored(document, *contents, folder);
    }
    // The file's structure alone says so: asking for a password would change nothing.
    if (failure == PfxContents::Failure::TooMuchWork) {
        return Refused(ImportResult::Outcome::TooMuchWork);
    }
    if (failure == PfxContents::Failure::KeyNotHeld) {
        return Refused(ImportResult::Outcome::KeyNotHeld);
    }
    // An unencrypted key beside keys that need a password. Without a password nothing is derived.
    if (const auto key = KeyPair::FromPEM(text, QString())) {
        return KeyStored(document, key, folder);
    }

    const QString password = askPassword ? askPassword() : QString();
    if (password.isEmpty()) {
        return Refused(ImportResult::Outcome::Cancelled);
    }
    // One reading with the password, which covers a lone encrypted key too: every reading tried with
    // it would derive its keys again, and a derivation can take seconds.
    if (const auto contents = PfxContents::Load(data, password, &failure, &spent)) {
        return ContentsStored(document, *contents, folder);
    }
    // Keys inside an encrypted safe only show with the password.
    if (failure == PfxContents::Failure::TooMuchWork) {
        return Refused(ImportResult::Outcome::TooMuchWork);
    }
    if (failure == PfxContents::Failure::KeyNotHeld) {
        return Refused(ImportResult::Outcome::KeyNotHeld);
    }
    return Refused(ImportResult::Outcome::NotRecognised);
}

}  // namespace fileimport
