// The keys pane's answers: generating and editing keys, the "View" and
// "Actions" buttons in step with the selection, and the Actions menu's commands.
#include <QAction>
#include <QSignalBlocker>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "model/KeyPair.h"
#include "ui/Services.h"
#include "windows/document/ActionsMenu.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"
#include "windows/keys/PrivateKeyCreationWindow.h"
#include "windows/keys/SigningRequestFiles.h"
#include "windows/keys/SigningRequestListWindow.h"

namespace {

// The Actions items, in menu order.
constexpr ActionsMenuItem kKeyActions[] = {
    {"Export Public Key", "exportpublic", true, false},
    {"Export Private Key", "exportprivate", true, false},
    {"Show Certificates", "focus", true, false},
    {"Generate New CSR", "newcsr", true, false},
    {"View CSRs", "viewcsr", true, false},
    {"Remove from Folder", "remove", false, true},
    {"Delete", "delete", false, false},
};

}  // namespace

void DocumentWindow::WireKeysPane() {
    // Each handler goes through mRegistrations.Hook, and the keys pane calls it through its host
    // events.
    KeyControls::HostEvents& host = KeyControls1->Host();
    host.KeysListChange = mRegistrations.Hook([this] { KeyControls1_KeysListChange(); });
    host.NewKeyButtonAction = mRegistrations.Hook([this] { KeyControls1_NewKeyButtonAction(); });
    host.KeysListPerformEdit = mRegistrations.Hook(
        [this](const QVariant& actionTag) { KeyControls1_KeysListPerformEdit(actionTag); });
    host.KeyActionsButtonMenuAction =
        mRegistrations.Hook([this](QAction* hitItem) { KeyControls1_KeyActionsButtonMenuAction(hitItem); });
    host.KeysListPerformClear = mRegistrations.Hook([this](bool confirm, const QVariant& actionTag) {
        KeyControls1_KeysListPerformClear(confirm, actionTag);
    });
}

KeyPairPtr DocumentWindow::SelectedKey() const {
    BaseListbox* list = KeyControls1->KeysList();
    // If the selected row's tag holds no KeyPairPtr, QVariant::value returns a null pointer, so
    // every caller checks the result before using it.
    return list->RowTagAt(list->SelectedRowIndex()).value<KeyPairPtr>();
}

void DocumentWindow::KeyControls1_KeysListChange() {
    BaseListbox* list = KeyControls1->KeysList();
    // The View button follows the list's CanEdit rather than the bare count. Actions needs at
    // least one selected row.
    const int selected = list->SelectedRowCount();
    KeyControls1->ViewKeyButton()->setEnabled(list->CanEdit());
    KeyControls1->KeyActionsButton()->setEnabled(selected > 0);

    // The menu is rebuilt on every selection change from the selection count and whether a folder
    // is shown. "Remove from Folder" is the only item marked with the last flag.
    FillActionsMenu(KeyControls1->KeyActionsButton()->Menu(), kKeyActions, selected,
                    !CurrentPath().isEmpty());
}

void DocumentWindow::KeyControls1_NewKeyButtonAction() {
    // Passing nullptr asks the window to create a new key. A null result means it was cancelled
    // and nothing is saved.
    const KeyPairPtr key = PrivateKeyCreationWindow::Present(this, nullptr, &mController);
    if (!key) {
        return;
    }
    // The key is saved to the keystore first and only then filed in the shown folder. With no
    // folder shown it joins the keystore alone.
    mDoc->SaveKey(key);
    const QString path = CurrentPath();
    if (!path.isEmpty()) {
        mDoc->AddToFolder(key, path);
    }
    UpdateLists();
}

void DocumentWindow::KeyControls1_KeysListPerformEdit(const QVariant&) {
    const KeyPairPtr key = SelectedKey();
    // Given an existing key, Present edits that same object. A false result means cancelled, so
    // the key is saved only after a confirmed edit.
    if (!key || !PrivateKeyCreationWindow::Present(this, key, &mController)) {
        return;
    }
    mDoc->SaveKey(key);
    UpdateLists();
}

void DocumentWindow::KeyControls1_KeyActionsButtonMenuAction(QAction* hitItem) {
    // A null item yields an empty tag, which matches none of the commands below.
    const QString tag = hitItem != nullptr ? hitItem->data().toString() : QString();
    BaseListbox* list = KeyControls1->KeysList();
    if (tag == QLatin1String("delete") || tag == QLatin1String("remove")) {
        // Delete and Remove go through the list's own clear path, the same one that
        // KeysListPerformClear answers. They therefore act on the list's selection and are not
        // limited to one key.
        list->DoClear(tag);
        return;
    }
    // The other commands act on the one selected key.
    const KeyPairPtr key = SelectedKey();
    if (!key) {
        return;
    }
    if (tag == QLatin1String("exportpublic")) {
        ShowExport(key, true);
    } else if (tag == QLatin1String("exportprivate")) {
        ShowExport(key, false);
    } else if (tag == QLatin1String("newcsr")) {
        // The callback refreshes the lists once the new request has been made.
        signingrequests::GenerateNew(this, *mDoc, key, [this] { UpdateLists(); });
    } else if (tag == QLatin1String("viewcsr")) {
        SigningRequestListWindow::Present(this, mDoc, key, QString());
    } else if (tag == QLatin1String("focus")) {
        // A key stored without a thumbprint has no certificates: the empty
        // search would list every certificate instead of none.
        if (key->Thumbprint().isEmpty()) {
            Services::Get().MessageBox(
                this, QStringLiteral("The keystore holds no certificates of the selected key."));
            return;
        }
        // One refresh: the field's own change would start a second.
        {
            const QSignalBlocker quiet(FolderSearchField);
            FolderSearchField->setText(key->Thumbprint());
        }
        // UpdateLists reads the search field itself, so this single call lists the certificates
        // that match the key's thumbprint.
        UpdateLists();
    }
}
