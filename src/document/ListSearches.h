#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "model/QueryClause.h"

class Certificate;
class Document;
class KeyPair;
class SigningRequest;

// What the document window's two lists show: the items of a folder that match
// the search text, in the lists' order, the first rows only. The window and the
// benchmarks run these same functions.
namespace listsearch {

// Each list shows the first rows of its order, no more.
constexpr qint64 kRowLimit = 100;

// The certificates list's condition for a search text: thumbprint or key
// thumbprint equal to it, or common name containing it. Null for "".
QueryClausePtr CertificateCondition(const QString& text);
// The keys list's condition: label or description containing the text, or
// thumbprint equal to it. Null for "".
QueryClausePtr KeyCondition(const QString& text);

// The rows of the lists for `folder` ("" for all) and the search text, the
// certificates by expiry and the keys by label.
std::vector<std::shared_ptr<Certificate>> Certificates(Document& document, const QString& folder,
                                                       const QString& text);
std::vector<std::shared_ptr<KeyPair>> Keys(Document& document, const QString& folder, const QString& text);

// The keys list's "Certs" column, one count per key in order: the key's stored
// certificates anywhere in the keystore, whatever the folder or search, at most
// kRowLimit. One statement for all the keys; no certificate is loaded.
std::vector<qint64> CertificateCounts(Document& document, const std::vector<std::shared_ptr<KeyPair>>& keys);

// The signing requests of a key whose common name or e-mail address contains
// the text (all of them for ""), newest first, the first rows only. A key without
// a thumbprint has none.
QueryClausePtr SigningRequestCondition(const KeyPair& key, const QString& text);
std::vector<std::shared_ptr<SigningRequest>> SigningRequests(Document& document, const KeyPair& key,
                                                             const QString& text);

}  // namespace listsearch
