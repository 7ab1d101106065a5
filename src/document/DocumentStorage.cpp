/*
 * Gives storage-level code access to a Document's internals. It can open a Document over a given
 * SQLite connection, reach its database and transaction bracket, and empty its caches of decoded
 * certificates and keys. After that, later lists decode every PEM again.
 */
#include "document/DocumentStorage.h"

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"

std::unique_ptr<Document> DocumentStorage::Open(std::shared_ptr<SQLiteDatabase> connection) {
    return std::make_unique<Document>(Document::OverConnection{}, std::move(connection));
}

SQLiteDatabase& DocumentStorage::Connection(Document& document) {
    return *document.mDatabase;
}

TransactionBracket& DocumentStorage::Transactions(Document& document) {
    return *document.mTransactions;
}

void DocumentStorage::ForgetDecodedItems(Document& document) {
    document.mLoadedCertificates.clear();
    document.mLoadedKeys.clear();
}
