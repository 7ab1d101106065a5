#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstddef>
#include <vector>

// Folder paths: the names of a folder's ancestors and its own joined by "/".
// The keystore stores each with a "/" at its end and compares them without
// letter case.
namespace folderpaths {

// The folders a certificate's chain is filed in: its roots and the other
// certificates of it after the first.
extern const QString kRoots;
extern const QString kIntermediates;

// A folder path as the keystore stores it: ending in "/".
QString Normalized(const QString& path);

// The bounds of the stored paths that are the path or lie below it: a path p
// is one of them when low <= p < high under the column's collation. Unlike a
// LIKE pattern, a bound has no length limit and no characters to escape.
struct PrefixRange {
    QString low;
    QString high;
};
PrefixRange RangeBelow(const QString& normalizedPath);

// Folder paths compare without letter case by one rule, the keystore's NOCASE
// collation: A-Z fold to a-z, every other character stays as it is ("Über" and
// "über" are two folders, in the database and in the code alike).
QString Folded(const QString& path);
// Whether `folded` is Folded(name), without making that form.
bool IsFoldedForm(QStringView name, const QString& folded);
bool SamePath(const QString& a, const QString& b);
bool StartsWith(const QString& path, const QString& prefix);

// Moves "Roots" and then "Intermediates", spelt so, to the front of a top level
// of three or more names, where the window shows them above the user's folders.
// `order`, when given, makes the same moves.
void LeadWithChainFolders(QStringList& names, std::vector<std::size_t>* order = nullptr);

}  // namespace folderpaths
