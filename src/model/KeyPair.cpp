/*
 * Every factory sends its key through Make, which derives the public half and draws a new UUID.
 * Imports then set the imported label, and stored keys overwrite UUID, label and description with
 * their saved values. The second FromSaveData skips Make and shares the halves of a pair already
 * loaded. The exports, thumbprint, size and type go straight to the private or public key object.
 * GenerateCSR copies the template into a CertificateRequestSubject and turns the generator's
 * refused part back into the template's field.
 */
#include "model/KeyPair.h"

#include "model/PfxContents.h"
#include "model/SigningRequestTemplate.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/CertificateRequestGenerator.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/SecureRandom.h"

#include <limits>

namespace {

// HasImportedLabel compares saved labels against this text, so changing it stops keys saved with
// the old text from being seen as still carrying the import label.
const QString kImportedLabel = QStringLiteral("Imported private key");

}  // namespace

KeyPair::KeyPair(Token, QString uuid, std::shared_ptr<PrivateKey> privateKey,
                 std::shared_ptr<PublicKey> publicKey)
    : mPrivateKey(std::move(privateKey)), mPublicKey(std::move(publicKey)), mUUID(std::move(uuid)) {}

std::shared_ptr<KeyPair> KeyPair::Make(std::shared_ptr<PrivateKey> key) {
    // Parsing or generation failures arrive here as a null key, so each factory returns null
    // without checking on its own.
    if (!key) {
        return nullptr;
    }
    auto publicKey = key->GetPublicKey();
    QString uuid = SecureRandom::Uuid();
    // Every key object holds both halves and a UUID; without them there is no key.
    if (!publicKey || uuid.isEmpty()) {
        return nullptr;
    }
    return std::make_shared<KeyPair>(Token{}, std::move(uuid), std::move(key), std::move(publicKey));
}

std::shared_ptr<KeyPair> KeyPair::FromPEM(const QString& pem, const QString& password) {
    // The text is handed to the parser as UTF-8 bytes; the label is set only when a pair was made.
    auto pair = Make(PrivateKey::FromPEM(pem.toUtf8(), password));
    if (pair) {
        pair->mLabel = kImportedLabel;
    }
    return pair;
}

std::shared_ptr<KeyPair> KeyPair::FromPFX(const QByteArray& data, const QString& password) {
    // No failure pointer is passed, so the reason a file did not open is dropped and the caller
    // only sees null.
    const auto contents = PfxContents::Load(data, password);
    return contents ? FromPFX(*contents) : nullptr;
}

std::shared_ptr<KeyPair> KeyPair::FromPFX(const PfxContents& contents) {
    // The contents keep one key: the one that belongs to their certificate, else the first.
    const auto& keys = contents.Bundle().PrivateKeys();
    // Checked before Make, since front() on an empty list would be undefined.
    if (keys.empty()) {
        return nullptr;
    }
    auto pair = Make(keys.front());
    if (pair) {
        pair->mLabel = kImportedLabel;
    }
    return pair;
}

std::shared_ptr<KeyPair> KeyPair::FromSaveData(const QString& uuid, const QString& label,
                                               const QString& description, const QString& pem) {
    // Stored keys are never encrypted. A key on a curve without a thumbprint, which earlier versions
    // stored, still loads, so that it can be listed, exported and deleted.
    auto pair = Make(PrivateKey::FromPEM(pem.toUtf8(), QString(), PrivateKey::Kinds::AnyCurve));
    if (pair) {
        // Replaces the UUID Make drew, so a stored key keeps its identity across loads.
        pair->mUUID = uuid;
        pair->mLabel = label;
        pair->mDescription = description;
    }
    return pair;
}

std::shared_ptr<KeyPair> KeyPair::FromSaveData(const QString& uuid, const QString& label,
                                               const QString& description, const KeyPair& loaded) {
    // No Make here, so no public key is derived and no UUID drawn; both objects then hold the same
    // key objects.
    auto pair = std::make_shared<KeyPair>(Token{}, uuid, loaded.mPrivateKey, loaded.mPublicKey);
    pair->mLabel = label;
    pair->mDescription = description;
    return pair;
}

