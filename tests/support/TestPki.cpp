/*
 * Generates keys and X.509 certificates through OpenSSL, and writes them as PEM, DER, encrypted
 * key PEM and PKCS#12. Issue is the core: it fills a certificate from IssueOptions, chooses the
 * issuer name and signing key, adds extensions, signs with SHA-256, and stores both encodings plus
 * the key's PKCS#8 PEM. Failed OpenSSL steps go through Check, which throws instead of returning
 * partial results. Keys and certificates are held by shared_ptr handles that free them with
 * OpenSSL's free functions. TestPki::Get builds one shared set of identities and files on first
 * use.
 */
#include "support/TestPki.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>

#include "support/OpenSslCheck.h"

namespace testsupport {

namespace {

// Shared by every helper here, so each exception message starts with this name.
constexpr OpenSslCheck Check{"test PKI"};

// Copies the bytes the memory BIO holds so far; the BIO keeps its own buffer, so the copy must be
// made before the BIO is freed.
QByteArray BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

struct BioCloser {
    // BIO_free_all also frees any BIOs chained after this one.
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioCloser>;

// Never returns null, because Check throws first.
BioHandle MemoryBio() {
    BioHandle bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr, "memory BIO");
    return bio;
}

// Throws on null, so a KeyHandle from here is never empty; EVP_PKEY_free runs when the last handle
// goes.
KeyHandle AdoptKey(EVP_PKEY* key) {
    Check(key != nullptr, "key");
    return KeyHandle(key, EVP_PKEY_free);
}

// Appends a new RDN at the end (position -1, set 0) with the value read as UTF-8, so non-ASCII
// prefix values keep their characters; field is a short name such as CN, C or O.
void AddName(X509_NAME* name, const QString& field, const QString& value) {
    const QByteArray f = field.toUtf8();
    const QByteArray v = value.toUtf8();
    Check(X509_NAME_add_entry_by_txt(name, f.constData(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(v.constData()),
                                     static_cast<int>(v.size()), -1, 0) == 1,
          "name entry " + f.toStdString());
}

// Parses OpenSSL's extension config text, e.g. "critical,CA:TRUE", with context supplying the
// issuer and subject for values such as key identifiers; X509_add_ext keeps its own copy, so the
// local one is freed.
void AddExtension(X509* cert, X509V3_CTX* context, int nid, const QString& value) {
    const QByteArray text = value.toUtf8();
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, text.constData());
    Check(extension != nullptr, "extension " + text.toStdString());
    Check(X509_add_ext(cert, extension, -1) == 1, "add extension");
    X509_EXTENSION_free(extension);
}

// A separate library context with the legacy provider, so that making the old forms does not load
// that provider for the code under test.
OSSL_LIB_CTX* LegacyContext() {
    // Made once, on the first call, and never freed; default is loaded explicitly because
    // explicitly loading any provider stops a context from falling back to the default one.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        Check(ctx != nullptr, "library context");
        Check(OSSL_PROVIDER_load(ctx, "default") != nullptr, "default provider");
        Check(OSSL_PROVIDER_load(ctx, "legacy") != nullptr, "legacy provider");
        return ctx;
    }();
    return context;
}

}  // namespace

