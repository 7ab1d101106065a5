#pragma once

#include "document/Document.h"

// Reaches the private parts of a Document that tests and benchmarks observe: its
// connection, its transaction bracket and what it decoded.
class DocumentTestAccess {
  public:
    static SQLiteDatabase& Database(Document& document) { return *document.mDatabase; }
    static const QStringList& Levels(const Document& document) { return document.mTransactions; }
    static void Begin(Document& document) { document.BeginTransaction(); }
    static void Commit(Document& document) { document.CommitTransaction(); }
    static void Rollback(Document& document) { document.RollbackTransaction(); }
    // As after opening: no stored item decoded yet.
    static void ForgetDecodedItems(Document& document) {
        document.mLoadedCertificates.clear();
        document.mLoadedKeys.clear();
    }
    template <typename Body>
    static void InTransaction(Document& document, Body&& body) {
        document.InTransaction(std::forward<Body>(body));
    }
};
