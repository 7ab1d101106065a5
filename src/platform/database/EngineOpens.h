#pragma once

// The engine opens a database's side files ("-wal", "-shm", "-journal") by
// name, creating them when missing and following a link there; SQLCipher 3.4.1
// (SQLite 3.15.2) has no way to ask it not to. So its unix VFS is given our own
// "open" system call, which every open of a database and of its side files goes
// through: a side file is made anew with O_EXCL (then it is ours), or opened
// without following a link and checked by its descriptor before the engine
// gets it; and while a connection requires its database to be a given file
// (the one whose lock it holds), the database it opens by name must be that
// file. What is refused is said in our words, through the connection's error.

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <optional>
#include <utility>

namespace engineopens {

// Puts our "open" in place in the engine's default VFS, once, before the first
// connection; false when the engine offers no such system call (then no
// keystore file may be opened).
bool Install();

// What the check kept the engine from, on this thread: a side file (its path,
// what goes there and why it is not the keystore's own), or another file under
// the database's name (`nameTaken`).
struct Refusal {
    QString path;
    QString what;
    QString reason;
    bool nameTaken = false;
};
// The last refusal on this thread, cleared by reading it.
std::optional<Refusal> TakeRefusal();

// While one lives on a thread, the engine's opening of a database there must
// reach the file with this device and inode.
class RequiredFile {
  public:
    explicit RequiredFile(std::pair<dev_t, ino_t> id);
    ~RequiredFile();
    RequiredFile(const RequiredFile&) = delete;
    RequiredFile& operator=(const RequiredFile&) = delete;

  private:
    std::optional<std::pair<dev_t, ino_t>> mPrevious;
};

// Why a file at a side name of a keystore is not one the engine may take for
// the keystore's own, as its descriptor shows it (`side`) beside the keystore
// file (`keystore`), in words that finish a sentence ("it is a folder", "it
// belongs to another user, "bob""); empty when it may be: a regular file with
// one name, the keystore owner's or this process's own.
QString ForeignReason(const struct stat& side, const struct stat& keystore);
// Why the engine may not write the keystore's pages into it: it allows what
// the keystore file does not (read by the group, say); empty when it does not.
QString PermissionReason(const struct stat& side, const struct stat& keystore);

}  // namespace engineopens
