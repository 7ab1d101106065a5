#include "platform/crypto/CertificateRequestGenerator.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"

#include <openssl/pem.h>

using namespace openssl_support;

namespace {

bool AddField(X509_NAME* name, int nid, const QString& value) {
    if (value.isEmpty()) {
        return true;
    }
    const QByteArray utf8 = value.toUtf8();
    // OpenSSL enforces each attribute's string type and length limits here.
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(utf8.constData()),
                                      static_cast<int>(utf8.size()), -1, 0) == 1;
}

// The names are built as values, never parsed from configuration text, so a name cannot smuggle in
// another kind of entry.
bool AddAlternativeNames(X509_REQ* request, const QStringList& dnsNames) {
    if (dnsNames.isEmpty()) {
        return true;
    }
    Owned<GENERAL_NAMES> names(GENERAL_NAMES_new());
    if (!names) {
        return false;
    }
    for (const QString& dnsName : dnsNames) {
        const QByteArray bytes = dnsName.toUtf8();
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
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
            GENERAL_NAME_free(name);
            return false;
        }
    }
    STACK_OF(X509_EXTENSION)* extensions = nullptr;
    bool ok = X509V3_add1_i2d(&extensions, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
              X509_REQ_add_extensions(request, extensions) == 1;
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return ok;
}

}  // namespace

QString CertificateRequestGenerator::GeneratePEM(const CertificateRequestSubject& subject,
                                                 const PrivateKey& key) {
    CryptoLibrary::Initialize();
    Owned<X509_REQ> request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
        ClearErrors();
        return {};
    }
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    const bool ok = AddField(name, NID_countryName, subject.country) &&
                    AddField(name, NID_stateOrProvinceName, subject.state) &&
                    AddField(name, NID_localityName, subject.locality) &&
                    AddField(name, NID_organizationName, subject.organization) &&
                    AddField(name, NID_organizationalUnitName, subject.organizationalUnit) &&
                    AddField(name, NID_commonName, subject.commonName) &&
                    AddField(name, NID_pkcs9_emailAddress, subject.emailAddress) &&
                    AddAlternativeNames(request.get(), subject.dnsNames) &&
                    X509_REQ_set_pubkey(request.get(), key.Native()) == 1 &&
                    X509_REQ_sign(request.get(), key.Native(), EVP_sha256()) > 0;
    auto bio = WriteBio();
    if (!ok || !bio || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) {
        ClearErrors();
        return {};
    }
    return QString::fromLatin1(BioBytes(bio.get()));
}
