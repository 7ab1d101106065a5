#pragma once

#include "document/Document.h"
#include "document/TransactionBracket.h"
#include "platform/database/SQLiteDatabase.h"

// Reaches the private parts of a Document that tests and benchmarks observe: its
// connection, its transaction bracket and what it decoded.
class DocumentTestAccess {
  public:
    static SQLiteDatabase& Database(Document& document) { return *document.mDatabase; }
    static TransactionBracket& Transactions(Document& document) { return *document.mTransactions; }
    static const QStringList& Levels(const Document& document) { return document.mTransactions->Levels(); }
    // As after opening: no stored item decoded yet.
    static void ForgetDecodedItems(Document& document) {
        document.mLoadedCertificates.clear();
        document.mLoadedKeys.clear();
    }
    template <typename Body>
    static void InTransaction(Document& document, Body&& body) {
        document.mTransactions->Run(std::forward<Body>(body));
    }
};
