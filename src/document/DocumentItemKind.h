#pragma once

#include <QString>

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

}  // namespace folderpaths

// Seconds since 1970 of the current moment, as the keystore stores times.
double SecondsNow();
