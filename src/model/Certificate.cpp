#include "model/Certificate.h"

#include "model/PfxContents.h"
#include "platform/crypto/Pkcs12Container.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/X509Certificate.h"

namespace {

QDateTime FromSeconds(const std::optional<qint64>& seconds) {
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

}  // namespace

std::shared_ptr<Certificate> Certificate::FromPEM(const QString& pem) {
    auto cert = X509Certificate::FromPEM(pem.toUtf8());
    if (!cert) {
        return nullptr;
    }
    return std::make_shared<Certificate>(Token{}, std::move(cert));
}

std::shared_ptr<Certificate> Certificate::SharingWith(const Certificate& loaded) {
    return std::make_shared<Certificate>(Token{}, loaded.mCert);
}

std::shared_ptr<Certificate> Certificate::FromPFX(const QByteArray& data, const QString& password) {
    const auto contents = PfxContents::Load(data, password);
    return contents ? FromPFX(*contents) : nullptr;
}

std::shared_ptr<Certificate> Certificate::FromPFX(const PfxContents& contents) {
    std::shared_ptr<X509Certificate> chosen;
    std::size_t best = 0;
    for (const auto& cert : contents.Container().Certificates()) {
        const std::size_t length = cert->Chain().size();
        if (length > best) {
            best = length;
            chosen = cert;
        }
    }
    if (!chosen) {
        return nullptr;
    }
    return std::make_shared<Certificate>(Token{}, std::move(chosen));
}

std::vector<std::shared_ptr<Certificate>> Certificate::Chain() {
    if (IsRoot() || IsSelfSigned()) {
        return {shared_from_this()};
    }
    std::vector<std::shared_ptr<Certificate>> chain;
    for (auto& member : mCert->Chain()) {
        chain.push_back(std::make_shared<Certificate>(Token{}, std::move(member)));
    }
    return chain;
}

QDateTime Certificate::Created() const {
    return FromSeconds(mCert->ValidFrom());
}

QDateTime Certificate::Expires() const {
    return FromSeconds(mCert->ValidTo());
}

QString Certificate::PEM() const {
    return mCert->ToPEM();
}

QByteArray Certificate::DER() const {
    return mCert->ToDER();
}

QString Certificate::AlternateNames() const {
    return mCert->SubjectAlternativeNames();
}

QString Certificate::CommonName() const {
    return mCert->SubjectCommonName();
}

QString Certificate::DistinguishedName() const {
    return mCert->SubjectDistinguishedName();
}

bool Certificate::IsRoot() const {
    return mCert->IsRoot();
}

bool Certificate::IsCertificateAuthority() const {
    return mCert->IsCertificateAuthority();
}

bool Certificate::IsSelfSigned() const {
    return mCert->IsSelfSigned();
}

bool Certificate::IsIssuedBy(const Certificate& issuer) const {
    return mCert->IsIssuedBy(*issuer.mCert);
}

QString Certificate::IssuerCommonName() const {
    return mCert->IssuerCommonName();
}

QString Certificate::IssuerDistinguishedName() const {
    return mCert->IssuerDistinguishedName();
}

QString Certificate::KeyThumbprint() const {
    const auto key = mCert->GetPublicKey();
    return key ? key->JwkThumbprint() : QString();
}

QString Certificate::Thumbprint() const {
    return mCert->Sha1Thumbprint();
}
