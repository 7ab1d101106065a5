/*
 * Builds the query clauses and runs the Document queries behind the window's certificate, key and
 * signing-request lists. Search text becomes an any-of group of column matches, or no clause for
 * empty text. Each list passes its sort column, direction, kRowLimit and offset 0.
 * CertificateCounts asks for the counts of all keys in one call and lines them up with the key
 * order.
 */
#include "document/ListSearches.h"

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/SigningRequest.h"

namespace listsearch {
namespace {

QueryClausePtr Match(const QString& column, QueryMatch::Operators op, const QString& value) {
    return std::make_shared<QueryMatch>(column, op, value);
}

// Any one of the conditions matches.
QueryClausePtr AnyOf(std::initializer_list<QueryClausePtr> conditions) {
    // The group is built with false; SigningRequestCondition builds its outer group with true and
    // nests this any-of group inside it.
    return std::make_shared<QueryGroup>(false, conditions);
}

}  // namespace

QueryClausePtr CertificateCondition(const QString& text) {
    if (text.isEmpty()) {
        return nullptr;
    }
    // Thumbprints must match whole while common names match by substring. Example: "exam" finds a
    // certificate named "example.com", but not one whose thumbprint merely contains "exam".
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
    // Empty text gives a null condition, so the folder's certificates are listed unfiltered by
    // text, sorted on expires with the flag true.
    return document.GetCertificates(folder, CertificateCondition(text), QStringLiteral("expires"), true,
                                    kRowLimit, 0);
}

std::vector<KeyPairPtr> Keys(Document& document, const QString& folder, const QString& text) {
    // Same shape as the certificate list, sorted on the label column.
    return document.GetKeys(folder, KeyCondition(text), QStringLiteral("label"), true, kRowLimit, 0);
}

std::vector<qint64> CertificateCounts(Document& document, const std::vector<std::shared_ptr<KeyPair>>& keys) {
    QStringList thumbprints;
    thumbprints.reserve(static_cast<qsizetype>(keys.size()));
    for (const auto& key : keys) {
        thumbprints.append(key->Thumbprint());
    }
    // kRowLimit caps each count, so a key with more certificates than that shows the limit.
    const QHash<QString, qint64> counted = document.CountCertificatesOfKeys(thumbprints, kRowLimit);
    std::vector<qint64> counts;
    counts.reserve(keys.size());
    for (const QString& thumbprint : std::as_const(thumbprints)) {
        // value() gives 0 for a thumbprint missing from the result, so a key with no certificates
        // counts 0. Keys with equal thumbprints share one count.
        counts.push_back(counted.value(thumbprint));
    }
    return counts;
}

QueryClausePtr SigningRequestCondition(const KeyPair& key, const QString& text) {
    // The outer group always holds the key's thumbprint match and gains the text's any-of group
    // only for non-empty text.
    auto condition = std::make_shared<QueryGroup>(
        true, std::initializer_list<QueryClausePtr>{
                  Match(QStringLiteral("key_thumbprint"), QueryMatch::Operators::Equals, key.Thumbprint())});
    if (!text.isEmpty()) {
        condition->Add(
            AnyOf({Match(QStringLiteral("common_name"), QueryMatch::Operators::Contains, text),
                   Match(QStringLiteral("email_address"), QueryMatch::Operators::Contains, text)}));
    }
    return condition;
}

std::vector<SigningRequestPtr> SigningRequests(Document& document, const KeyPair& key, const QString& text) {
    // The empty thumbprint of a key stored by an earlier version ties it to no request.
    if (key.Thumbprint().isEmpty()) {
        return {};
    }
    // A null folder string searches every folder, sorted on created with the flag false.
    return document.GetSigningRequests(QString(), SigningRequestCondition(key, text),
                                       QStringLiteral("created"), false, kRowLimit, 0);
}

}  // namespace listsearch
