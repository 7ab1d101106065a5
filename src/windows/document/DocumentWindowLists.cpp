// The certificates and keys lists of the document window, filled from the
// keystore for the selected folder and the search text.
#include <QLocale>
#include <QSignalBlocker>

#include "controls/BaseListbox.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "document/ListSearches.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "windows/document/DocumentWindow.h"

namespace {

// What a list's rebuild keeps: its top row and the identities of its selected rows.
struct ViewState {
    int scrollPosition = 0;
    QStringList selected;
};

template <typename Item, typename Identity>
ViewState SaveViewState(BaseListbox* list, Identity identity) {
    ViewState state;
    state.scrollPosition = list->ScrollPosition();
    for (int row = 0; row <= list->LastRowIndex(); ++row) {
        if (list->Selected(row)) {
            if (const auto item = list->RowTagAt(row).template value<std::shared_ptr<Item>>()) {
                state.selected.append(identity(*item));
            }
        }
    }
    return state;
}

QString CountText(qint64 count) {
    // Plain digits: numbers in lists carry no group separator.
    return QString::number(count);
}

}  // namespace

void DocumentWindow::FolderSearchField_TextChanged() {
    UpdateLists();
}

void DocumentWindow::UpdateLists() {
    const QString search = FolderSearchField->text();
    const QString path = CurrentPath();

    BaseListbox* keysList = KeyControls1->KeysList();
    const bool certificatesHadSelection = CertificatesList->SelectedRowCount() > 0;
    const bool keysHadSelection = keysList->SelectedRowCount() > 0;
    {
        // The lists' owners hear of the new selection once, when it is complete.
        const QSignalBlocker quietCertificates(CertificatesList);
        const QSignalBlocker quietKeys(keysList);
        FillLists(path, search);
    }
    if (certificatesHadSelection || CertificatesList->SelectedRowCount() > 0) {
        Q_EMIT CertificatesList->itemSelectionChanged();
    }
    if (keysHadSelection || keysList->SelectedRowCount() > 0) {
        Q_EMIT keysList->itemSelectionChanged();
    }
}

void DocumentWindow::FillLists(const QString& path, const QString& search) {
    BaseListbox* keysList = KeyControls1->KeysList();
    const ViewState certificatesState = SaveViewState<Certificate>(
        CertificatesList, [](const Certificate& cert) { return cert.Thumbprint(); });
    CertificatesList->RemoveAllRows();
    const ViewState keysState =
        SaveViewState<KeyPair>(keysList, [](const KeyPair& key) { return key.UUID(); });
    keysList->RemoveAllRows();

    const std::vector<CertificatePtr> certificates = listsearch::Certificates(*mDoc, path, search);
    const std::vector<KeyPairPtr> keys = listsearch::Keys(*mDoc, path, search);

    const QLocale locale;
    QList<QTreeWidgetItem*> certificateRows;
    certificateRows.reserve(static_cast<qsizetype>(certificates.size()));
    for (const CertificatePtr& cert : certificates) {
        const QDateTime expires = cert->Expires();
        const QString expiration = expires.isValid()
                                       ? locale.toString(expires.toLocalTime().date(), QLocale::ShortFormat)
                                       : QString();
        QTreeWidgetItem* row = CertificatesList->NewRow(
            {cert->CommonName(), cert->Description(), cert->IssuerCommonName(), expiration}, false);
        BaseListbox::SetRowTag(row, QVariant::fromValue(cert));
        certificateRows.append(row);
    }
    CertificatesList->AddRowsTo(nullptr, certificateRows);
    // The rows are the list's whole top level, in order: a row's index is its place.
    if (!certificatesState.selected.isEmpty()) {
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            if (certificatesState.selected.contains(certificates[i]->Thumbprint())) {
                CertificatesList->SetSelected(static_cast<int>(i), true);
            }
        }
    }
    CertificatesList->SetScrollPosition(certificatesState.scrollPosition);

    const std::vector<qint64> certs = listsearch::CertificateCounts(*mDoc, keys);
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
    keysList->AddRowsTo(nullptr, keyRows);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keysState.selected.contains(keys[i]->UUID())) {
            keysList->SetSelected(static_cast<int>(i), true);
        }
    }
    keysList->SetScrollPosition(keysState.scrollPosition);
}
