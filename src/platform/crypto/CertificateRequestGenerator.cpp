/*
 * Builds a PKCS#10 request in a fixed order: DNS names are converted to their ASCII form first,
 * then the subject attributes are appended in table order, then the alternative names extension,
 * the public key and a SHA-256 signature are added, and the result is written as PEM. The first
 * step that fails stops the build. Its message and the part of the subject at fault go out through
 * the optional error and refused pointers, and success clears both.
 */
#include "platform/crypto/CertificateRequestGenerator.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"

#include <openssl/pem.h>
#include <QUrl>
#include <algorithm>

using namespace openssl_support;

namespace {

// The subject's attributes in the order they are written, with the name a message gives each.
struct SubjectField {
    int nid;
    const char* label;
    QString CertificateRequestSubject::*value;
    CertificateRequestSubject::Part part;
};

using Part = CertificateRequestSubject::Part;

// The table's order is both the order of the attributes in the subject name and the order in which
// fields are checked, so when several fields are refused, the earliest one here is reported.
const SubjectField kSubjectFields[] = {
    {NID_countryName, "country", &CertificateRequestSubject::country, Part::Country},
    {NID_stateOrProvinceName, "state", &CertificateRequestSubject::state, Part::State},
    {NID_localityName, "locality", &CertificateRequestSubject::locality, Part::Locality},
    {NID_organizationName, "organization", &CertificateRequestSubject::organization, Part::Organization},
    {NID_organizationalUnitName, "organizational unit", &CertificateRequestSubject::organizationalUnit,
     Part::OrganizationalUnit},
    {NID_commonName, "common name", &CertificateRequestSubject::commonName, Part::CommonName},
    {NID_pkcs9_emailAddress, "e-mail address", &CertificateRequestSubject::emailAddress, Part::EmailAddress},
};

bool AddField(X509_NAME* name, int nid, const QString& value) {
    // An empty value adds nothing and counts as accepted.
    if (value.isEmpty()) {
        return true;
    }
    const QByteArray utf8 = value.toUtf8();
    // OpenSSL enforces each attribute's string type and length limits here.
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(utf8.constData()),
                                      static_cast<int>(utf8.size()), -1, 0) == 1;
}

// A dNSName is an IA5String: an international name goes in as its A-labels, which is what
// every certificate authority and client expects. Empty when the name has no ASCII form.
QByteArray AsciiDnsName(const QString& name) {
    // An all-ASCII name is passed on unchanged, without checking that it is a valid domain name.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        return name.toLatin1();
    }
    // The wildcard label is no part of the domain name proper, and the conversion refuses it.
    const QLatin1String wildcard("*.");
    const bool isWildcard = name.startsWith(wildcard);
    // For "*.bücher.example" the conversion sees "bücher.example" and gives
    // "xn--bcher-kva.example"; the wildcard is then put back in front.
    const QByteArray ace = QUrl::toAce(isWildcard ? name.mid(wildcard.size()) : name);
    // An empty result from QUrl::toAce means the name has no ASCII form.
    if (ace.isEmpty()) {
        return {};
    }
    return isWildcard ? QByteArray(wildcard.data(), wildcard.size()) + ace : ace;
}

// The names are built as values, never parsed from configuration text, so a name cannot smuggle in
// another kind of entry.
bool AddAlternativeNames(X509_REQ* request, const QList<QByteArray>& dnsNames) {
    // No names means no extension at all, rather than an empty one.
    if (dnsNames.isEmpty()) {
        return true;
    }
    Owned<GENERAL_NAMES> names(GENERAL_NAMES_new());
    if (!names) {
        return false;
    }
    for (const QByteArray& bytes : dnsNames) {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (text == nullptr ||
            ASN1_STRING_set(text, bytes.constData(), static_cast<int>(bytes.size())) != 1) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        GENERAL_NAME* name = GENERAL_NAME_new();
        if (name == nullptr) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        // From here the name owns the string, and once pushed, the stack owns the name; each
        // failure path frees only what nothing owns yet.
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
            GENERAL_NAME_free(name);
            return false;
        }
    }
    STACK_OF(X509_EXTENSION)* extensions = nullptr;
    // X509V3_add1_i2d encodes its own extension from names, which stays with its Owned holder; the
    // extension stack is freed after X509_REQ_add_extensions has put it into the request.
    bool ok = X509V3_add1_i2d(&extensions, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
              X509_REQ_add_extensions(request, extensions) == 1;
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return ok;
}

}  // namespace

QString CertificateRequestGenerator::GeneratePEM(const CertificateRequestSubject& subject,
                                                 const PrivateKey& key, QString* error, Part* refused) {
    CryptoLibrary::Initialize();
    const auto fail = [error, refused](const QString& message, Part part = Part::None) {
        ClearErrors();
        if (error != nullptr) {
            *error = message;
        }
        if (refused != nullptr) {
            *refused = part;
        }
        return QString();
    };
    const QString notMade = QStringLiteral("The signing request could not be made.");

    // Names are converted before the request exists, so a bad name fails with Part::DnsNames
    // before any subject field is checked.
    QList<QByteArray> dnsNames;
    for (const QString& dnsName : subject.dnsNames) {
        QByteArray ascii = AsciiDnsName(dnsName);
        if (ascii.isEmpty()) {
            return fail(QStringLiteral("The alternate name \"%1\" is not a valid domain name.").arg(dnsName),
                        Part::DnsNames);
        }
        dnsNames.append(std::move(ascii));
    }

    Owned<X509_REQ> request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
        return fail(notMade);
    }
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    for (const SubjectField& field : kSubjectFields) {
        // A country of "USA" is refused here and yields the message The country "USA" cannot be
        // used in a signing request, with Part::Country.
        if (!AddField(name, field.nid, subject.*field.value)) {
            return fail(QStringLiteral("The %1 \"%2\" cannot be used in a signing request.")
                            .arg(QLatin1String(field.label), subject.*field.value),
                        field.part);
        }
    }
    auto bio = WriteBio();
    // The public key is set before signing because the signature covers it; X509_REQ_sign returns
    // the signature's size, so zero or less means failure.
    if (!AddAlternativeNames(request.get(), dnsNames) ||
        X509_REQ_set_pubkey(request.get(), key.Native()) != 1 ||
        X509_REQ_sign(request.get(), key.Native(), EVP_sha256()) <= 0 || !bio ||
        PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) {
        return fail(notMade);
    }
    if (error != nullptr) {
        error->clear();
    }
    if (refused != nullptr) {
        *refused = Part::None;
    }
    // PEM output is ASCII, so decoding it as Latin-1 keeps it unchanged.
    return QString::fromLatin1(BioBytes(bio.get()));
}
