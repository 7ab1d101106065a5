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
