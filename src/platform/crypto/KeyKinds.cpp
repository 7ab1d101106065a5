/*
 * Holds the single table of supported elliptic curves and the fixed list of key kinds a user can
 * generate, and answers lookups and display texts from them. FindCurve resolves a curve by its
 * enum value or by any of its names; GeneratedKinds sizes its entries through CurveKeySize.
 * kGeneratedKinds calls FindCurve while it is initialised, which works because kCurves is
 * constexpr and so is ready first.
 */
#include "platform/crypto/KeyKinds.h"

#include <algorithm>
#include <array>
#include <vector>

namespace keykinds {

namespace {

// The curves whose keys can be generated and have JWK thumbprints. OpenSSL 3.0
// does not know "secp256r1": it generates that curve as "prime256v1" (or
// "P-256") only.
constexpr std::array<Curve, 4> kCurves{{
    {CurveId::Secp256r1, "secp256r1", "prime256v1", "P-256", 32},
    {CurveId::Secp384r1, "secp384r1", "secp384r1", "P-384", 48},
    {CurveId::Secp224r1, "secp224r1", "secp224r1", "P-224", 28},
    {CurveId::Secp521r1, "secp521r1", "secp521r1", "P-521", 66},
}};

// The ECC entries point into kCurves and are listed smallest curve first.
const std::array<GeneratedKind, 7> kGeneratedKinds{{
    {kRsa, 2048, nullptr},
    {kRsa, 3072, nullptr},
    {kRsa, 4096, nullptr},
    {kEcc, 0, FindCurve(CurveId::Secp224r1)},
    {kEcc, 0, FindCurve(CurveId::Secp256r1)},
    {kEcc, 0, FindCurve(CurveId::Secp384r1)},
    {kEcc, 0, FindCurve(CurveId::Secp521r1)},
}};

}  // namespace

const Curve* FindCurve(CurveId id) {
    for (const Curve& curve : kCurves) {
        if (curve.id == id) {
            return &curve;
        }
    }
    return nullptr;
}

const Curve* FindCurve(QAnyStringView name) {
    for (const Curve& curve : kCurves) {
        // Each of a curve's three names matches, so "P-256", "prime256v1" and "secp256r1" all find
        // the same entry.
        for (const char* known : {curve.name, curve.openSslName, curve.jwkName}) {
            if (QAnyStringView::compare(name, QLatin1String(known), Qt::CaseInsensitive) == 0) {
                return &curve;
            }
        }
    }
    return nullptr;
}

int CurveKeySize(const Curve& curve) {
    return curve.fieldBytes * 8;
}

std::span<const GeneratedKind> GeneratedKinds() {
    return kGeneratedKinds;
}

QString HeldKindsText() {
    std::vector<const Curve*> curves;
    for (const Curve& curve : kCurves) {
        curves.push_back(&curve);
    }
    // Sorted by field size because kCurves is not in size order (256, 384, 224, 521), giving
    // P-224, P-256, P-384, P-521.
    std::sort(curves.begin(), curves.end(),
              [](const Curve* a, const Curve* b) { return a->fieldBytes < b->fieldBytes; });
    QString names;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (i > 0) {
            // With four names, indexes 1 and 2 get ", " and index 3 gets " and ".
            names += i + 1 == curves.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        }
        names += QLatin1String(curves[i]->jwkName);
    }
    return QStringLiteral("RSA keys and elliptic-curve keys on the curves ") + names;
}

QString KindText(const QString& type, int size) {
    // Upper-casing the type means "rsa" and "RSA" both give "RSA 2048".
    return type.toUpper() + QLatin1Char(' ') + QString::number(size);
}

}  // namespace keykinds
