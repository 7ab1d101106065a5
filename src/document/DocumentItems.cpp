// Saving and deleting items, and making signing requests.
#include <algorithm>

#include "document/Document.h"
#include "document/DocumentItemKind.h"
#include "document/FolderPaths.h"
#include "document/StoredTimes.h"
#include "document/TransactionBracket.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/SigningRequest.h"
#include "model/SigningRequestTemplate.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/KeyKinds.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/database/SQLiteDatabase.h"

// Lists every stored certificate in any folder whose subject_dn equals the text, latest expiry
// first. A limit of -1 sets no bound in SQLite. SaveCertificate passes this lookup to Chain to
// find issuers.
std::vector<CertificatePtr> Document::CertificatesWithSubject(const QString& subject) {
    return GetCertificates(
        QString(),
        std::make_shared<QueryMatch>(QStringLiteral("subject_dn"), QueryMatch::Operators::Equals, subject),
        QStringLiteral("expires"), false, -1, 0);
}

// Stores the certificate and every member of its chain in one transaction bracket. Members not yet
// stored are inserted and stored ones are updated, and roots and intermediates are filed into
// their folders. The returned SavedChain lists the members in chain order and records which
// folders received one.
Document::SavedChain Document::SaveCertificate(const CertificatePtr& cert) {
    if (!cert) {
        throw NilObjectException(QStringLiteral("No certificate was given."));
    }
    // One timestamp is taken for the whole save, so every row written here gets the same
    // last_updated.
    const double now = SecondsNow();
    SavedChain saved;
    mTransactions->Run([&] {
        // Issuers missing from what the certificate came with may be stored here already; never
        // taken from what other keystores or earlier imports brought into this run.
        const std::vector<CertificatePtr> chain =
            cert->Chain([this](const QString& subject) { return CertificatesWithSubject(subject); });
        // The index matters only for filing: a non-root member at index 0 goes into neither
        // folder.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // The chain's entry for the certificate itself is found by thumbprint, compared
            // without regard to case. The caller's object is then used in its place, so its
            // description is the one saved.
            const bool isCert = chain[i]->Thumbprint().compare(cert->Thumbprint(), Qt::CaseInsensitive) == 0;
            const CertificatePtr& member = isCert ? cert : chain[i];

            // A key still named as imported takes the name of the certificate saved.
            if (KeyPairPtr key = GetKey(member->KeyThumbprint()); key && key->HasImportedLabel()) {
                // Each member's key takes the saved certificate's common name, not the member's
                // own. An empty key thumbprint makes GetKey return null, so a certificate without
                // a key relabels nothing.
                key->SetLabel(cert->CommonName());
                SaveKey(key);
            }

            // A row count of exactly one takes the update path; any other count, including none,
            // inserts.
            const RowSet stored = mDatabase->SelectSQL(
                QStringLiteral("SELECT thumbprint, description FROM certificates WHERE thumbprint = ?1;"),
                {member->Thumbprint()});
            if (stored.RowCount() == 1) {
                // Issuers saved along with a certificate carry no description of
                // their own; they keep the one stored for them.
                const QString description = isCert
                                                ? member->Description()
                                                : stored.Column(QStringLiteral("description")).StringValue();
                // The update only moves created earlier and expires later. Its WHERE clause skips
                // the row, last_updated included, when nothing would change. Example: stored
                // created 100, expires 500; saving created 120, expires 600 keeps 100, writes 600
                // and sets last_updated to now.
                mDatabase->ExecuteSQL(
                    QStringLiteral(
                        "UPDATE certificates SET description = ?2, created = MIN(?3, created), expires = "
                        "MAX(?4, expires), last_updated = ?5 WHERE thumbprint = ?1 AND (description IS "
                        "NOT ?2 COLLATE BINARY OR created IS NOT MIN(?3, created) OR expires IS NOT "
                        "MAX(?4, expires));"),
                    {member->Thumbprint(), description, StoredSeconds(member->Created()),
                     StoredSeconds(member->Expires()), now});
            } else {
                // A new row takes every field from the member, with created and expires converted
                // by StoredSeconds.
                mDatabase->ExecuteSQL(
                    QStringLiteral(
                        "INSERT INTO certificates (thumbprint, created, last_updated, key_thumbprint, "
                        "issuer_dn, subject_dn, issuer_cn, subject_cn, description, expires, pem) VALUES "
                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);"),
                    {member->Thumbprint(), StoredSeconds(member->Created()), now, member->KeyThumbprint(),
                     member->IssuerDistinguishedName(), member->DistinguishedName(),
                     member->IssuerCommonName(), member->CommonName(), member->Description(),
                     StoredSeconds(member->Expires()), member->PEM()});
            }

            // A root is filed in the roots folder at any index, even when it is the certificate
            // being saved.
            if (member->IsRoot()) {
                AddToFolder(member, folderpaths::kRoots);
                saved.filedInRoots = true;
            } else if (i > 0) {
                AddToFolder(member, folderpaths::kIntermediates);
                saved.filedInIntermediates = true;
            }
            // Every member, filed or not, is returned.
            saved.members.push_back(member);
        }
    });
    return saved;
}