KeyHandle NewEcKey(const char* curve) {
    // The extra argument is the curve name; a name OpenSSL does not know makes keygen return null,
    // which AdoptKey turns into an exception.
    return AdoptKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

KeyHandle NewRsaKey(int bits) {
    // For RSA the extra argument is the modulus size, passed as size_t as the variadic
    // EVP_PKEY_Q_keygen expects.
    return AdoptKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// Generates from a context made by algorithm name, except for DSA, whose key context is made from
// freshly generated domain parameters; domain holds those parameters until the function returns.
KeyHandle NewKeyOf(const char* algorithm) {
    EVP_PKEY_CTX* context = nullptr;
    KeyHandle domain;
    if (std::string(algorithm) == "DSA") {
        // DSA keys need their domain parameters first; small ones are quick to make.
        context = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
        EVP_PKEY* parameters = nullptr;
        Check(context != nullptr && EVP_PKEY_paramgen_init(context) == 1 &&
                  EVP_PKEY_CTX_set_dsa_paramgen_bits(context, 1024) == 1 &&
                  EVP_PKEY_paramgen(context, &parameters) == 1,
              "DSA parameters");
        // The parameter context is no longer needed; the key context is made anew from the
        // parameters.
        EVP_PKEY_CTX_free(context);
        domain = AdoptKey(parameters);
        context = EVP_PKEY_CTX_new_from_pkey(nullptr, domain.get(), nullptr);
    } else {
        context = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
    }
    EVP_PKEY* key = nullptr;
    // An unsupported name fails here, with a null context or a failed init.
    Check(context != nullptr && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key) == 1,
          "key");
    EVP_PKEY_CTX_free(context);
    return AdoptKey(key);
}

// Takes P-256's prime, coefficients and order but doubles the generator, so the group matches no
// named curve; since the order is prime, 2G has the same order, keeping the pushed order and
// cofactor 1 valid.
KeyHandle NewEcKeyOnUnnamedCurve() {
    EC_GROUP* p256 = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* numbers = BN_CTX_new();
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    // Made only when the group exists; a null generator then fails the Check before any call gets
    // a null group.
    EC_POINT* generator = p256 != nullptr ? EC_POINT_new(p256) : nullptr;
    // 65 bytes: one format byte plus 32 bytes each for x and y of an uncompressed P-256 point; the
    // Check demands exactly that length.
    unsigned char point[65] = {};
    // Short-circuit && stops at the first failing step, so later calls never receive a null
    // argument.
    Check(numbers != nullptr && p != nullptr && a != nullptr && b != nullptr && generator != nullptr &&
              EC_GROUP_get_curve(p256, p, a, b, numbers) == 1 &&
              EC_POINT_dbl(p256, generator, EC_GROUP_get0_generator(p256), numbers) == 1 &&
              EC_POINT_point2oct(p256, generator, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point,
                                 numbers) == sizeof point,
          "curve parameters");
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Check(builder != nullptr &&
              OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field,
                                              0) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_EC_P, p) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_EC_A, a) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_EC_B, b) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_EC_GENERATOR, point, sizeof point) ==
                  1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_EC_ORDER, EC_GROUP_get0_order(p256)) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_EC_COFACTOR, BN_value_one()) == 1,
          "curve parameters");
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* domain = nullptr;
    // EVP_PKEY_KEY_PARAMETERS makes a domain-only object from the params, with no key in it yet.
    Check(params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
              EVP_PKEY_fromdata(context, &domain, EVP_PKEY_KEY_PARAMETERS, params) == 1,
          "curve");
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EC_POINT_free(generator);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_CTX_free(numbers);
    EC_GROUP_free(p256);
    // The domain object stays alive in curve until keygen has run; the generated key lies on this
    // unnamed curve.
    const KeyHandle curve = AdoptKey(domain);
    context = EVP_PKEY_CTX_new_from_pkey(nullptr, curve.get(), nullptr);
    EVP_PKEY* key = nullptr;
    Check(context != nullptr && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key) == 1,
          "key on the curve");
    EVP_PKEY_CTX_free(context);
    return AdoptKey(key);
}

