#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

class SigningRequestTemplate;

// One stored certificate signing request. Never changes once made.
class SigningRequest {
  public:
    // Keeps an immutable version of `requestTemplate` (the template itself when it is immutable, else
    // a snapshot); throws NilObjectException when it is null. The texts and time are kept unchecked.
    SigningRequest(const QString& uuid, const QString& keyThumbprint,
                   const std::shared_ptr<SigningRequestTemplate>& requestTemplate, const QString& pem,
                   const QDateTime& created);

    QString UUID() const { return mRequestUUID; }
    QDateTime Created() const { return mCreated; }
    // The thumbprint of the key that signed the request.
    QString KeyThumbprint() const { return mKeyThumbprint; }
    QString PEM() const { return mPEM; }
    // The subject the request was made from; always an immutable template.
    std::shared_ptr<SigningRequestTemplate> Template() const { return mTemplate; }

  private:
    QDateTime mCreated;
    QString mKeyThumbprint;
    QString mPEM;
    QString mRequestUUID;
    std::shared_ptr<SigningRequestTemplate> mTemplate;
};
