#pragma once

#include <QString>
#include <QStringList>

class PrivateKey;

// The subject of a certificate signing request. Empty fields are left out of the subject.
struct CertificateRequestSubject {
    // What a request can be refused for: a field, the DNS names, or nothing in particular.
    enum class Part {
        None,
        CommonName,
        Organization,
        OrganizationalUnit,
        Country,
        State,
        Locality,
        EmailAddress,
        DnsNames
    };

    QString commonName;
    QString organization;
    QString organizationalUnit;
    QString country;  // two letters; OpenSSL refuses other lengths
    QString state;
    QString locality;
    QString emailAddress;
    // Each becomes one DNS entry of the subject alternative names: an ASCII name as given, an
    // international one in its ASCII form (IDNA A-labels, "bücher.example" as
    // "xn--bcher-kva.example"; a leading "*." wildcard label is kept).
    QStringList dnsNames;
};

// Writes PKCS#10 certificate signing requests.
class CertificateRequestGenerator {
  public:
    // A request for the key's public half with the subject and DNS names, signed with the key using
    // SHA-256, as PEM text ("-----BEGIN CERTIFICATE REQUEST-----"). Empty when a field is not
    // acceptable (for instance a country that is not two characters, or a DNS name that has no
    // ASCII form) or on failure; `error`, when given, then receives a message for the user that
    // names the field or name at fault, and `refused`, when given, which part of the subject that is.
    static QString GeneratePEM(const CertificateRequestSubject& subject, const PrivateKey& key,
                               QString* error = nullptr, CertificateRequestSubject::Part* refused = nullptr);
};