TestIdentity Issue(const IssueOptions& options) {
    TestIdentity identity;
    identity.commonName = options.commonName;
    // Without options.key each call makes a fresh P-256 key, so two identities issued this way
    // never share a key.
    identity.key = options.key ? options.key : NewEcKey();
    identity.notBefore = options.notBefore;
    identity.notAfter = options.notAfter;

    X509* raw = X509_new();
    Check(raw != nullptr, "certificate");
    // Owned by the identity right after the null check, so the certificate is freed with it.
    identity.cert = X509Handle(raw, X509_free);
    X509* cert = identity.cert.get();
    // Version 3 is needed for the extensions added below.
    Check(X509_set_version(cert, X509_VERSION_3) == 1, "version");

    BIGNUM* serial = BN_new();
    // 63 random bits with the top bit set: the serial is always positive, exactly 63 bits long,
    // and fits in 8 DER bytes with no sign byte.
    Check(serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1, "serial");
    Check(BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr, "serial number");
    BN_free(serial);

    // Times are seconds since the Unix epoch; ASN1_TIME_set chooses UTCTime or GeneralizedTime by
    // the year.
    Check(ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(options.notBefore)) != nullptr,
          "not before");
    Check(ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(options.notAfter)) != nullptr,
          "not after");

    X509_NAME* subject = X509_get_subject_name(cert);
    // The prefix attributes come first, in the given order, and the common name last.
    for (const auto& [field, value] : options.subjectPrefix) {
        AddName(subject, field, value);
    }
    AddName(subject, QStringLiteral("CN"), options.commonName);

    // Defaults to self-signing: the certificate's own key signs, and the certificate itself is the
    // issuer in the extension context.
    EVP_PKEY* signingKey = identity.key.get();
    X509* issuerCert = cert;
    if (options.issuer != nullptr) {
        // With an issuer identity, its subject becomes this issuer name and its key signs, so
        // issuerCommonName and signingKey are ignored.
        Check(X509_set_issuer_name(cert, X509_get_subject_name(options.issuer->cert.get())) == 1, "issuer");
        signingKey = options.issuer->key.get();
        issuerCert = options.issuer->cert.get();
    } else {
        if (options.issuerCommonName.isEmpty()) {
            Check(X509_set_issuer_name(cert, subject) == 1, "issuer");
        } else {
            // An issuer named by common name alone; X509_set_issuer_name stores a copy, so the
            // temporary name is freed.
            X509_NAME* issuerName = X509_NAME_new();
            AddName(issuerName, QStringLiteral("CN"), options.issuerCommonName);
            Check(X509_set_issuer_name(cert, issuerName) == 1, "issuer");
            X509_NAME_free(issuerName);
        }
        // A foreign signing key leaves the signature unverifiable with the certificate's own key,
        // as the issuer cycle uses.
        if (options.signingKey) {
            signingKey = options.signingKey.get();
        }
    }
    // Must come before the extensions, because the subject key identifier "hash" is computed from
    // this public key.
    Check(X509_set_pubkey(cert, identity.key.get()) == 1, "public key");

    X509V3_CTX context;
    // issuerCert is where the authority key identifier is read from; it is only used when a real
    // issuer exists.
    X509V3_set_ctx(&context, issuerCert, cert, nullptr, nullptr, 0);
    AddExtension(cert, &context, NID_basic_constraints,
                 options.ca ? QStringLiteral("critical,CA:TRUE") : QStringLiteral("critical,CA:FALSE"));
    AddExtension(cert, &context, NID_key_usage,
                 options.ca ? QStringLiteral("critical,keyCertSign,cRLSign")
                            : QStringLiteral("critical,digitalSignature,keyEncipherment"));
    AddExtension(cert, &context, NID_subject_key_identifier, QStringLiteral("hash"));
    if (options.issuer != nullptr) {
        // keyid:always copies the issuer's subject key identifier, which every certificate from
        // Issue carries, and makes the step fail if it cannot.
        AddExtension(cert, &context, NID_authority_key_identifier, QStringLiteral("keyid:always"));
    }
    if (!options.dnsNames.isEmpty() || !options.ipAddresses.isEmpty()) {
        QStringList entries;
        for (const QString& name : options.dnsNames) {
            entries.append(QStringLiteral("DNS:") + name);
        }
        for (const QString& address : options.ipAddresses) {
            entries.append(QStringLiteral("IP:") + address);
        }
        AddExtension(cert, &context, NID_subject_alt_name, entries.join(QLatin1Char(',')));
    }
    // X509_sign returns the signature length, so any positive value is success; signing last
    // covers every field and extension set above.
    Check(X509_sign(cert, signingKey, EVP_sha256()) > 0, "sign");

    BioHandle pem = MemoryBio();
    Check(PEM_write_bio_X509(pem.get(), cert) == 1, "certificate PEM");
    identity.certPem = QString::fromLatin1(BioText(pem.get()));
    // Given a null pointer, i2d_X509 allocates the buffer itself; OPENSSL_free releases it after
    // the copy.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    Check(length > 0, "certificate DER");
    identity.certDer = QByteArray(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    identity.keyPem = KeyToPkcs8Pem(identity.key.get());
    return identity;
}

