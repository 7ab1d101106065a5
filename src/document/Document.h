#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/CertificateExportOptions.h"
#include "model/QueryClause.h"
#include "model/SigningRequestTemplate.h"

class Certificate;
class KeyPair;
class SigningRequest;
class SQLiteDatabase;
class TransactionBracket;
struct DocumentItemKind;
namespace files {
struct ResolvedName;
}

using CertificatePtr = std::shared_ptr<Certificate>;
using KeyPairPtr = std::shared_ptr<KeyPair>;
using SigningRequestPtr = std::shared_ptr<SigningRequest>;

// One open keystore. It owns one database connection (in memory for a new,
// untitled keystore, or on a keystore file) and is the only code that reads or
// writes it. Every writing operation runs inside a nestable transaction bracket
// whose inner levels are savepoints; a level that fails is rolled back before
// the error leaves it, so no transaction stays open after a failure.
class Document {
  public:
    // The schema version this version of the application reads and writes.
    static constexpr qint64 kSchemaVersion = 1;

    // A new, untitled keystore in memory.
    Document();
    // Opens the keystore file, encrypted with `password` ("" for a plain file),
    // and brings its schema up to date. This is where a keystore file is opened.
    // Throws DatabaseException (not a keystore, or the wrong password), IOException
    // (a schema script cannot be read) or UnsupportedFormatException (a newer
    // keystore).
    Document(const QString& file, const QString& password);
    // A file CheckCanOpen has just found fit: opened as above, without
    // checking it again.
    class CheckedFile;
    Document(const CheckedFile& file, const QString& password);

    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Item queries. `folder` is a folder path ("" for all items; the folder and every
    // folder below it count), `clause` an optional condition, `sortColumn` a fixed
    // column name of the table.
    std::vector<CertificatePtr> GetCertificates(const QString& folder, const QueryClausePtr& clause,
                                                const QString& sortColumn, bool ascending, qint64 limit,
                                                qint64 offset);
    std::vector<KeyPairPtr> GetKeys(const QString& folder, const QueryClausePtr& clause,
                                    const QString& sortColumn, bool ascending, qint64 limit, qint64 offset);
    std::vector<SigningRequestPtr> GetSigningRequests(const QString& folder, const QueryClausePtr& clause,
                                                      const QString& sortColumn, bool ascending, qint64 limit,
                                                      qint64 offset);
    // For each key thumbprint, how many stored certificates carry that key, at most
    // `limit` each: one statement for them all, and no certificate is loaded.
    // Thumbprints without certificates count 0, and so does the empty one.
    QHash<QString, qint64> CountCertificatesOfKeys(const QStringList& keyThumbprints, qint64 limit);
    // The valid certificate with this SHA-1 thumbprint or subject DN that expires last.
    CertificatePtr GetCertificate(const QString& key);
    // The one key with this UUID or thumbprint; null for none or several, and for "" (the key
    // thumbprint of a certificate whose key has none names no key).
    KeyPairPtr GetKey(const QString& key);
    SigningRequestPtr GetSigningRequest(const QString& uuid);

    // Folders. Paths are names joined by "/"; a trailing "/" may be given or not.
    void CreateFolder(const QString& path);
    void DeleteFolder(const QString& path);
    // Moves the folder, and every folder below it, to the new path. False when
    // another folder has that path or lies below it (shown, or only the parent
    // of stored folders): the two would merge, so nothing is changed. A new
    // path that differs only in letter case is the folder's own.
    [[nodiscard]] bool RenameFolder(const QString& oldPath, const QString& newPath);
    // The folders below `parentPath` ("" for the top level): their names, or with
    // `allLevels` every path below it relative to it.
    QStringList Folders(const QString& parentPath, bool allLevels);
    // Every stored folder path, without its trailing "/", in the order Folders
    // lists them: the whole tree from one statement.
    QStringList FolderPaths();
    void AddToFolder(const CertificatePtr& item, const QString& path);
    void AddToFolder(const KeyPairPtr& item, const QString& path);
    void AddToFolder(const SigningRequestPtr& item, const QString& path);
    // Unlinks the item from the folder of exactly this path. False when it was
    // not filed there (for instance only in a folder below it): nothing changed.
    bool RemoveFromFolder(const CertificatePtr& item, const QString& path);
    bool RemoveFromFolder(const KeyPairPtr& item, const QString& path);
    bool RemoveFromFolder(const SigningRequestPtr& item, const QString& path);

    // Saving and deleting items.

    // What SaveCertificate stored: the certificate's chain, itself first, and whether members of it
    // are filed in "Roots" and "Intermediates".
    struct SavedChain {
        std::vector<CertificatePtr> members;
        bool filedInRoots = false;
        bool filedInIntermediates = false;
    };
    // Stores the certificate with its chain, whose issuers come from the certificates it was loaded
    // with, the certificates stored in this keystore and the trusted roots.
    SavedChain SaveCertificate(const CertificatePtr& cert);
    // A certificate stored before takes the description stored with it, so that
    // storing it again (imported or collected anew) keeps what the user wrote.
    void KeepStoredDescription(const CertificatePtr& cert);
    // Stores a chain collected from the vendor's service (issued certificate
    // first), all of it or, when any step fails, nothing. Each certificate is
    // filed by what it is: a root in "Roots", another certificate authority in
    // "Intermediates", any other in `folder` ("" files it nowhere). A
    // certificate stored before keeps its description.
    void SaveCollectedChain(const std::vector<CertificatePtr>& chain, const QString& folder);
    // Stores a new key, or the label and description of the stored one with its UUID or thumbprint.
    // Throws RuntimeException for a new key without a thumbprint (see KeyPair).
    void SaveKey(const KeyPairPtr& key);
    void DeleteCertificates(const std::vector<CertificatePtr>& certs);
    void DeleteKeys(const std::vector<KeyPairPtr>& keys);
    void DeleteSigningRequests(const std::vector<SigningRequestPtr>& requests);
    void DeleteCertificate(const CertificatePtr& cert);
    void DeleteKey(const KeyPairPtr& key);

    // Why no signing request can be kept for the key, whatever its subject; "" when one can.
    static QString WhyNoSigningRequest(const KeyPair& key);
    // Makes a signing request for the key, stores it and returns it as stored;
    // null when no request could be made, and nothing is stored then. `error`, when
    // given, receives the message for the user that says why (for instance the
    // alternate name that is no valid domain name, or a key without a thumbprint,
    // which could not find its requests), and `refused` the subject's field at fault.
    SigningRequestPtr GenerateSigningRequest(const KeyPairPtr& key,
                                             const std::shared_ptr<SigningRequestTemplate>& requestTemplate,
                                             QString* error = nullptr,
                                             SigningRequestTemplate::Field* refused = nullptr);

    // Certificate export.
    CertificateExportOptions ExportOptionsForCertificate(const CertificatePtr& cert);
    // Writes the certificate to the file; false when the PKCS#12 data could not be
    // built (no file is written then).
    bool ExportCertificate(const CertificatePtr& cert, const QString& file,
                           const CertificateExportOptions& options);

    // Key export. Asks for the password of a private key written as PEM; gives
    // nullopt when the question is cancelled, and "" for no encryption.
    using KeyPasswordQuestion = std::function<std::optional<QString>()>;
    // Writes the key's private half (with `publicOnly`, its public half) to the
    // file: DER when the file's name ends in ".der" or ".cer", else PEM, where a
    // private key is encrypted with the password asked for unless it is "". A
    // file holding a private key is readable by its owner only. False when the
    // question was cancelled: no file is written then. Throws RuntimeException
    // when the key gives nothing to write, IOException when the file cannot be
    // written.
    bool ExportKey(const KeyPairPtr& key, const QString& file, bool publicOnly,
                   const KeyPasswordQuestion& askPassword);

    // Saving a copy and the password.
    // Saves a copy under the password over `file` (refused as CheckCanSaveTo
    // refuses, and when the file is read-only); the document goes on with the
    // saved file.
    void SaveTo(const QString& file, const QString& password);
    // Throws IOException when `file` names a journal, journal index or lock
    // file of a file beside it, by its own name or the one it leads to: the
    // engine would remove a keystore saved there, or play it into that file.
    // So it does, with the cause, for a name the engine cannot keep
    // (SQLiteDatabase::UnusableNameReason; the refusal names the whole path as
    // given), a folder or other file that is not a regular one under the name,
    // a read-only file under it, a keystore another copy of the application
    // has open, and an existing file with what is not the engine's own at a
    // side name (SQLiteDatabase::FindForeignSideFile), which the save would
    // remove: everything that can be told before a password.
    static void CheckCanSaveTo(const QString& file);
    void SetPassword(const QString& password);
    // Throws IOException when a password change of the keystore file would be
    // refused for its name (one the new file's rollback journal could not be
    // named after, though the keystore opened with its write-ahead journal), or
    // would remove what is not the engine's own at one of its side names (a
    // user's file copied to its rollback journal's name while it is open in
    // write-ahead mode, say): said before a password is asked for. SetPassword
    // refuses by itself too.
    void CheckCanChangePassword() const;
    bool HasContent();
    bool HasPassword() const;
    QString File() const;

    // Throws IOException with a message naming the file when it cannot be
    // opened as a keystore here: a name the engine cannot keep (with its
    // cause: a folder part that is a file, a folder that may not be opened, a
    // path too long), missing, a folder or not a regular file, unreadable,
    // read-only (or in a read-only folder), or open in another copy of the
    // application.
    // What it returns is for opening the file at once, before an event loop
    // runs (a prompt, a dialog): meanwhile the file may change.
    static CheckedFile CheckCanOpen(const QString& file);
    // False for a plain SQLite file, which opens without a password; true for
    // anything else, which may be an encrypted keystore.
    static bool MayBeEncrypted(const QString& file);
    // True when the file is a keystore open here or in another copy of the
    // application: nothing may be written over it.
    static bool IsOpenKeystore(const QString& file);

  protected:
    // The UUID of the folder with this path; with `create` a missing folder is made.
    QString GetFolderUUID(const QString& path, bool create);

  private:
    // The way beneath a document for tests and benchmarks (document/DocumentStorage.h).
    friend class DocumentStorage;
    struct OverConnection {};

  public:
    // For DocumentStorage::Open, which alone can name the tag.
    Document(OverConnection, std::shared_ptr<SQLiteDatabase> database);

  private:
    void AddItemToFolder(const DocumentItemKind& kind, const QString& id, const QString& path);
    bool RemoveItemFromFolder(const DocumentItemKind& kind, const QString& id, const QString& path);
    void DeleteItems(const DocumentItemKind& kind, const QStringList& ids);
    // The UUID of the key's row: its own, or that of the row with its thumbprint
    // (a key imported again has a new UUID); "" when no one row is the key's.
    QString StoredKeyId(const KeyPair& key);
    // The UUID a folder link of the key names: the stored one, else its own.
    QString LinkedKeyId(const KeyPair& key);
    std::vector<CertificatePtr> Issuers(const CertificatePtr& cert);
    // The stored certificates with this subject DN, the one that expires last first.
    std::vector<CertificatePtr> CertificatesWithSubject(const QString& subject);

    // `checked`: the database's file was checked just before (CheckCanOpen).
    void Open(const std::shared_ptr<SQLiteDatabase>& database, bool checked = false);
    static void HideSideFiles(const QString& file);

    std::shared_ptr<SQLiteDatabase> mDatabase;
    // The stored certificates and keys read so far, by their stored PEM: a
    // list shown again takes them from here instead of checking a certificate's
    // row, or decoding a key and deriving its public half, anew. The objects
    // handed out are new ones sharing what was read, so edits to them stay out
    // of here. Lives with the document, so it holds nothing of a keystore that
    // is closed.
    QHash<QString, std::shared_ptr<const Certificate>> mLoadedCertificates;
    QHash<QString, std::shared_ptr<const KeyPair>> mLoadedKeys;
    // Every write of the keystore runs inside this bracket.
    std::unique_ptr<TransactionBracket> mTransactions;
};

// A keystore file that Document::CheckCanOpen found fit to open, by the name
// it was given, and the name as the checks followed it, which opening takes
// over.
class Document::CheckedFile {
  public:
    const QString& Name() const { return mName; }
    const files::ResolvedName& Resolved() const { return *mResolved; }

  private:
    friend class Document;
    CheckedFile(QString name, std::shared_ptr<const files::ResolvedName> resolved)
        : mName(std::move(name)), mResolved(std::move(resolved)) {}
    QString mName;
    std::shared_ptr<const files::ResolvedName> mResolved;
};
