#include "model/PfxContents.h"

#include "model/Certificate.h"
#include "platform/crypto/Pkcs12Container.h"
#include "platform/crypto/X509Certificate.h"

#include <QSet>

std::shared_ptr<const PfxContents> PfxContents::Load(const QByteArray& data, const QString& password,
                                                     Failure* failure) {
    auto why = Pkcs12Container::Failure::NotOpened;
    auto container = Pkcs12Container::Load(data, password, Pkcs12Container::Keys::OfMainCertificate, &why);
    // A file of nothing this application keeps (keys of other algorithms only, say) is no import.
    if (container && container->Certificates().empty() && container->PrivateKeys().empty()) {
        container.reset();
    }
    if (failure != nullptr) {
        *failure = container                                      ? Failure::None
                   : why == Pkcs12Container::Failure::TooMuchWork ? Failure::TooMuchWork
                                                                  : Failure::NotOpened;
    }
    if (!container) {
        return nullptr;
    }
    return std::make_shared<const PfxContents>(
        Token{}, std::make_shared<const Pkcs12Container>(std::move(*container)));
}

std::size_t PfxContents::CertificateCount() const {
    return mContainer->Certificates().size();
}

std::size_t PfxContents::PrivateKeyCount() const {
    return mContainer->PrivateKeys().size();
}

std::size_t PfxContents::UnreadableBlocks() const {
    return mContainer->UnreadableBlocks();
}

std::size_t PfxContents::CountOutside(const std::vector<std::shared_ptr<Certificate>>& chain) const {
    QSet<QString> kept;
    for (const auto& member : chain) {
        kept.insert(member->Thumbprint());
    }
    std::size_t outside = 0;
    for (const auto& cert : mContainer->Certificates()) {
        if (!kept.contains(cert->Sha1Thumbprint())) {
            ++outside;
        }
    }
    return outside;
}
