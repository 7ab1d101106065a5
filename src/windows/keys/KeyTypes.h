#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "model/KeyPair.h"

// The kinds of private key a user can generate, as the key sheet's rows: the
// key kinds' table (platform/crypto/KeyKinds.h) in its order. The row text is
// both what the sheet shows and how an existing key finds its row ("ECC 528" is
// secp521r1: the key size counts whole bytes of the field).
namespace keytypes {

struct KeyTypeRow {
    QString text;
    // RSA: the modulus bits; elliptic curve: unused.
    qint64 bits;
    // Elliptic curve only.
    std::optional<KeyPair::Curves> curve;
};

const std::vector<KeyTypeRow>& Rows();

// The row text of an existing key: its upper-cased type and its size in plain
// digits, whatever the locale ("RSA 4096").
QString MatchText(const KeyPair& key);

// The index of the row whose text is `text`; -1 when none is.
int IndexOf(const QString& text);

// A new key of the row's kind; null when generation failed.
std::shared_ptr<KeyPair> Generate(const KeyTypeRow& row);

}  // namespace keytypes
