#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "model/SigningRequestTemplate.h"
#include "platform/crypto/KeyKinds.h"

class PfxContents;
class PrivateKey;
class PublicKey;

// One private key of a keystore with its public key, its UUID, a label and a description. Made only
// by the factories; afterwards only Label and Description change. A keystore holds RSA keys and
// elliptic-curve keys on the curves of the key kinds' table, whose thumbprint names them: the
// factories of new keys take no others.
class KeyPair {
  public:
    // The curves of the key kinds' table (platform/crypto/KeyKinds.h).
    using Curves = keykinds::CurveId;

    // The first private key of PEM text, opened with the password when it is encrypted (the empty
    // password opens no encrypted key). Labelled "Imported private key". Null on failure, and for a
    // key of another kind than a keystore holds.
    static std::shared_ptr<KeyPair> FromPEM(const QString& pem, const QString& password);
    // The private key of a PEM bundle or PKCS#12 file (read as PEM first) that belongs to the
    // certificate Certificate::FromPFX chooses from it, else its first key. Labelled "Imported
    // private key". Null when the data does not open with the password or holds no key of the kinds a
    // keystore holds.
    static std::shared_ptr<KeyPair> FromPFX(const QByteArray& data, const QString& password);
    // The same key from contents already opened, so that the file is not parsed again.
    static std::shared_ptr<KeyPair> FromPFX(const PfxContents& contents);
    // A stored key: the unencrypted PEM of ExportPrivateKeyPEM("") with its stored UUID, label and
    // description, all kept unchanged. Null when the PEM does not load. An elliptic-curve key on
    // another curve, which earlier versions stored, loads too; its Thumbprint is empty.
    static std::shared_ptr<KeyPair> FromSaveData(const QString& uuid, const QString& label,
                                                 const QString& description, const QString& pem);
    // The same over the halves of a pair loaded before from the same stored PEM. They are shared,
    // since they never change, so nothing is decoded or derived again.
    static std::shared_ptr<KeyPair> FromSaveData(const QString& uuid, const QString& label,
                                                 const QString& description, const KeyPair& loaded);
    // New keys with a new UUID and empty label and description; null when generation fails.
    static std::shared_ptr<KeyPair> GenerateRSA(qint64 bits);
    static std::shared_ptr<KeyPair> GenerateECC(Curves curve);

    // RSA: PKCS#1 RSAPrivateKey; elliptic curve: SEC1 ECPrivateKey.
    QByteArray ExportPrivateKeyDER() const;
    // PKCS#8 PEM; encrypted (PBES2, AES-256-CBC) with the password when it is not empty.
    QString ExportPrivateKeyPEM(const QString& password) const;
    // RSA: PKCS#1 RSAPublicKey; elliptic curve: SubjectPublicKeyInfo.
    QByteArray ExportPublicKeyDER() const;
    // SubjectPublicKeyInfo PEM.
    QString ExportPublicKeyPEM() const;

    // A PKCS#10 request signed with this key for the template's subject; each comma-separated
    // alternate name, trimmed, becomes a DNS name (an international one in its ASCII form). The
    // empty text when the request cannot be made (for instance a country that is not two
    // characters, or a name that is no valid domain name); `error`, when given, then receives a
    // message for the user that names what was refused, and `refused`, when given, the template's
    // field at fault (None when no one field is). Throws NilObjectException for a null template.
    QString GenerateCSR(const std::shared_ptr<SigningRequestTemplate>& requestTemplate,
                        QString* error = nullptr, SigningRequestTemplate::Field* refused = nullptr) const;

    // The SHA-256 JWK thumbprint of the key (equal to Certificate::KeyThumbprint of its certificates);
    // empty only for a stored key on a curve without one, which then names and ties nothing.
    QString Thumbprint() const;
    // RSA: modulus bits; elliptic curve: field size in whole bytes times 8 (secp521r1 gives 528).
    int KeySize() const;
    // "RSA" or "ECC".
    QString KeyType() const;
    QString UUID() const { return mUUID; }

    QString Label() const { return mLabel; }
    // Whether the label is still the one an import gives ("Imported private key", in any letter
    // case), which saving the key's certificate replaces by the certificate's name.
    bool HasImportedLabel() const;
    void SetLabel(const QString& label) { mLabel = label; }
    QString Description() const { return mDescription; }
    void SetDescription(const QString& description) { mDescription = description; }

    // The key objects of the cryptography layer (the objects themselves, not copies).
    const std::shared_ptr<PrivateKey>& CryptoPrivateKey() const { return mPrivateKey; }
    const std::shared_ptr<PublicKey>& CryptoPublicKey() const { return mPublicKey; }

  private:
    struct Token {};

    static std::shared_ptr<KeyPair> Make(std::shared_ptr<PrivateKey> key);

  public:
    KeyPair(Token, QString uuid, std::shared_ptr<PrivateKey> privateKey,
            std::shared_ptr<PublicKey> publicKey);

  private:
    QString mDescription;
    QString mLabel;
    std::shared_ptr<PrivateKey> mPrivateKey;
    std::shared_ptr<PublicKey> mPublicKey;
    QString mUUID;
};
