/*
 * Reads facts from an OpenSSL key for the two kinds the layer handles, RSA and EC: its kind, its
 * size in bits and its JWK thumbprint. Curve resolves an EC key's group name through the keykinds
 * table first and builds the group only for curves not in it. Parameter exports key components as
 * big-endian bytes, and JwkThumbprint joins them into the canonical JSON and hashes it with
 * SHA-256.
 */
#include "platform/crypto/KeyDetails.h"

#include "platform/crypto/KeyKinds.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

using namespace openssl_support;

namespace key_details {

namespace {

struct CurveInfo {
    QString jwkName;  // empty when JWK names no such curve
    int fieldBytes = 0;
};

std::optional<CurveInfo> Curve(const EVP_PKEY* key) {
    char name[80] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1) {
        ClearErrors();
        return std::nullopt;
    }
    // The curves of the table have their sizes there; building a group only to
    // ask for its size costs more than the rest of a thumbprint.
    if (const keykinds::Curve* known = keykinds::FindCurve(QLatin1String(name, qsizetype(length)))) {
        return CurveInfo{QString::fromLatin1(known->jwkName), known->fieldBytes};
    }
    // A curve not in the table gets no JWK name, so its keys have a bit length but no thumbprint.
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)));
    if (!group) {
        ClearErrors();
        return std::nullopt;
    }
    CurveInfo info;
    // The degree is rounded up to whole bytes: a 521-bit field gives (521 + 7) / 8 = 66 bytes.
    info.fieldBytes = (EC_GROUP_get_degree(group.get()) + 7) / 8;
    return info;
}

// The big-endian bytes of a key parameter, left-padded with zeros to `width` when it is not 0.
QByteArray Parameter(const EVP_PKEY* key, const char* name, int width) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || raw == nullptr) {
        ClearErrors();
        return {};
    }
    Owned<BIGNUM> value(raw);
    // A width of 0 takes the value's own minimal length, with no leading zero bytes.
    const int size = width > 0 ? width : BN_num_bytes(value.get());
    // A value wider than the requested width is refused rather than cut.
    if (size <= 0 || BN_num_bytes(value.get()) > size) {
        return {};
    }
    QByteArray bytes(size, '\0');
    if (BN_bn2binpad(value.get(), reinterpret_cast<unsigned char*>(bytes.data()), size) != size) {
        return {};
    }
    return bytes;
}

}  // namespace

bool IsSupported(const EVP_PKEY* key) {
    return key != nullptr && (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "EC"));
}

QString KeyType(const EVP_PKEY* key) {
    if (key == nullptr) {
        return {};
    }
    if (EVP_PKEY_is_a(key, "RSA")) {
        return QString::fromLatin1(keykinds::kRsa);
    }
    if (EVP_PKEY_is_a(key, "EC")) {
        return QString::fromLatin1(keykinds::kEcc);
    }
    return {};
}

int BitLength(const EVP_PKEY* key) {
    if (key == nullptr) {
        return 0;
    }
    if (EVP_PKEY_is_a(key, "EC")) {
        if (const auto curve = Curve(key)) {
            return curve->fieldBytes * 8;
        }
        // Without a curve, the key's bit count is rounded up to a whole byte: 521 becomes 528.
        return (EVP_PKEY_get_bits(key) + 7) / 8 * 8;
    }
    return EVP_PKEY_get_bits(key);
}

QString JwkThumbprint(const EVP_PKEY* key) {
    if (key == nullptr) {
        return {};
    }
    // The required members only, in lexicographic order, without white space (RFC 7638).
    QByteArray json;
    if (EVP_PKEY_is_a(key, "RSA")) {
        // RSA members use width 0, so n and e enter the thumbprint without leading zeros.
        const QByteArray n = Parameter(key, OSSL_PKEY_PARAM_RSA_N, 0);
        const QByteArray e = Parameter(key, OSSL_PKEY_PARAM_RSA_E, 0);
        if (n.isEmpty() || e.isEmpty()) {
            return {};
        }
        json = "{\"e\":\"" + Base64Url(e) + "\",\"kty\":\"RSA\",\"n\":\"" + Base64Url(n) + "\"}";
    } else if (EVP_PKEY_is_a(key, "EC")) {
        const auto curve = Curve(key);
        // EC keys on curves with no JWK name have no thumbprint.
        if (!curve || curve->jwkName.isEmpty()) {
            return {};
        }
        // EC coordinates are padded to the field size, so an x whose top byte is zero still takes
        // 32 bytes on a 256-bit field.
        const QByteArray x = Parameter(key, OSSL_PKEY_PARAM_EC_PUB_X, curve->fieldBytes);
        const QByteArray y = Parameter(key, OSSL_PKEY_PARAM_EC_PUB_Y, curve->fieldBytes);
        if (x.isEmpty() || y.isEmpty()) {
            return {};
        }
        json = "{\"crv\":\"" + curve->jwkName.toLatin1() + "\",\"kty\":\"EC\",\"x\":\"" + Base64Url(x) +
               "\",\"y\":\"" + Base64Url(y) + "\"}";
    } else {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(json.constData(), static_cast<size_t>(json.size()), digest, &digestLength, EVP_sha256(),
                   nullptr) != 1) {
        ClearErrors();
        return {};
    }
    return QString::fromLatin1(
        Base64Url(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(digestLength))));
}

}  // namespace key_details