// Updates the label and description of a stored key, or inserts the key as a new row. Type, size,
// thumbprint and PEM of a stored key are never rewritten here.
void Document::SaveKey(const KeyPairPtr& key) {
    if (!key) {
        throw NilObjectException(QStringLiteral("No key was given."));
    }
    mTransactions->Run([&] {
        const double now = SecondsNow();
        // An empty result from StoredKeyId is taken to mean the key has no stored row.
        if (const QString stored = StoredKeyId(*key); !stored.isEmpty()) {
            // COLLATE BINARY makes the comparison case-sensitive, and IS NOT also catches NULLs.
            // If label and description already match exactly, last_updated stays as it was.
            mDatabase->ExecuteSQL(
                QStringLiteral(
                    "UPDATE private_keys SET label = ?2, description = ?3, last_updated = ?4 WHERE key_uuid "
                    "= ?1 AND (label IS NOT ?2 COLLATE BINARY OR description IS NOT ?3 COLLATE BINARY);"),
                {stored, key->Label(), key->Description(), now});
        } else {
            // The thumbprint names a key and ties it to its certificates: a key without one would
            // be one key with every other such key.
            if (key->Thumbprint().isEmpty()) {
                throw RuntimeException(
                    QStringLiteral("This key cannot be kept in a keystore. A keystore holds ") +
                    keykinds::HeldKindsText() + QStringLiteral("."));
            }
            // Both created and last_updated bind ?8, the same now. The key size is bound as a
            // 32-bit integer.
            mDatabase->ExecuteSQL(
                QStringLiteral(
                    "INSERT INTO private_keys (key_uuid, label, description, type, key_size, thumbprint, "
                    "pem, created, last_updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8);"),
                {key->UUID(), key->Label(), key->Description(), key->KeyType(),
                 QVariant(qint32(key->KeySize())), key->Thumbprint(), key->ExportPrivateKeyPEM(QString()),
                 now});
        }
    });
}

// Table and column names come from the fixed DocumentItemKind; only the ids are bound. An empty
// list returns before any transaction is opened. Example: 1200 ids give three DELETE statements
// with 500, 500 and 200 placeholders.
void Document::DeleteItems(const DocumentItemKind& kind, const QStringList& ids) {
    // SQLite takes a bounded number of values per statement, so the ids go in
    // chunks, all inside one transaction: the delete happens whole or not at all.
    constexpr qsizetype kChunk = 500;
    if (ids.isEmpty()) {
        return;
    }
    mTransactions->Run([&] {
        for (qsizetype first = 0; first < ids.size(); first += kChunk) {
            const qsizetype count = std::min(kChunk, ids.size() - first);
            QString list;
            // Each placeholder such as ", ?500" takes at most six characters, so this reservation
            // covers the whole list.
            list.reserve(count * 6);
            for (qsizetype k = 1; k <= count; ++k) {
                // Numbering restarts at ?1 for each chunk, matching the chunk's values in order; a
                // count of 3 gives "?1, ?2, ?3".
                list += (k == 1 ? QStringLiteral("?") : QStringLiteral(", ?")) + QString::number(k);
            }
            // The chunk takes the same count of ids, so with 1200 ids the last chunk holds ids
            // 1000 to 1199.
            const QStringList chunk = ids.mid(first, count);
            mDatabase->ExecuteSQL(
                QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3);").arg(kind.table, kind.idColumn, list),
                QVariantList(chunk.cbegin(), chunk.cend()));
        }
    });
}

