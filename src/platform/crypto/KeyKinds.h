#pragma once

#include <QAnyStringView>
#include <QString>
#include <span>

// The kinds of key a keystore holds, in the one table every layer reads: the
// key types by the names the keystore stores, the elliptic curves with their
// names and sizes, and the kinds a user can generate, in the order they are
// offered.
namespace keykinds {

// The key types, as KeyType() gives them and the keystore stores them.
inline constexpr char kRsa[] = "RSA";
inline constexpr char kEcc[] = "ECC";

// The elliptic curves, by the values a keystore's callers choose them with.
enum class CurveId { Secp256r1 = 0, Secp384r1 = 1, Secp224r1 = 2, Secp521r1 = 3 };

struct Curve {
    CurveId id;
    const char* name;         // the SEC name: "secp256r1"
    const char* openSslName;  // the name OpenSSL 3.0 gives a key's group and generates by: "prime256v1"
    const char* jwkName;      // the name a JWK thumbprint carries: "P-256"
    int fieldBytes;           // the size of the field, in whole bytes
};

// The curve by its value; null for a value that names none.
const Curve* FindCurve(CurveId id);
// The curve by any of its names (SEC, OpenSSL or JWK), letter case ignored;
// null for another curve.
const Curve* FindCurve(QAnyStringView name);

// A key's size as a keystore counts it: RSA, the modulus bits; an elliptic
// curve, the field size in whole bytes times 8 (secp521r1 gives 528).
int CurveKeySize(const Curve& curve);

// A kind of key a user can generate.
struct GeneratedKind {
    const char* type;    // kRsa or kEcc
    int rsaBits;         // RSA only
    const Curve* curve;  // elliptic curve only
    int Size() const { return curve != nullptr ? CurveKeySize(*curve) : rsaBits; }
};
// In the order the key sheet offers them.
std::span<const GeneratedKind> GeneratedKinds();

// The kinds a keystore holds, for a message: "RSA keys and elliptic-curve keys on the curves P-224,
// P-256, P-384 and P-521".
QString HeldKindsText();

// How the key sheet names a kind: the type in capitals, a blank and the size in
// plain digits, whatever the locale ("RSA 4096", "ECC 528"). An existing key
// finds its row by this text.
QString KindText(const QString& type, int size);

}  // namespace keykinds