QString KeyToPkcs8Pem(EVP_PKEY* key) {
    BioHandle bio = MemoryBio();
    // No cipher and no password: plain PKCS#8 PEM.
    Check(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PKCS#8");
    return QString::fromLatin1(BioText(bio.get()));
}

QString KeyToEncryptedPkcs8Pem(EVP_PKEY* key, const QString& password) {
    const QByteArray secret = password.toUtf8();
    BioHandle bio = MemoryBio();
    Check(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), secret.constData(),
                                        static_cast<int>(secret.size()), nullptr, nullptr) == 1,
          "encrypted PKCS#8");
    return QString::fromLatin1(BioText(bio.get()));
}

QString KeyToEncryptedTraditionalPem(EVP_PKEY* key, const QString& password) {
    // Non-const because the traditional writer takes the password as unsigned char*, unlike the
    // PKCS#8 writer.
    QByteArray secret = password.toUtf8();
    BioHandle bio = MemoryBio();
    Check(PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_256_cbc(),
                                               reinterpret_cast<unsigned char*>(secret.data()),
                                               static_cast<int>(secret.size()), nullptr, nullptr) == 1,
          "traditional PEM");
    return QString::fromLatin1(BioText(bio.get()));
}

QByteArray MakePkcs12(const QString& password, const TestIdentity* keyOwner,
                      const std::vector<const TestIdentity*>& certificates, Pkcs12Form form,
                      bool absentPassword) {
    const QByteArray secret = password.toUtf8();
    // Only absentPassword gives null; an empty password still passes a non-null pointer to zero
    // characters.
    const char* pass = absentPassword ? nullptr : secret.constData();
    // The stack only borrows the certificates: sk_X509_free frees the stack, while the identities
    // keep owning them.
    STACK_OF(X509)* others = sk_X509_new_null();
    Check(others != nullptr, "certificate list");
    for (const TestIdentity* identity : certificates) {
        Check(sk_X509_push(others, identity->cert.get()) > 0, "certificate list");
    }
    // Without keyOwner both are null, giving a file of certificates only.
    EVP_PKEY* key = keyOwner != nullptr ? keyOwner->key.get() : nullptr;
    X509* cert = keyOwner != nullptr ? keyOwner->cert.get() : nullptr;
    PKCS12* p12 = nullptr;
    if (form == Pkcs12Form::LegacyRc2) {
        // Key bag in 3DES, certificate bag in RC2-40 from the legacy-provider context; mac_iter -1
        // leaves the MAC out so that PKCS12_set_mac adds a SHA-1 MAC with 2048 iterations, where
        // passlen -1 takes the password's string length.
        p12 = PKCS12_create_ex(pass, nullptr, key, cert, others, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                               NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0, LegacyContext(), nullptr);
        Check(p12 != nullptr, "legacy PKCS#12");
        Check(PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, EVP_sha1()) == 1, "SHA-1 MAC");
    } else {
        // Zeros select OpenSSL's default algorithms and iteration counts.
        p12 = PKCS12_create(pass, nullptr, key, cert, others, 0, 0, 0, 0, 0);
        Check(p12 != nullptr, "PKCS#12");
    }
    sk_X509_free(others);
    // Pkcs12Der frees p12, so it must not be used afterwards.
    return Pkcs12Der(p12);
}

