#pragma once

#include <QString>
#include <QStringList>

#include "platform/core/Files.h"

// SQLite names a database's journal after the name it was opened by (symbolic
// links followed). A process that ends without closing a keystore leaves its
// committed writes in that journal, and a connection by another name of the
// same file (a hard link, in any folder) neither sees them nor knows to play
// them in; opened by the first name again later, the journal would be played
// back over whatever was written meanwhile.
//
// So a keystore file carries, in an extended attribute of the file itself
// (seen through every name of it), the name it is being written by: the next
// connection by any name plays that name's journal in first. Where the file
// system keeps no extended attributes, the other names in the file's own folder
// are all that can be found.
// Each that takes a ResolvedName works on a name followed once already
// (files::Resolve), for the several looks of one opening.
namespace journalnames {

// True when a journal of SQLite's lies beside the file's name: a write-ahead
// journal, its index, or a rollback journal. Opening the file may then write to
// it before a single row is read.
bool HasJournal(const QString& file);
bool HasJournal(const files::ResolvedName& name);

// The other names of the file whose write-ahead journals may hold committed
// writes: the name the file's writer mark names, and the other names in its
// folder with a journal.
QStringList OtherNamesWithJournals(const QString& file);
QStringList OtherNamesWithJournals(const files::ResolvedName& name);

// Marks the file as written by this name, unless the name marked has a journal
// that was not played in (it must be, before anything else).
void MarkWriter(const QString& file);
void MarkWriter(const files::ResolvedName& name);
// Removes the mark once nothing of this name's journal is left.
void UnmarkWriter(const QString& file);
void UnmarkWriter(const files::ResolvedName& name);

// The name the mark names; "" for none.
QString MarkedWriter(const QString& file);

}  // namespace journalnames
