// Folders of the keystore document and the filing of items in them.
#include <algorithm>

#include "document/Document.h"
#include "document/DocumentItemKind.h"
#include "document/FolderPaths.h"
#include "document/TransactionBracket.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/SigningRequest.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/database/SQLiteDatabase.h"

namespace {

// Dereferences nothing itself: it throws NilObjectException for a null pointer and hands back the
// same pointer, so each public folder call below refuses a null item before it touches the
// database.
template <typename Item>
const Item& Required(const Item& item) {
    if (!item) {
        throw NilObjectException(QStringLiteral("No item was given."));
    }
    return item;
}

}  // namespace

// The lookup is by the normalized path, so "Web" and "Web/" name the same row.
QString Document::GetFolderUUID(const QString& path, bool create) {
    const QString normalized = folderpaths::Normalized(path);
    const RowSet rows = mDatabase->SelectSQL(
        QStringLiteral("SELECT folder_uuid FROM folders WHERE path = ?1;"), {normalized});
    if (rows.RowCount() > 0) {
        return rows.Column(QStringLiteral("folder_uuid")).StringValue();
    }
    // Without `create`, "" means there is no folder, and RemoveItemFromFolder returns false on it.
    if (!create) {
        return {};
    }
    // The UUID is made before the bracket opens, so a failure to make one throws before anything
    // is written.
    const QString uuid = SecureRandom::Uuid();
    if (uuid.isEmpty()) {
        throw RuntimeException(QStringLiteral("No identifier could be made for the new folder."));
    }
    mTransactions->Run([&] {
        mDatabase->ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?2);"),
                              {uuid, normalized});
    });
    return uuid;
}

void Document::CreateFolder(const QString& path) {
    GetFolderUUID(path, true);
}

void Document::DeleteFolder(const QString& path) {
    // The half-open range [low, high) from RangeBelow covers the folder's own row and every row
    // below it, so one statement removes the whole subtree.
    const folderpaths::PrefixRange range = folderpaths::RangeBelow(folderpaths::Normalized(path));
    mTransactions->Run([&] {
        mDatabase->ExecuteSQL(QStringLiteral("DELETE FROM folders WHERE path >= ?1 AND path < ?2;"),
                              {range.low, range.high});
    });
}

bool Document::RenameFolder(const QString& oldPath, const QString& newPath) {
    const QString from = folderpaths::Normalized(oldPath);
    const QString to = folderpaths::Normalized(newPath);
    // The bracket returns the lambda's bool, so an early false leaves the bracket without a write.
    return mTransactions->Run([&] {
        if (!folderpaths::SamePath(from, to)) {
            const folderpaths::PrefixRange taken = folderpaths::RangeBelow(to);
            // Any row at or below the new path blocks the move. That includes a deeper row such as
            // "New/Sub/", which makes "New" a folder that is shown although it is not stored
            // itself.
            if (mDatabase
                    ->SelectSQL(
                        QStringLiteral("SELECT 1 FROM folders WHERE path >= ?1 AND path < ?2 LIMIT 1;"),
                        {taken.low, taken.high})
                    .RowCount() > 0) {
                return false;
            }
        }
        const folderpaths::PrefixRange range = folderpaths::RangeBelow(from);
        const RowSet rows = mDatabase->SelectSQL(
            QStringLiteral("SELECT folder_uuid, path FROM folders WHERE path >= ?1 AND path < ?2;"),
            {range.low, range.high});
        for (const DatabaseRow& row : rows) {
            // The old prefix is replaced in each path. For example, with `from` "Work/" and `to`
            // "Old/", the row "Work/Web/" becomes "Old/Web/".
            const QString moved = to + row.Column(QStringLiteral("path")).StringValue().mid(from.size());
            mDatabase->ExecuteSQL(QStringLiteral("UPDATE folders SET path = ?2 WHERE folder_uuid = ?1;"),
                                  {row.Column(QStringLiteral("folder_uuid")).StringValue(), moved});
        }
        return true;
    });
}

QStringList Document::Folders(const QString& parentPath, bool allLevels) {
    QString parent;
    // For the top level `parent` stays "", so each relative path below is the whole stored path.
    RowSet rows = [&] {
        if (parentPath.isEmpty()) {
            return mDatabase->SelectSQL(QStringLiteral("SELECT path FROM folders ORDER BY path;"));
        }
        parent = folderpaths::Normalized(parentPath);
        const folderpaths::PrefixRange range = folderpaths::RangeBelow(parent);
        return mDatabase->SelectSQL(
            QStringLiteral("SELECT path FROM folders WHERE path >= ?1 AND path < ?2 ORDER BY path;"),
            {range.low, range.high});
    }();

    QStringList list;
    // Without `allLevels`, the rows "A/x/" and "a/y/" both lead to "A", and it is listed once
    // under the spelling met first. A parent that exists only through its subfolders is listed
    // too.
    QSet<QString> seen;  // names met so far, case-folded
    for (const DatabaseRow& row : rows) {
        QString relative = row.Column(QStringLiteral("path")).StringValue().mid(parent.size());
        if (relative.endsWith(QLatin1Char('/'))) {
            relative.chop(1);
        }
        // The range includes the parent's own row, which has nothing left after the prefix is cut.
        if (relative.isEmpty()) {
            continue;  // the parent folder's own row
        }
        if (allLevels) {
            list.append(relative);
            continue;
        }
        const QString name = relative.section(QLatin1Char('/'), 0, 0);
        if (!seen.contains(folderpaths::Folded(name))) {
            seen.insert(folderpaths::Folded(name));
            list.append(name);
        }
    }

    // Only the top-level list is passed to LeadWithChainFolders; lists of subfolders keep the path
    // order.
    if (parentPath.isEmpty()) {
        folderpaths::LeadWithChainFolders(list);
    }
    return list;
}