std::shared_ptr<KeyPair> KeyPair::GenerateRSA(qint64 bits) {
    // Rejected before the narrowing cast, so the cast never truncates: 0, -1 and 2147483648 all
    // give null.
    if (bits <= 0 || bits > std::numeric_limits<int>::max()) {
        return nullptr;
    }
    return Make(PrivateKey::GenerateRSA(static_cast<int>(bits)));
}

std::shared_ptr<KeyPair> KeyPair::GenerateECC(Curves curve) {
    // A curve id missing from the key kinds' table gives null instead of a generation attempt.
    const keykinds::Curve* known = keykinds::FindCurve(curve);
    if (known == nullptr) {
        return nullptr;
    }
    return Make(PrivateKey::GenerateEC(QString::fromLatin1(known->name)));
}

QByteArray KeyPair::ExportPrivateKeyDER() const {
    return mPrivateKey->ToDER();
}

QString KeyPair::ExportPrivateKeyPEM(const QString& password) const {
    // The empty password selects the plain PKCS#8 form; any other text, even one space, encrypts.
    return password.isEmpty() ? mPrivateKey->ToPkcs8PEM() : mPrivateKey->ToEncryptedPkcs8PEM(password);
}

QByteArray KeyPair::ExportPublicKeyDER() const {
    return mPublicKey->ToDER();
}

QString KeyPair::ExportPublicKeyPEM() const {
    return mPublicKey->ToPEM();
}

QString KeyPair::GenerateCSR(const std::shared_ptr<SigningRequestTemplate>& requestTemplate, QString* error,
                             SigningRequestTemplate::Field* refused) const {
    if (!requestTemplate) {
        // Throws instead of returning the empty text, which callers read as a refused request.
        throw NilObjectException(QStringLiteral("A signing request template is required."));
    }
    CertificateRequestSubject subject;
    subject.commonName = requestTemplate->CommonName();
    subject.organization = requestTemplate->Organization();
    subject.organizationalUnit = requestTemplate->OrganizationalUnit();
    subject.country = requestTemplate->Country();
    subject.emailAddress = requestTemplate->EmailAddress();
    subject.locality = requestTemplate->Locality();
    subject.state = requestTemplate->State();
    // Example: " a.example,,b.example, " gives "a.example" and "b.example"; doubled, leading or
    // trailing commas add nothing, and an empty field gives no DNS names.
    for (const QString& part : requestTemplate->AlternateNames().split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) {
            subject.dnsNames.append(name);
        }
    }
    using Part = CertificateRequestSubject::Part;
    using Field = SigningRequestTemplate::Field;
    // Starts as None, which is what `refused` receives unless the generator names a part.
    Part part = Part::None;
    const QString pem = CertificateRequestGenerator::GeneratePEM(subject, *mPrivateKey, error, &part);
    if (refused != nullptr) {
        // Maps each generator part to the matching template field. DnsNames becomes
        // AlternateNames, since the DNS names were split from that field. A new Part with no case
        // here leaves `refused` unchanged.
        switch (part) {
            case Part::None:
                *refused = Field::None;
                break;
            case Part::CommonName:
                *refused = Field::CommonName;
                break;
            case Part::Organization:
                *refused = Field::Organization;
                break;
            case Part::OrganizationalUnit:
                *refused = Field::OrganizationalUnit;
                break;
            case Part::Country:
                *refused = Field::Country;
                break;
            case Part::State:
                *refused = Field::State;
                break;
            case Part::Locality:
                *refused = Field::Locality;
                break;
            case Part::EmailAddress:
                *refused = Field::EmailAddress;
                break;
            case Part::DnsNames:
                *refused = Field::AlternateNames;
                break;
        }
    }
    return pem;
}

bool KeyPair::HasImportedLabel() const {
    // Case-insensitive, so "imported private key" still counts as the import label.
    return mLabel.compare(kImportedLabel, Qt::CaseInsensitive) == 0;
}

QString KeyPair::Thumbprint() const {
    return mPrivateKey->JwkThumbprint();
}

int KeyPair::KeySize() const {
    return mPrivateKey->BitLength();
}

QString KeyPair::KeyType() const {
    return mPrivateKey->KeyType();
}
