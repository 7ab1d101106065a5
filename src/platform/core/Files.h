#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class KeystoreLock;

// Files of the keystore layers: telling whether two names are one file, the
// temporary copies that stand beside a keystore while it is replaced, and the
// file work (copy, sync, rename, remove) that a test can make fail.
namespace files {

// A name made absolute the one way every layer makes it: the current folder
// put in front of a relative name, and nothing cleaned. ".." after a linked
// folder leads out of the folder the link leads to, which only the system can
// tell, so no name is cleaned by its spelling.
QString AbsoluteName(const QString& file);

// The file a name leads to, as the system finds it: every symbolic link
// followed, each relative target read in the folder the link really stands in,
// and the folders resolved, also for a file that does not exist (yet). It is
// where a file put in the name's place must go, so that replacing the file
// never replaces a link with a file of its own, and the one name of a file for
// telling whether two names mean one file. A name the system cannot follow
// (see UnreachableReason) comes back as its absolute name; so does one that
// leads through a link the system's rule for shared folders does not follow
// (a link in a sticky folder that everyone may write, owned neither by the
// user nor by the folder's owner).
QString LinkedPath(const QString& file);

// Why the system cannot follow the name to a file, or to the place where a
// file of that name would be made, in words that finish a sentence ("it leads
// through too many levels of symbolic links", "a part of the folder path is a
// file", "you do not have permission to open the folder ...", a name that ends
// as a folder's does, a path or a part of it longer than the system takes,
// named with its length and the limit, "it is a link that another user put in
// the shared folder ...", which the system's rule for shared folders does not
// follow, see LinkedPath); empty when it can. A missing file or
// folder is not such a reason: that is for the caller to say.
QString UnreachableReason(const QString& file);

// Why a keystore may not be kept where the name leads, in words that finish a
// sentence; empty when it may. Another user who may remove or replace names in
// the folder the file really lies in, or in any folder above it, could take
// the keystore's or its journals' names away from it at any moment: so each of
// these folders (looked at by a descriptor held open, from the file's folder up
// to the root) must be the user's or root's, and writable by nobody else
// unless it is sticky. Writable by its group is fine when the group is the
// user's own (the user's primary group, with no other member). A name whose
// folder cannot be opened is left to the other checks.
QString UnsafeFolderReason(const QString& file);

// A name followed once, for the several looks that one opening takes at it:
// the name made whole as given (AbsoluteName), the file it leads to
// (LinkedPath) and why the system cannot follow it (UnreachableReason), all
// from one walk.
struct ResolvedName {
    QString given;
    QString linked;
    QString unreachable;
};
ResolvedName Resolve(const QString& file);
// UnsafeFolderReason of a name followed already.
QString UnsafeFolderReason(const ResolvedName& name);

// What the file under the name is when it is neither a regular file nor
// missing, in words that finish a sentence ("it is a folder", "it is not a
// regular file": a FIFO, a device, a socket); empty otherwise.
QString NotAFileReason(const QString& file);

// True when the two names are one file: the same device and inode, so that
// hard links, symbolic links and other spellings of a file all match. Otherwise
// (a file that does not exist yet) the names match when they lead to one place;
// a name the system cannot follow matches nothing.
bool SameFile(const QString& one, const QString& other);

// The engine's side files of a database: its name (the name the engine opens
// it by) with a suffix after it. The one list of them; every layer that looks
// at, copies, removes or refuses side names takes them from here.
inline constexpr char kWriteAheadSuffix[] = "-wal";
inline constexpr char kIndexSuffix[] = "-shm";
inline constexpr char kRollbackSuffix[] = "-journal";
struct SideName {
    const char* suffix;
    const char* what;  // for messages: "write-ahead journal", ...
    bool journal;      // holds changes that opening plays in; the index is made anew
};
inline constexpr SideName kSideNames[] = {
    {kWriteAheadSuffix, "write-ahead journal", true},
    {kIndexSuffix, "write-ahead journal's index", false},
    {kRollbackSuffix, "rollback journal", true},
};

// Hides a side file from the file browser. Its body is empty: on Linux a file
// is hidden only by a name that starts with a dot, and the engine names the
// side files ("-wal", "-shm") itself, so there is no flag to set.
void MakeInvisible(const QString& path);

// The file work of the storage layer: copying a keystore, flushing files to the
// disk, renaming a finished copy over its target and removing files. It sits
// behind this one small interface so that a test can make any step fail and
// check that nothing was lost.
class FileWork {
  public:
    virtual ~FileWork() = default;

