/*
 * Builds the key sheet's rows once from the key kinds' table, finds an existing key's row by
 * comparing texts, and generates a key for a row.
 */
#include "windows/keys/KeyTypes.h"

#include "platform/crypto/KeyKinds.h"

namespace keytypes {

const std::vector<KeyTypeRow>& Rows() {
    // The lambda runs once, on the first call; every later call returns the same vector, so a menu
    // index taken from it stays valid.
    static const std::vector<KeyTypeRow> rows = [] {
        std::vector<KeyTypeRow> made;
        for (const keykinds::GeneratedKind& kind : keykinds::GeneratedKinds()) {
            // The row text comes from KindText, the same function MatchText uses, so an existing
            // key's text equals its row's text exactly. A kind with a curve becomes an elliptic
            // row; one without becomes an RSA row.
            made.push_back({keykinds::KindText(QString::fromLatin1(kind.type), kind.Size()), kind.rsaBits,
                            kind.curve != nullptr ? std::optional(kind.curve->id) : std::nullopt});
        }
        return made;
    }();
    return rows;
}

QString MatchText(const KeyPair& key) {
    return keykinds::KindText(key.KeyType(), key.KeySize());
}

// A linear scan that returns the first row whose text is equal.
int IndexOf(const QString& text) {
    const std::vector<KeyTypeRow>& rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::shared_ptr<KeyPair> Generate(const KeyTypeRow& row) {
    // When a curve is set, the ECC path is taken and bits is ignored.
    return row.curve ? KeyPair::GenerateECC(*row.curve) : KeyPair::GenerateRSA(row.bits);
}

}  // namespace keytypes
