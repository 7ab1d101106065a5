#pragma once

// PKCS#12 files laid out bag by bag, as other systems (or an attacker) write them: keys in any order,
// tied to their certificate by a local key ID or not, nested safe contents, and iteration counts that
// the file claims without their derivation ever running when it is made.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "support/TestPki.h"

namespace testsupport {

struct CraftedBag {
    enum class Kind { Certificate, ShroudedKey, PlainKey, Nested };
    Kind kind = Kind::Certificate;
    X509Handle cert;                 // Certificate
    KeyHandle key;                   // ShroudedKey, PlainKey
    QByteArray localKeyId;           // written as the bag's local key ID when not empty
    std::int64_t iterations = 2048;  // ShroudedKey: the count it is encrypted with
    std::int64_t claimed = 0;        // ShroudedKey: the count the file states instead, when not 0
                                     // (the key then no longer decrypts)
    std::vector<CraftedBag> nested;  // Nested: the bags of a safe-contents bag
};

CraftedBag CertificateBag(const TestIdentity& identity, const QByteArray& localKeyId = {});
// A shrouded key (PBE-SHA1-3DES): encrypted with `iterations`, or made with one iteration and stating
// `claimed` when that is given.
CraftedBag ShroudedKeyBag(const KeyHandle& key, const QByteArray& localKeyId = {},
                          std::int64_t iterations = 2048, std::int64_t claimed = 0);
CraftedBag PlainKeyBag(const KeyHandle& key, const QByteArray& localKeyId = {});
CraftedBag NestedBag(std::vector<CraftedBag> bags);

struct CraftedSafe {
    bool encrypted = false;  // PBE-SHA1-3DES with `iterations`
    std::int64_t iterations = 2048;
    std::vector<CraftedBag> bags;
};

// The file: its safes in order, protected by `password` (its MAC: SHA-1, `macIterations`; none for 0).
QByteArray CraftPkcs12(const QString& password, const std::vector<CraftedSafe>& safes,
                       std::int64_t macIterations = 2048);

}  // namespace testsupport
