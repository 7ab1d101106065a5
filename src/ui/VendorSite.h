#pragma once

#include <QUrl>

// The certificate vendor's web page, opened by File > Purchase Certificate and
// by the link of the collection sheet.
inline QUrl VendorWebPage() {
    return QUrl(QStringLiteral("https://www.ombrel.example/certificates"));
}

// The certificate vendor's collection service: an https origin, no path.
inline QUrl CollectionServiceAddress() {
    return QUrl(QStringLiteral("https://collect.ombrel.example"));
}