    // Asked again and again while a copy of a keystore is being written to `path`;
    // false stops the copy there.
    virtual bool ContinueCopy(const QString& path);
    // Flushes the file (or the folder, after a rename in it) to the disk. Returns
    // 0, or the errno of the failure.
    virtual int Sync(const QString& path);
    // Renames `from` over `to` in one step, both names read in the folder of
    // the descriptor `folder` (AT_FDCWD: as any name is read). Returns 0, or the
    // errno of the failure.
    virtual int Rename(int folder, const QString& from, const QString& to);
    // Renames `from` to `to` (as Rename) only while nothing is at `to`: EEXIST
    // when something is. Where the file system cannot rename so, a hard link
    // does the same; where it has none either, a plain rename.
    virtual int RenameNoReplace(int folder, const QString& from, const QString& to);
    // Removes the file `name` of the folder `folder` (as for Rename); true when
    // it is gone (or was never there).
    virtual bool Remove(int folder, const QString& name);
    // Told that a temporary copy was just made at `path`, before it is locked:
    // the moment at which another process clearing away stale copies may still
    // take it.
    virtual void Made(const QString& path);
    // Told just before the engine opens `path`: one of a database's side files,
    // or the database itself while a connection requires it to be a given file.
    // The moment at which another user watching the folder may put a file or a
    // link there.
    virtual void EngineOpens(const QString& path);
};

// The file work in use: the real one unless a test has put another in place.
FileWork& CurrentFileWork();
// Puts `work` in place (null puts the real one back).
void SetFileWork(std::shared_ptr<FileWork> work);

// A descriptor of a folder (O_PATH), closed with the last holder. The folder
// it was opened on, wherever that has been moved since.
class FolderDescriptor {
  public:
    explicit FolderDescriptor(int descriptor) : mDescriptor(descriptor) {}
    ~FolderDescriptor();
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;

    int Descriptor() const { return mDescriptor; }
    // True when the name leads to this folder now.
    bool StandsAt(const QString& name) const;

  private:
    int mDescriptor;
};

// Whether this process holds a descriptor of the file with this device and
// inode: the engine keeps its write-ahead journal and index open from its
// first read to its closing, and a file put under their names meanwhile is not
// held here. Nothing when the system does not tell (no /proc).
std::optional<bool> OpenInThisProcess(dev_t device, ino_t inode);

// The folder made for one operation's temporary files (see TemporaryCopy),
// removed with what it holds when its last holder lets it go.
class PrivateFolder;

// A temporary copy and its lock, held from the moment the file was made until
// it is removed or has taken its target's place: a copy that nobody holds was
// left by a process that ended half-way.
//
// The copy, and every side file the engine makes beside it, lives in a folder
// made for it alone (owner-only, ".<file name>.dravon-copy-XXXXXX") in the
// target's folder, so that no other user can put a link at a name it is
// written by, nor read what is written there. `path` names the copy through a
// descriptor of that folder ("/proc/self/fd/P/<name>"), where the system offers
// that: the engine refuses a database whose full name, with "-journal" after
// it, is longer than 512 bytes, and a keystore's folder may be near that
// length, or longer than the name the keystore was opened by (a linked
// folder). Read by the system, the name leads to the copy in its folder.
// `folder` holds the target's folder, where the finished copy is renamed to;
// `folderPath` names that folder through its descriptor ("/proc/self/fd/N"),
// where the system offers that, or by its name.
struct TemporaryCopy {
    QString path;
    std::shared_ptr<KeystoreLock> lock;
    std::shared_ptr<FolderDescriptor> folder;
    QString folderPath;
    std::shared_ptr<PrivateFolder> own;
};
// The folders of temporary copies have one name form, hidden, that says whose
// copy they hold: ".<file name>.dravon-copy-XXXXXX"; the copy in it is named
// "<file name>". A long file name is cut short in both (at a character's end),
// so that the folder, the copy and its journals fit in a folder entry wherever
// the keystore itself does. (Earlier versions wrote the copy itself under the
// folder's name form, beside the target.)
//
// Creates an empty, owner-only temporary copy in a folder of its own in the
// folder of `target`, for writing a replacement of it. Throws IOException when
// the folder cannot take it.
TemporaryCopy CreateTemporaryBeside(const QString& target);
// Removes a file with the journal files SQLite may have made beside it.
void RemoveWithSideFiles(const QString& path);
// Removes the temporary copies that interrupted operations left in the folder
// of the file `target` leads to (where they are written), whatever file they
// were to replace (a Save As to a new name leaves its copy beside a file that
// may never exist), and returns their names: the folders of copies, and the
// copies that earlier versions wrote beside the target. A folder or copy that
// a running operation holds is left alone, and so is anything at such a name
// that is not plainly ours: another user's, a link, a folder holding a file of
// another name.
QStringList RemoveStaleCopies(const QString& target);
QStringList RemoveStaleCopies(const ResolvedName& target);

}  // namespace files
