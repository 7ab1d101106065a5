/*
 * Load opens the data once into a CertificateBundle, asking only for the main certificate's key,
 * and rejects bundles holding neither certificates nor keys. The accessors then read that shared,
 * unchanging bundle.
 */
#include "model/PfxContents.h"

#include "model/Certificate.h"
#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/X509Certificate.h"

#include <QSet>

std::shared_ptr<const PfxContents> PfxContents::Load(const QByteArray& data, const QString& password,
                                                     Failure* failure, DerivationSpent* spent) {
    // Stays NotOpened unless the bundle loader reports another reason.
    auto why = CertificateBundle::Failure::NotOpened;
    auto bundle =
        CertificateBundle::Load(data, password, CertificateBundle::Keys::OfMainCertificate, &why, spent);
    // A file of nothing a keystore keeps (keys of other kinds only, say) is no import.
    bool keysNotHeld = false;
    if (bundle && bundle->Certificates().empty() && bundle->PrivateKeys().empty()) {
        // An empty bundle is a KeyNotHeld failure only when keys were skipped for their kind;
        // otherwise it is NotOpened.
        keysNotHeld = bundle->PassedOverKeys() > 0;
        bundle.reset();
    }
    if (failure != nullptr) {
        *failure = bundle                                           ? Failure::None
                   : keysNotHeld                                    ? Failure::KeyNotHeld
                   : why == CertificateBundle::Failure::TooMuchWork ? Failure::TooMuchWork
                                                                    : Failure::NotOpened;
    }
    if (!bundle) {
        return nullptr;
    }
    return std::make_shared<const PfxContents>(Token{},
                                               std::make_shared<const CertificateBundle>(std::move(*bundle)));
}

std::size_t PfxContents::CertificateCount() const {
    return mBundle->Certificates().size();
}

std::size_t PfxContents::PrivateKeyCount() const {
    return mBundle->PrivateKeys().size();
}

std::size_t PfxContents::UnreadableBlocks() const {
    return mBundle->UnreadableBlocks();
}

bool PfxContents::KeyNotHeld() const {
    return mBundle->PrivateKeys().empty() && mBundle->PassedOverKeys() > 0;
}

std::size_t PfxContents::CountOutside(const std::vector<std::shared_ptr<Certificate>>& chain) const {
    // Example: the file holds leaf, intermediate and an unrelated certificate, and the chain is
    // leaf, intermediate and a trusted root, which gives 1. Chain members not in the file add
    // nothing.
    QSet<QString> kept;
    for (const auto& member : chain) {
        kept.insert(member->Thumbprint());
    }
    std::size_t outside = 0;
    for (const auto& cert : mBundle->Certificates()) {
        if (!kept.contains(cert->Sha1Thumbprint())) {
            ++outside;
        }
    }
    return outside;
}
