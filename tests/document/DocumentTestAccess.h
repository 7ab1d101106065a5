#pragma once

#include "document/Document.h"

// Reaches the private parts of a Document that tests observe: its connection and
// its transaction bracket.
class DocumentTestAccess {
  public:
    static SQLiteDatabase& Database(Document& document) { return *document.mDatabase; }
    static const QStringList& Levels(const Document& document) { return document.mTransactions; }
    static void Begin(Document& document) { document.BeginTransaction(); }
    static void Commit(Document& document) { document.CommitTransaction(); }
    static void Rollback(Document& document) { document.RollbackTransaction(); }
    template <typename Body>
    static void InTransaction(Document& document, Body&& body) {
        document.InTransaction(std::forward<Body>(body));
    }
};
