#pragma once

#include <QString>
#include <QStringList>

class PrivateKey;

// The subject of a certificate signing request. Empty fields are left out of the subject.
struct CertificateRequestSubject {
    QString commonName;
    QString organization;
    QString organizationalUnit;
    QString country;  // two letters; OpenSSL refuses other lengths
    QString state;
    QString locality;
    QString emailAddress;
    QStringList dnsNames;  // each becomes one DNS entry of the subject alternative names, as given
};

// Writes PKCS#10 certificate signing requests.
class CertificateRequestGenerator {
  public:
    // A request for the key's public half with the subject and DNS names, signed with the key using
    // SHA-256, as PEM text ("-----BEGIN CERTIFICATE REQUEST-----"). Empty when a field is not
    // acceptable (for instance a country that is not two characters) or on failure.
    static QString GeneratePEM(const CertificateRequestSubject& subject, const PrivateKey& key);
};
