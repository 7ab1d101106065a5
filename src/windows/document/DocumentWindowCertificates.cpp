// The certificates pane's answers: what the list may do, the buttons and the
// Actions menu, the certificate view and collecting a chain.
#include <QPointer>
#include <QSignalBlocker>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "platform/core/Exceptions.h"
#include "ui/Guard.h"
#include "ui/Services.h"
#include "windows/certificates/CertificateCollectionWindow.h"
#include "windows/certificates/EditCertificateView.h"
#include "windows/document/ActionsMenu.h"
#include "windows/document/DocumentWindow.h"
#include "windows/keys/SigningRequestListWindow.h"

namespace {

// The Actions items, in menu order.
constexpr ActionsMenuItem kCertificateActions[] = {
    {"Export", "export", true, false},     {"View Key", "focuskey", true, false},
    {"View CSRs", "viewcsr", true, false}, {"Remove from Folder", "remove", false, true},
    {"Delete", "delete", false, false},
};

}  // namespace

void DocumentWindow::WireCertificatesPane() {
    BaseListbox::OwnerEvents& owner = CertificatesList->Owner();
    owner.CanEdit = mRegistrations.Hook([this] { return CertificatesList_CanEdit(); });
    owner.CanDelete = mRegistrations.Hook([this] { return CertificatesList_CanDelete(); });
    owner.PerformEdit =
        mRegistrations.Hook([this](const QVariant& actionTag) { CertificatesList_PerformEdit(actionTag); });
    mRegistrations.Connect(CertificatesList, &QTreeWidget::itemSelectionChanged,
                           [this] { Guard(this, [this] { CertificatesList_Change(); }); });
    mRegistrations.Connect(ViewCertButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { ViewCertButton_Action(); }); });
    mRegistrations.Connect(CertActionsButton, &CustomButton::MenuAction, [this](QAction* hitItem) {
        Guard(this, [&] { CertActionsButton_MenuAction(hitItem); });
    });
    mRegistrations.Connect(CollectCertsButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { CollectCertsButton_Action(); }); });
}

CertificatePtr DocumentWindow::SelectedCertificate() const {
    const int row = CertificatesList->SelectedRowIndex();
    return row < 0 ? nullptr : CertificatesList->RowTagAt(row).value<CertificatePtr>();
}

bool DocumentWindow::CertificatesList_CanEdit() {
    return CertificatesList->SelectedRowCount() == 1;
}

bool DocumentWindow::CertificatesList_CanDelete() {
    return CertificatesList->SelectedRowCount() > 0;
}

void DocumentWindow::CertificatesList_Change() {
    const int selected = CertificatesList->SelectedRowCount();
    ViewCertButton->setEnabled(CertificatesList->CanEdit());
    CertActionsButton->setEnabled(selected > 0);

    // Built from the folder selected now; it stays so until the next change.
    FillActionsMenu(CertActionsButton->Menu(), kCertificateActions, selected, !CurrentPath().isEmpty());
}

void DocumentWindow::CertificatesList_PerformEdit(const QVariant&) {
    const CertificatePtr cert = SelectedCertificate();
    if (!cert) {
        return;
    }
    // One view per keystore: the same certificate in another keystore's window
    // has its own view. Views close with this window; should one still save
    // after it, it tells the user why nothing was saved.
    const QPointer<DocumentWindow> window(this);
    EditCertificateView::Present(this, cert, [window](const CertificatePtr& edited) {
        if (window.isNull()) {
            throw RuntimeException(QStringLiteral(
                "The keystore of this certificate is closed, so the description cannot be saved."));
        }
        window->SaveCertificateCallback(edited);
    });
}

void DocumentWindow::SaveCertificateCallback(const CertificatePtr& cert) {
    mDoc->SaveCertificate(cert);
    UpdateLists();
}

void DocumentWindow::ViewCertButton_Action() {
    CertificatesList->DoEdit(QVariant());
}

void DocumentWindow::CertActionsButton_MenuAction(QAction* hitItem) {
    const QString tag = hitItem->data().toString();
    if (tag == QLatin1String("export")) {
        ShowExport(SelectedCertificate());
    } else if (tag == QLatin1String("focuskey")) {
        FocusCertificateKey();
    } else if (tag == QLatin1String("viewcsr")) {
        ViewCertificateSigningRequests();
    } else if (tag == QLatin1String("delete") || tag == QLatin1String("remove")) {
        CertificatesList->DoClear(tag);
    }
}

void DocumentWindow::FocusCertificateKey() {
    const CertificatePtr cert = SelectedCertificate();
    if (!cert) {
        return;
    }
    // A key of a kind without a thumbprint cannot be in the keystore, and the
    // empty search would list every key instead of none.
    if (cert->KeyThumbprint().isEmpty()) {
        Services::Get().MessageBox(this, QStringLiteral("The certificate's private key cannot be shown "
                                                        "because it is not in the keystore."));
        return;
    }
    {
        const QSignalBlocker quiet(FolderSearchField);
        FolderSearchField->setText(cert->KeyThumbprint());
    }
    UpdateLists();
}

void DocumentWindow::ViewCertificateSigningRequests() {
    const CertificatePtr cert = SelectedCertificate();
    if (!cert) {
        return;
    }
    const KeyPairPtr key = mDoc->GetKey(cert->KeyThumbprint());
    if (!key) {
        Services::Get().MessageBox(
            this, QStringLiteral("CSRs for the selected certificate cannot be shown because the "
                                 "certificate's private key is not in the keystore."));
        return;
    }
    SigningRequestListWindow::Present(this, mDoc, key, cert->CommonName());
}

void DocumentWindow::CollectCertsButton_Action() {
    mDoc->SaveCollectedChain(CertificateCollectionWindow::Present(this), CurrentPath());
    // The rebuild's selection refreshes the lists once.
    UpdateFolders();
}
