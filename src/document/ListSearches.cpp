#include "document/ListSearches.h"

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"

namespace listsearch {
namespace {

QueryClausePtr Match(const QString& column, QueryMatch::Operators op, const QString& value) {
    return std::make_shared<QueryMatch>(column, op, value);
}

// Any one of the conditions matches.
QueryClausePtr AnyOf(std::initializer_list<QueryClausePtr> conditions) {
    return std::make_shared<QueryGroup>(false, conditions);
}

}  // namespace

QueryClausePtr CertificateCondition(const QString& text) {
    if (text.isEmpty()) {
        return nullptr;
    }
    return AnyOf({Match(QStringLiteral("thumbprint"), QueryMatch::Operators::Equals, text),
                  Match(QStringLiteral("key_thumbprint"), QueryMatch::Operators::Equals, text),
                  Match(QStringLiteral("subject_cn"), QueryMatch::Operators::Contains, text)});
}

QueryClausePtr KeyCondition(const QString& text) {
    if (text.isEmpty()) {
        return nullptr;
    }
    return AnyOf({Match(QStringLiteral("label"), QueryMatch::Operators::Contains, text),
                  Match(QStringLiteral("description"), QueryMatch::Operators::Contains, text),
                  Match(QStringLiteral("thumbprint"), QueryMatch::Operators::Equals, text)});
}

std::vector<CertificatePtr> Certificates(Document& document, const QString& folder, const QString& text) {
    return document.GetCertificates(folder, CertificateCondition(text), QStringLiteral("expires"), true,
                                    kRowLimit, 0);
}

std::vector<KeyPairPtr> Keys(Document& document, const QString& folder, const QString& text) {
    return document.GetKeys(folder, KeyCondition(text), QStringLiteral("label"), true, kRowLimit, 0);
}

qint64 CertificateCountOfKey(Document& document, const KeyPair& key) {
    return static_cast<qint64>(document
                                   .GetCertificates(QString(),
                                                    Match(QStringLiteral("key_thumbprint"),
                                                          QueryMatch::Operators::Equals, key.Thumbprint()),
                                                    QStringLiteral("expires"), true, kRowLimit, 0)
                                   .size());
}

}  // namespace listsearch