IssuerCycle MakeIssuerCycle() {
    const KeyHandle keyA = NewEcKey();
    const KeyHandle keyB = NewEcKey();
    IssueOptions a;
    a.commonName = QStringLiteral("Cycle A");
    a.key = keyA;
    a.signingKey = keyB;
    a.issuerCommonName = QStringLiteral("Cycle B");
    a.ca = true;
    // b starts as a copy of a, so it is a CA too; its names and keys are then swapped, each
    // certificate signed with the other's key.
    IssueOptions b = a;
    b.commonName = QStringLiteral("Cycle B");
    b.key = keyB;
    b.signingKey = keyA;
    b.issuerCommonName = QStringLiteral("Cycle A");
    return {Issue(a), Issue(b)};
}

QByteArray Pkcs12Der(PKCS12* p12) {
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    // Freed before the Check, so p12 is released even when serialization fails and Check throws.
    PKCS12_free(p12);
    Check(length > 0, "PKCS#12 DER");
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QString JoinPem(const std::vector<const TestIdentity*>& certificates) {
    QString text;
    for (const TestIdentity* identity : certificates) {
        // Adds no separator; each certPem already ends with a line break, which keeps the blocks
        // apart.
        text += identity->certPem;
    }
    return text;
}

const TestPki& TestPki::Get() {
    // A function-local static: built on the first call and shared by every later call in the test
    // program.
    static const TestPki pki;
    return pki;
}

// The order matters: the intermediate names root as issuer and the leaves name the intermediate,
// so each issuer is issued before use; the files and encrypted keys at the end reuse the finished
// identities.
TestPki::TestPki() {
    password = QStringLiteral("correct horse 42");

    IssueOptions rootOptions;
    rootOptions.commonName = QStringLiteral("Dravon Test Root CA");
    rootOptions.subjectPrefix = {{QStringLiteral("C"), QStringLiteral("DE")},
                                 {QStringLiteral("O"), QStringLiteral("Dravon Test PKI")}};
    rootOptions.ca = true;
    root = Issue(rootOptions);

    IssueOptions intermediateOptions;
    intermediateOptions.commonName = QStringLiteral("Dravon Test Intermediate CA");
    intermediateOptions.subjectPrefix = rootOptions.subjectPrefix;
    intermediateOptions.ca = true;
    intermediateOptions.issuer = &root;
    intermediate = Issue(intermediateOptions);

    IssueOptions rsaOptions;
    rsaOptions.commonName = QStringLiteral("rsa.dravon.example");
    rsaOptions.issuer = &intermediate;
    rsaOptions.key = NewRsaKey(2048);
    rsaOptions.dnsNames = {QStringLiteral("rsa.dravon.example"), QStringLiteral("www.rsa.dravon.example")};
    rsaLeaf = Issue(rsaOptions);

    IssueOptions ecOptions;
    ecOptions.commonName = QStringLiteral("ec.dravon.example");
    ecOptions.issuer = &intermediate;
    ecOptions.dnsNames = {QStringLiteral("ec.dravon.example"), QStringLiteral("api.ec.dravon.example")};
    ecLeaf = Issue(ecOptions);

    IssueOptions selfOptions;
    selfOptions.commonName = QStringLiteral("self-signed.dravon.example");
    selfOptions.dnsNames = {QStringLiteral("self-signed.dravon.example")};
    selfSigned = Issue(selfOptions);

    pfxWithPassword = MakePkcs12(password, &rsaLeaf, {&intermediate, &root});
    // An empty QString without absentPassword, so this file has an empty password rather than
    // none.
    pfxEmptyPassword = MakePkcs12(QString(), &ecLeaf, {&intermediate, &root});
    pfxLegacyRc2 = MakePkcs12(password, &rsaLeaf, {&intermediate, &root}, Pkcs12Form::LegacyRc2);
    encryptedPkcs8KeyPem = KeyToEncryptedPkcs8Pem(ecLeaf.key.get(), password);
    encryptedTraditionalKeyPem = KeyToEncryptedTraditionalPem(rsaLeaf.key.get(), password);
}

}  // namespace testsupport
