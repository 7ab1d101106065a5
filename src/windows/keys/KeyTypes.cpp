#include "windows/keys/KeyTypes.h"

namespace keytypes {

const std::vector<KeyTypeRow>& Rows() {
    static const std::vector<KeyTypeRow> rows{
        {QStringLiteral("RSA 2048"), 2048, std::nullopt},
        {QStringLiteral("RSA 3072"), 3072, std::nullopt},
        {QStringLiteral("RSA 4096"), 4096, std::nullopt},
        {QStringLiteral("ECC 224"), 0, KeyPair::Curves::Secp224r1},
        {QStringLiteral("ECC 256"), 0, KeyPair::Curves::Secp256r1},
        {QStringLiteral("ECC 384"), 0, KeyPair::Curves::Secp384r1},
        {QStringLiteral("ECC 528"), 0, KeyPair::Curves::Secp521r1},
    };
    return rows;
}

QString MatchText(const KeyPair& key) {
    return key.KeyType().toUpper() + QLatin1Char(' ') + QString::number(key.KeySize());
}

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
    return row.curve ? KeyPair::GenerateECC(*row.curve) : KeyPair::GenerateRSA(row.bits);
}

}  // namespace keytypes