QStringList Document::FolderPaths() {
    // Sorting by path puts each folder directly before the folders below it, which is the order
    // Folders uses.
    QStringList paths = mDatabase->SelectTexts(QStringLiteral("SELECT path FROM folders ORDER BY path;"));
    for (QString& path : paths) {
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
    }
    return paths;
}

void Document::AddItemToFolder(const DocumentItemKind& kind, const QString& id, const QString& path) {
    // An empty path leaves the item unfiled, which is how SaveCollectedChain files nowhere for "".
    if (path.isEmpty()) {
        return;
    }
    // These are the paths of all folders the item is already linked to, whatever their depth.
    const RowSet linked = mDatabase->SelectSQL(
        QStringLiteral(
            "SELECT path FROM %1 INNER JOIN folders ON (%1.folder_uuid = folders.folder_uuid) WHERE %2 = ?1;")
            .arg(kind.linkTable, kind.idColumn),
        {id});
    const QString target = folderpaths::Normalized(path);
    // If the item is filed in "Web/Prod/", adding it to "Web/" or to "Web/Prod/Api/" links
    // nothing.
    for (const DatabaseRow& row : linked) {
        const QString stored = row.Column(QStringLiteral("path")).StringValue();
        // The item already lies in the folder, above it or below it.
        if (folderpaths::StartsWith(stored, target) || folderpaths::StartsWith(target, stored)) {
            return;
        }
    }
    // This may create the folder in its own bracket level before the link is inserted.
    const QString folder = GetFolderUUID(target, true);
    mTransactions->Run([&] {
        mDatabase->ExecuteSQL(QStringLiteral("INSERT INTO %1 (folder_uuid, %2) VALUES (?1, ?2);")
                                  .arg(kind.linkTable, kind.idColumn),
                              {folder, id});
    });
}

bool Document::RemoveItemFromFolder(const DocumentItemKind& kind, const QString& id, const QString& path) {
    // A folder that does not exist removes nothing, and no folder is created for the lookup.
    const QString folder = GetFolderUUID(path, false);
    if (folder.isEmpty()) {
        return false;
    }
    return mTransactions->Run([&] {
        mDatabase->ExecuteSQL(QStringLiteral("DELETE FROM %1 WHERE folder_uuid = ?1 AND %2 = ?2;")
                                  .arg(kind.linkTable, kind.idColumn),
                              {folder, id});
        // changes() counts the rows removed by the DELETE just before it on this connection, so
        // the result is false when the item was linked only elsewhere, such as in a folder below
        // this one.
        return mDatabase->SelectSQL(QStringLiteral("SELECT changes() AS removed;"))
                   .Column(QStringLiteral("removed"))
                   .IntegerValue() > 0;
    });
}

QString Document::StoredKeyId(const KeyPair& key) {
    // A key imported again has a new UUID that is not stored; its row is found by
    // the key's thumbprint. The empty thumbprint of a key stored by an earlier
    // version names no row: such a key is found by its UUID alone.
    const RowSet rows = mDatabase->SelectSQL(
        QStringLiteral(
            "SELECT key_uuid FROM private_keys WHERE key_uuid = ?1 OR (thumbprint = ?2 AND ?2 <> '');"),
        {key.UUID(), key.Thumbprint()});
    // With two rows, for example one matching the UUID and another matching the thumbprint, no
    // single row is the key's, so the result is "".
    return rows.RowCount() == 1 ? rows.Column(QStringLiteral("key_uuid")).StringValue() : QString();
}

QString Document::LinkedKeyId(const KeyPair& key) {
    const QString stored = StoredKeyId(key);
    // A key with no single stored row is linked by its own UUID.
    return stored.isEmpty() ? key.UUID() : stored;
}

void Document::AddToFolder(const CertificatePtr& item, const QString& path) {
    // Certificates are linked by their thumbprint, keys by their stored UUID and signing requests
    // by their UUID.
    AddItemToFolder(itemkinds::kCertificates, Required(item)->Thumbprint(), path);
}

void Document::AddToFolder(const KeyPairPtr& item, const QString& path) {
    AddItemToFolder(itemkinds::kKeys, LinkedKeyId(*Required(item)), path);
}

void Document::AddToFolder(const SigningRequestPtr& item, const QString& path) {
    AddItemToFolder(itemkinds::kSigningRequests, Required(item)->UUID(), path);
}

bool Document::RemoveFromFolder(const CertificatePtr& item, const QString& path) {
    return RemoveItemFromFolder(itemkinds::kCertificates, Required(item)->Thumbprint(), path);
}

bool Document::RemoveFromFolder(const KeyPairPtr& item, const QString& path) {
    return RemoveItemFromFolder(itemkinds::kKeys, LinkedKeyId(*Required(item)), path);
}

bool Document::RemoveFromFolder(const SigningRequestPtr& item, const QString& path) {
    return RemoveItemFromFolder(itemkinds::kSigningRequests, Required(item)->UUID(), path);
}
