#pragma once

#include <memory>

class Document;
class SQLiteDatabase;
class TransactionBracket;

// What lies beneath a Document, for the programs that look under a keystore:
// the tests, the benchmarks and the keystore helper. Windows work through
// Document alone and never include this.
class DocumentStorage {
  public:
    // A document over a connection the caller has set up (its file, key, busy
    // timeout or trace handler), connected or not; it is opened as
    // Document(file, password) opens one, and throws as that does. The caller
    // keeps the connection when it throws.
    static std::unique_ptr<Document> Open(std::shared_ptr<SQLiteDatabase> connection);

    // The document's connection, for looking at the stored rows or changing
    // them behind the document's back.
    static SQLiteDatabase& Connection(Document& document);
    // The bracket the document's writes run in.
    static TransactionBracket& Transactions(Document& document);
    // As after opening: no stored item decoded yet.
    static void ForgetDecodedItems(Document& document);
};
