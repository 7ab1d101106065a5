// Item queries and lookups of the keystore document.
#include <QDateTime>

#include "document/Document.h"
#include "document/DocumentItemKind.h"
#include "document/FolderPaths.h"
#include "document/StoredTimes.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "platform/database/SQLiteDatabase.h"

namespace {

// Keeps what was read from a stored PEM for the next list, within a bound on
// what a long session holds; starting afresh is cheap.
template <typename Item>
void KeepLoaded(QHash<QString, std::shared_ptr<const Item>>& loaded, const QString& pem,
                const std::shared_ptr<const Item>& item) {
    // When the cache already holds 4096 entries it is emptied whole before the insert, so it never
    // grows past that count. Dropped PEMs are simply decoded again on a later list.
    constexpr qsizetype kLoadedLimit = 4096;
    if (loaded.size() >= kLoadedLimit) {
        loaded.clear();
    }
    loaded.insert(pem, item);
}

// The rows of one kind of item in `folder` (and every folder below it) that
// meet the clause, in the given order and page, each made into an item by
// `make`; rows it makes nothing of are left out.
template <typename Item, typename Make>
std::vector<Item> ListItems(SQLiteDatabase& database, const DocumentItemKind& kind, const QString& folder,
                            const QueryClausePtr& clause, const QString& sortColumn, bool ascending,
                            qint64 limit, qint64 offset, Make&& make) {
    // counter is the next free ?N. The folder's two values and the clause's values therefore get
    // distinct numbers: with a folder, the clause starts at ?3.
    QString conditions;
    qint64 counter = 1;
    QVariantList values;
    if (!folder.isEmpty()) {
        // A folder covers itself and every folder below it by a range on path, low <= path < high,
        // with both bounds from RangeBelow of the normalized folder path.
        conditions =
            QStringLiteral(
                "%1 IN (SELECT %1 FROM %2 WHERE folder_uuid IN (SELECT folder_uuid FROM folders WHERE "
                "path >= ?%3 AND path < ?%4))")
                .arg(kind.idColumn, kind.linkTable, QString::number(counter), QString::number(counter + 1));
        const folderpaths::PrefixRange range = folderpaths::RangeBelow(folderpaths::Normalized(folder));
        values << range.low << range.high;
        counter += 2;
    }
    if (clause) {
        // The clause gets the next free placeholder number and appends its own values. An empty
        // text adds no condition.
        const QString text = clause->SQL(counter, values);
        if (!text.isEmpty()) {
            conditions = conditions.isEmpty() ? text : conditions + QStringLiteral(" AND ") + text;
        }
    }
    QString sql = kind.listStatement;
    if (!conditions.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + conditions;
    }
    // Sort column, direction, limit and offset are written into the text, not bound.
    sql += QStringLiteral(" ORDER BY %1 %2 LIMIT %3 OFFSET %4;")
               .arg(sortColumn, ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"),
                    QString::number(limit), QString::number(offset));

    std::vector<Item> items;
    const RowSet rows = database.SelectSQL(sql, values);
    // The row count is an upper bound, because rows that make turns into nothing are skipped.
    items.reserve(static_cast<std::size_t>(rows.RowCount()));
    for (const DatabaseRow& row : rows) {
        // A null from make drops the row, so a page can be shorter than limit even when more rows
        // exist.
        if (Item item = make(row)) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace

std::vector<CertificatePtr> Document::GetCertificates(const QString& folder, const QueryClausePtr& clause,
                                                      const QString& sortColumn, bool ascending, qint64 limit,
                                                      qint64 offset) {
    // Certificates are cached decoded, keyed by their PEM text; each row then gets its own object
    // over the cached one.
    return ListItems<CertificatePtr>(
        *mDatabase, itemkinds::kCertificates, folder, clause, sortColumn, ascending, limit, offset,
        [this](const DatabaseRow& row) -> CertificatePtr {
            const auto text = [&row](const char* column) {
                return row.Column(QString::fromLatin1(column)).StringValue();
            };
            // What a list shows comes from the row; the PEM is decoded only when
            // more is asked of the certificate.
            const QString pem = text("pem");
            const QString thumbprint = text("thumbprint");
            // A cached entry is reused only when its thumbprint equals the row's; otherwise the
            // PEM is decoded anew and replaces it.
            std::shared_ptr<const Certificate> loaded = mLoadedCertificates.value(pem);
            if (!loaded || loaded->Thumbprint() != thumbprint) {
                const DatabaseColumn expires = row.Column(QStringLiteral("expires"));
                // Expires is stored as seconds and rounded to whole seconds, so 100.6 becomes 101
                // in UTC. A NULL expires gives an invalid QDateTime.
                loaded = Certificate::FromStored(
                    pem, {thumbprint, text("subject_cn"), text("issuer_cn"),
                          expires.IsNull()
                              ? QDateTime()
                              : QDateTime::fromSecsSinceEpoch(qRound64(expires.DoubleValue()), Qt::UTC)});
                if (!loaded) {
                    // A PEM that FromStored cannot read leaves the row out of the list.
                    return nullptr;
                }
                KeepLoaded(mLoadedCertificates, pem, loaded);
            }
            // Each row gets a new object from SharingWith, and the row's description is set on
            // that object, not on the cached one.
            auto cert = Certificate::SharingWith(*loaded);
            cert->SetDescription(text("description"));
            return cert;
        });
}

std::vector<KeyPairPtr> Document::GetKeys(const QString& folder, const QueryClausePtr& clause,
                                          const QString& sortColumn, bool ascending, qint64 limit,
                                          qint64 offset) {
    return ListItems<KeyPairPtr>(*mDatabase, itemkinds::kKeys, folder, clause, sortColumn, ascending, limit,
                                 offset, [this](const DatabaseRow& row) {
                                     // Keys are cached as a decoded template with empty id, label
                                     // and description. Unlike certificates, a hit is used without
                                     // any thumbprint check. Each row's uuid, label and
                                     // description are then applied over that template.
                                     const QString pem = row.Column(QStringLiteral("pem")).StringValue();
                                     std::shared_ptr<const KeyPair> loaded = mLoadedKeys.value(pem);
                                     if (!loaded) {
                                         loaded = KeyPair::FromSaveData(QString(), QString(), QString(), pem);
                                         if (!loaded) {
                                             return KeyPairPtr();
                                         }
                                         KeepLoaded(mLoadedKeys, pem, loaded);
                                     }
                                     return KeyPair::FromSaveData(
                                         row.Column(QStringLiteral("key_uuid")).StringValue(),
                                         row.Column(QStringLiteral("label")).StringValue(),
                                         row.Column(QStringLiteral("description")).StringValue(), *loaded);
                                 });
}

std::vector<SigningRequestPtr> Document::GetSigningRequests(const QString& folder,
                                                            const QueryClausePtr& clause,
                                                            const QString& sortColumn, bool ascending,
                                                            qint64 limit, qint64 offset) {
    return ListItems<SigningRequestPtr>(
        *mDatabase, itemkinds::kSigningRequests, folder, clause, sortColumn, ascending, limit, offset,
        [](const DatabaseRow& row) {
            const auto text = [&row](const char* column) {
                return row.Column(QString::fromLatin1(column)).StringValue();
            };
            auto subject = std::make_shared<MutableSigningRequestTemplate>();
            subject->CommonName(text("common_name"));
            subject->AlternateNames(text("alternate_names"));
            subject->Organization(text("organization"));
            subject->OrganizationalUnit(text("organizational_unit"));
            subject->Country(text("country"));
            subject->EmailAddress(text("email_address"));
            subject->Locality(text("locality"));
            subject->State(text("state"));
            const double created = row.Column(QStringLiteral("created")).DoubleValue();
            return std::make_shared<SigningRequest>(
                text("request_uuid"), text("key_thumbprint"), subject, text("pem"),
                QDateTime::fromMSecsSinceEpoch(qRound64(created * 1000.0), Qt::UTC));
        });
}

// Maps each given key thumbprint to the number of stored certificates with that key_thumbprint,
// capped at limit. Example: keys A and B with limit 2, where A has 5 certificates and B none, give
// A 2 and B 0. Duplicate thumbprints end up as one entry.
QHash<QString, qint64> Document::CountCertificatesOfKeys(const QStringList& keyThumbprints, qint64 limit) {
    // A few hundred parameters per statement stay below every SQLite build's limit.
    constexpr qsizetype kChunk = 400;
    QHash<QString, qint64> counts;
    counts.reserve(keyThumbprints.size());
    // A key without a thumbprint has no certificates, however many have no key thumbprint.
    QStringList known = keyThumbprints;
    // Empty thumbprints are left out of the query and reported as 0, so certificates stored
    // without a key thumbprint are never counted for them.
    known.removeAll(QString());
    if (keyThumbprints.size() != known.size()) {
        counts.insert(QString(), 0);
    }
    // Example: 900 thumbprints take three queries of 400, 400 and 100.
    for (qsizetype first = 0; first < known.size(); first += kChunk) {
        const QStringList chunk = known.mid(first, kChunk);
        QStringList placeholders;
        QVariantList values;
        for (const QString& thumbprint : chunk) {
            values.append(thumbprint);
            // Placeholders follow the values count, so three thumbprints give "(?1),(?2),(?3)" and
            // the limit is bound as ?4.
            placeholders.append(QStringLiteral("(?%1)").arg(values.size()));
        }
        values.append(limit);
        // The inner LIMIT stops each count at `limit` index entries, however many
        // certificates share a key.
        const RowSet rows = mDatabase->SelectSQL(
            QStringLiteral("WITH keys (thumbprint) AS (VALUES %1) SELECT keys.thumbprint AS thumbprint, "
                           "(SELECT count(*) FROM (SELECT 1 FROM certificates WHERE "
                           "certificates.key_thumbprint = keys.thumbprint LIMIT ?%2)) AS certs FROM keys;")
                .arg(placeholders.join(QLatin1Char(',')), QString::number(values.size())),
            values);
        // Every thumbprint in the VALUES list yields a row, so keys with no certificates appear
        // with a count of 0.
        for (const DatabaseRow& row : rows) {
            counts.insert(row.Column(QStringLiteral("thumbprint")).StringValue(),
                          row.Column(QStringLiteral("certs")).IntegerValue());
        }
    }
    return counts;
}

// Matches the text against both thumbprint and subject_dn in one group, joined in a second group
// with a test that expires lies after now. With descending expiry and limit 1, the match with the
// latest expiry is returned; otherwise the result is null.
CertificatePtr Document::GetCertificate(const QString& key) {
    using Op = QueryMatch::Operators;
    auto identity = std::make_shared<QueryGroup>(
        false, std::initializer_list<QueryClausePtr>{
                   std::make_shared<QueryMatch>(QStringLiteral("thumbprint"), Op::Equals, key),
                   std::make_shared<QueryMatch>(QStringLiteral("subject_dn"), Op::Equals, key)});
    auto condition = std::make_shared<QueryGroup>(
        true, std::initializer_list<QueryClausePtr>{
                  std::make_shared<QueryMatch>(QStringLiteral("expires"), Op::GreaterThan, SecondsNow()),
                  identity});
    auto found = GetCertificates(QString(), condition, QStringLiteral("expires"), false, 1, 0);
    return found.size() == 1 ? found.front() : nullptr;
}

// The text is matched against both key_uuid and thumbprint. Up to 100 rows are read, but a key is
// returned only when exactly one row matches, so ambiguous text gives null.
KeyPairPtr Document::GetKey(const QString& key) {
    // The empty text is the thumbprint of no key: a certificate whose key has none has no key here,
    // whatever a keystore written by an earlier version stored.
    if (key.isEmpty()) {
        return nullptr;
    }
    using Op = QueryMatch::Operators;
    auto condition = std::make_shared<QueryGroup>(
        false, std::initializer_list<QueryClausePtr>{
                   std::make_shared<QueryMatch>(QStringLiteral("key_uuid"), Op::Equals, key),
                   std::make_shared<QueryMatch>(QStringLiteral("thumbprint"), Op::Equals, key)});
    auto found = GetKeys(QString(), condition, QStringLiteral("label"), true, 100, 0);
    return found.size() == 1 ? found.front() : nullptr;
}

SigningRequestPtr Document::GetSigningRequest(const QString& uuid) {
    auto condition =
        std::make_shared<QueryMatch>(QStringLiteral("request_uuid"), QueryMatch::Operators::Equals, uuid);
    // As with keys, more than one matching row gives null rather than a guess.
    auto found = GetSigningRequests(QString(), condition, QStringLiteral("created"), false, 100, 0);
    return found.size() == 1 ? found.front() : nullptr;
}
