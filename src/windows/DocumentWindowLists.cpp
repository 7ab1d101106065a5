// The certificates and keys lists of the document window, filled from the
// keystore for the selected folder and the search text.
#include <QLocale>
#include <QSignalBlocker>

#include "controls/BaseListbox.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/QueryClause.h"
#include "windows/DocumentWindow.h"

namespace {

// Each list shows the first rows of its order, no more.
constexpr qint64 kListLimit = 100;

// Wraps one column test as a generic clause so it can sit in an AnyOf list beside others.
std::shared_ptr<QueryClause> Match(const QString& column, QueryMatch::Operators op, const QString& value) {
    return std::make_shared<QueryMatch>(column, op, value);
}

// Any one of the conditions matches.
QueryClausePtr AnyOf(std::initializer_list<QueryClausePtr> conditions) {
    auto group = std::make_shared<QueryGroup>(false);
    for (const QueryClausePtr& condition : conditions) {
        group->Add(condition);
    }
    return group;
}

// What a list's rebuild keeps: its top row and the identities of its selected rows.
struct ViewState {
    int scrollPosition = 0;
    QStringList selected;
};

// Collects the scroll position and, for every selected row whose tag holds an Item, the string
// `identity` gives for it; rows whose tag holds another type add nothing. It must run before the
// list is emptied, since it reads the rows themselves.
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

// Used for both the certificate count and the key size columns of the keys list.
QString CountText(qint64 count) {
    // Plain digits: numbers in lists carry no group separator.
    return QString::number(count);
}

}  // namespace

// Every edit of the search text rebuilds both lists at once.
void DocumentWindow::FolderSearchField_TextChanged() {
    UpdateLists();
}

// With an empty search both conditions stay null and are passed on as null, leaving the folder
// path as the only criterion given.
void DocumentWindow::UpdateLists() {
    const QString search = FolderSearchField->text();
    const QString path = CurrentPath();

    QueryClausePtr keyCondition;
    QueryClausePtr certificateCondition;
    if (!search.isEmpty()) {
        // Keys match when the label or description contains the text or the thumbprint equals it
        // exactly; searching "ab" finds a key labelled "Lab key" but no key whose thumbprint
        // merely starts with "ab".
        keyCondition = AnyOf({Match(QStringLiteral("label"), QueryMatch::Operators::Contains, search),
                              Match(QStringLiteral("description"), QueryMatch::Operators::Contains, search),
                              Match(QStringLiteral("thumbprint"), QueryMatch::Operators::Equals, search)});
        // Certificates match on an exact thumbprint, an exact key thumbprint, so pasting a key's
        // thumbprint lists its certificates, or a subject common name containing the text.
        certificateCondition =
            AnyOf({Match(QStringLiteral("thumbprint"), QueryMatch::Operators::Equals, search),
                   Match(QStringLiteral("key_thumbprint"), QueryMatch::Operators::Equals, search),
                   Match(QStringLiteral("subject_cn"), QueryMatch::Operators::Contains, search)});
    }

    BaseListbox* keysList = KeyControls1->KeysList();
    // Taken before the rebuild: FillLists runs with signals blocked, so these decide below whether
    // the owners must hear of a change.
    const bool certificatesHadSelection = CertificatesList->SelectedRowCount() > 0;
    const bool keysHadSelection = keysList->SelectedRowCount() > 0;
    {
        // The lists' owners hear of the new selection once, when it is complete.
        const QSignalBlocker quietCertificates(CertificatesList);
        const QSignalBlocker quietKeys(keysList);
        FillLists(path, certificateCondition, keyCondition);
    }
    // A signal goes out when there was a selection before or there is one now; a list that had
    // none and still has none stays quiet.
    if (certificatesHadSelection || CertificatesList->SelectedRowCount() > 0) {
        Q_EMIT CertificatesList->itemSelectionChanged();
    }
    if (keysHadSelection || keysList->SelectedRowCount() > 0) {
        Q_EMIT keysList->itemSelectionChanged();
    }
}

// Both lists are rebuilt the same way: save the view, empty the list, query the document for at
// most kListLimit items, add a row per item tagged with the item, reselect rows whose identity was
// selected before, and restore the top row. Certificates are identified by thumbprint and ordered
// by "expires", keys by UUID and "label", so a selected item that no longer appears loses its
// selection.
void DocumentWindow::FillLists(const QString& path, const QueryClausePtr& certificateCondition,
                               const QueryClausePtr& keyCondition) {
    BaseListbox* keysList = KeyControls1->KeysList();
    const ViewState certificatesState = SaveViewState<Certificate>(
        CertificatesList, [](const Certificate& cert) { return cert.Thumbprint(); });
    CertificatesList->RemoveAllRows();
    const ViewState keysState =
        SaveViewState<KeyPair>(keysList, [](const KeyPair& key) { return key.UUID(); });
    keysList->RemoveAllRows();

    const std::vector<CertificatePtr> certificates =
        mDoc->GetCertificates(path, certificateCondition, QStringLiteral("expires"), true, kListLimit, 0);
    const std::vector<KeyPairPtr> keys =
        mDoc->GetKeys(path, keyCondition, QStringLiteral("label"), true, kListLimit, 0);

    const QLocale locale;
    for (const CertificatePtr& cert : certificates) {
        const QDateTime expires = cert->Expires();
        // An invalid expiry leaves the cell empty; a valid one shows the local date in the
        // locale's short format.
        const QString expiration = expires.isValid()
                                       ? locale.toString(expires.toLocalTime().date(), QLocale::ShortFormat)
                                       : QString();
        const int row = CertificatesList->AddRow(
            {cert->CommonName(), cert->Description(), cert->IssuerCommonName(), expiration});
        CertificatesList->SetRowTagAt(row, QVariant::fromValue(cert));
        CertificatesList->SetSelected(row, certificatesState.selected.contains(cert->Thumbprint()));
    }
    // Restored only after all rows exist, so the saved top row can be reached again.
    CertificatesList->SetScrollPosition(certificatesState.scrollPosition);

    // For each listed key, one more query counts its certificates; that query is limited to
    // kListLimit as well, so the count shown is at most 100.
    for (const KeyPairPtr& key : keys) {
        // Its certificates anywhere in the keystore, whatever the folder or search.
        const qint64 certs =
            static_cast<qint64>(mDoc->GetCertificates(QString(),
                                                      Match(QStringLiteral("key_thumbprint"),
                                                            QueryMatch::Operators::Equals, key->Thumbprint()),
                                                      QStringLiteral("expires"), true, kListLimit, 0)
                                    .size());
        const int row = keysList->AddRow(
            {key->Label(), key->Description(), CountText(certs), key->KeyType(), CountText(key->KeySize())});
        keysList->SetRowTagAt(row, QVariant::fromValue(key));
        keysList->SetSelected(row, keysState.selected.contains(key->UUID()));
    }
    keysList->SetScrollPosition(keysState.scrollPosition);
}