namespace {
// Gathers the ids in item order before any deletion starts, so a null item anywhere throws and
// nothing is deleted.
template <typename Item, typename Id>
QStringList IdsOf(const std::vector<Item>& items, Id id) {
    QStringList ids;
    for (const Item& item : items) {
        if (!item) {
            throw NilObjectException(QStringLiteral("The list of items to delete holds no item."));
        }
        ids.append(id(*item));
    }
    return ids;
}
}  // namespace

void Document::DeleteCertificates(const std::vector<CertificatePtr>& certs) {
    // Certificates are deleted by thumbprint, while keys and requests are deleted by UUID,
    // matching each kind's idColumn.
    DeleteItems(itemkinds::kCertificates, IdsOf(certs, [](const Certificate& c) { return c.Thumbprint(); }));
}

void Document::DeleteKeys(const std::vector<KeyPairPtr>& keys) {
    DeleteItems(itemkinds::kKeys, IdsOf(keys, [](const KeyPair& k) { return k.UUID(); }));
}

void Document::DeleteSigningRequests(const std::vector<SigningRequestPtr>& requests) {
    DeleteItems(itemkinds::kSigningRequests,
                IdsOf(requests, [](const SigningRequest& r) { return r.UUID(); }));
}

// The single-item forms wrap the pointer in a one-element list, so a null pointer throws in IdsOf.
void Document::DeleteCertificate(const CertificatePtr& cert) {
    DeleteCertificates({cert});
}

void Document::DeleteKey(const KeyPairPtr& key) {
    DeleteKeys({key});
}

// Returns an empty string when a request can be kept for the key, otherwise the message to show.
QString Document::WhyNoSigningRequest(const KeyPair& key) {
    // A request is tied to its key by the key's thumbprint; a key stored without one could not find
    // it again.
    if (key.Thumbprint().isEmpty()) {
        return QStringLiteral(
                   "No signing request can be kept for this key: a keystore ties requests to keys by "
                   "their thumbprint, which a key of this kind does not have. A keystore holds ") +
               keykinds::HeldKindsText() + QStringLiteral(".");
    }
    return {};
}

// Makes a CSR for the key and subject template and stores it with the template's fields under a
// fresh UUID. The result is the request read back from the database. A null key or template
// throws. Other refusals return null and fill error and refused when the caller passes them;
// GenerateCSR receives the same pointers.
SigningRequestPtr Document::GenerateSigningRequest(
    const KeyPairPtr& key, const std::shared_ptr<SigningRequestTemplate>& requestTemplate, QString* error,
    SigningRequestTemplate::Field* refused) {
    if (!key || !requestTemplate) {
        throw NilObjectException(QStringLiteral("A signing request needs a key and a subject."));
    }
    if (const QString why = WhyNoSigningRequest(*key); !why.isEmpty()) {
        if (error != nullptr) {
            *error = why;
        }
        if (refused != nullptr) {
            *refused = SigningRequestTemplate::Field::None;
        }
        return nullptr;
    }
    const QString pem = key->GenerateCSR(requestTemplate, error, refused);
    if (pem.isEmpty()) {
        return nullptr;  // the subject could not be signed; nothing is stored
    }
    // An empty identifier is an error, never a stored key.
    const QString uuid = SecureRandom::Uuid();
    if (uuid.isEmpty()) {
        throw RuntimeException(QStringLiteral("No identifier could be made for the signing request."));
    }
    const double now = SecondsNow();
    // Only the insert runs in the transaction; the CSR is made before it, so a failed generation
    // writes nothing.
    mTransactions->Run([&] {
        mDatabase->ExecuteSQL(
            QStringLiteral(
                "INSERT INTO signing_requests (request_uuid, created, key_thumbprint, common_name, "
                "alternate_names, organization, organizational_unit, country, email_address, locality, "
                "state, pem) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);"),
            {uuid, now, key->Thumbprint(), requestTemplate->CommonName(), requestTemplate->AlternateNames(),
             requestTemplate->Organization(), requestTemplate->OrganizationalUnit(),
             requestTemplate->Country(), requestTemplate->EmailAddress(), requestTemplate->Locality(),
             requestTemplate->State(), pem});
    });
    // Reading the request back gives the caller the same object a list would build. The result is
    // null unless exactly one row has this UUID.
    return GetSigningRequest(uuid);
}
