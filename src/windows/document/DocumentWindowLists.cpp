// The certificates and keys lists of the document window, filled from the
// keystore for the selected folder and the search text.
#include <QLocale>

#include "controls/BaseListbox.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "document/ListSearches.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "windows/document/DocumentWindow.h"

namespace {

// This is used for the keys list's certificate count and key size columns.
QString CountText(qint64 count) {
    // Plain digits: numbers in lists carry no group separator.
    return QString::number(count);
}

// How a refill knows a row again: a certificate by its thumbprint, a key by its UUID.
QString CertificateIdentity(const QVariant& tag) {
    // A tag that holds no certificate gives an empty identity.
    const auto cert = tag.value<CertificatePtr>();
    return cert ? cert->Thumbprint() : QString();
}

QString KeyIdentity(const QVariant& tag) {
    const auto key = tag.value<KeyPairPtr>();
    return key ? key->UUID() : QString();
}

}  // namespace

void DocumentWindow::FolderSearchField_TextChanged() {
    UpdateLists();
}

void DocumentWindow::UpdateLists() {
    // Both queries use the same folder and search text, so the two lists always show the same
    // filter.
    const QString search = FolderSearchField->text();
    const QString path = CurrentPath();
    const std::vector<CertificatePtr> certificates = listsearch::Certificates(*mDoc, path, search);
    const std::vector<KeyPairPtr> keys = listsearch::Keys(*mDoc, path, search);
    // The counts line up with the keys by index: certs[i] belongs to keys[i].
    const std::vector<qint64> certs = listsearch::CertificateCounts(*mDoc, keys);

    const QLocale locale;
    QList<QTreeWidgetItem*> certificateRows;
    certificateRows.reserve(static_cast<qsizetype>(certificates.size()));
    for (const CertificatePtr& cert : certificates) {
        const QDateTime expires = cert->Expires();
        // A certificate without a valid expiry gets an empty cell. Otherwise the date is turned to
        // local time and written in the locale's short format.
        const QString expiration = expires.isValid()
                                       ? locale.toString(expires.toLocalTime().date(), QLocale::ShortFormat)
                                       : QString();
        QTreeWidgetItem* row = CertificatesList->NewRow(
            {cert->CommonName(), cert->Description(), cert->IssuerCommonName(), expiration}, false);
        BaseListbox::SetRowTag(row, QVariant::fromValue(cert));
        certificateRows.append(row);
    }

    BaseListbox* keysList = KeyControls1->KeysList();
    QList<QTreeWidgetItem*> keyRows;
    keyRows.reserve(static_cast<qsizetype>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyPairPtr& key = keys[i];
        QTreeWidgetItem* row = keysList->NewRow({key->Label(), key->Description(), CountText(certs[i]),
                                                 key->KeyType(), CountText(key->KeySize())},
                                                false);
        BaseListbox::SetRowTag(row, QVariant::fromValue(key));
        keyRows.append(row);
    }

    // The old rows stay until every new row is built. ReplaceRows is given the identity of each
    // kind so that it can recognise rows across the refill.
    CertificatesList->ReplaceRows(certificateRows, CertificateIdentity);
    keysList->ReplaceRows(keyRows, KeyIdentity);
}
