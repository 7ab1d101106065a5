#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

// The tables of one kind of keystore item. All names are fixed schema names.
struct DocumentItemKind {
    QString table;
    QString idColumn;
    QString linkTable;
    QString listStatement;  // the list query's SELECT ... FROM part
};

namespace itemkinds {
extern const DocumentItemKind kCertificates;
extern const DocumentItemKind kKeys;
extern const DocumentItemKind kSigningRequests;
}  // namespace itemkinds

namespace folderpaths {

// A folder path as the keystore stores it: ending in "/".
QString Normalized(const QString& path);

// A LIKE pattern that matches the path and every path below it, with the
// characters that LIKE treats specially made to match only themselves.
QString PrefixPattern(const QString& normalizedPath);

// Moves "Roots" and then "Intermediates", spelt so, to the front of a top level
// of three or more names, where the window shows them above the user's folders.
// `order`, when given, makes the same moves.
void LeadWithChainFolders(QStringList& names, std::vector<std::size_t>* order = nullptr);

}  // namespace folderpaths

// Seconds since 1970 of the current moment, as the keystore stores times.
double SecondsNow();
