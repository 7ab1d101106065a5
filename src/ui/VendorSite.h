#pragma once

#include <QUrl>

// The certificate vendor's web page, opened by File > Purchase Certificate and
// by the link of the collection sheet.
inline QUrl VendorWebPage() {
    return QUrl(QStringLiteral("https://www.ombrel.example/certificates"));
}
