// The keys pane's answers: generating and editing keys, the "View" and
// "Actions" buttons in step with the selection, and the Actions menu's commands.
#include <QAction>
#include <QMenu>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "model/KeyPair.h"
#include "windows/document/DocumentWindow.h"
#include "windows/keys/PrivateKeyCreationWindow.h"
#include "windows/keys/SigningRequestFiles.h"
#include "windows/keys/SigningRequestListWindow.h"

namespace {

enum class Offered { OneKey, KeysInFolder, Keys };

struct KeyAction {
    const char* caption;
    const char* tag;
    Offered when;
};

// The Actions menu, in its order.
const KeyAction kKeyActions[] = {
    {"Export Public Key", "exportpublic", Offered::OneKey},
    {"Export Private Key", "exportprivate", Offered::OneKey},
    {"Show Certificates", "focus", Offered::OneKey},
    {"Generate New CSR", "newcsr", Offered::OneKey},
    {"View CSRs", "viewcsr", Offered::OneKey},
    {"Remove from Folder", "remove", Offered::KeysInFolder},
    {"Delete", "delete", Offered::Keys},
};

}  // namespace

void DocumentWindow::ConnectKeyControls() {
    KeyControls::HostEvents& host = KeyControls1->Host();
    host.KeysListChange = [this] { KeyControls1_KeysListChange(); };
    host.NewKeyButtonAction = [this] { KeyControls1_NewKeyButtonAction(); };
    host.KeysListPerformEdit = [this](const QVariant& actionTag) {
        KeyControls1_KeysListPerformEdit(actionTag);
    };
    host.KeyActionsButtonMenuAction = [this](QAction* hitItem) {
        KeyControls1_KeyActionsButtonMenuAction(hitItem);
    };
}

KeyPairPtr DocumentWindow::SelectedKey() const {
    BaseListbox* list = KeyControls1->KeysList();
    return list->RowTagAt(list->SelectedRowIndex()).value<KeyPairPtr>();
}

void DocumentWindow::KeyControls1_KeysListChange() {
    BaseListbox* list = KeyControls1->KeysList();
    const int selected = list->SelectedRowCount();
    KeyControls1->ViewKeyButton()->setEnabled(list->CanEdit());
    KeyControls1->KeyActionsButton()->setEnabled(selected > 0);

    // A new menu each time. The chosen item may be what rebuilds it (a command
    // that refreshes the lists), so the old items go once their signal is done.
    QMenu* menu = KeyControls1->KeyActionsButton()->Menu();
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        item->deleteLater();
    }
    const bool inFolder = !CurrentPath().isEmpty();
    for (const KeyAction& action : kKeyActions) {
        const bool offered = action.when == Offered::OneKey         ? selected == 1
                             : action.when == Offered::KeysInFolder ? selected > 0 && inFolder
                                                                    : selected > 0;
        if (offered) {
            menu->addAction(QString::fromUtf8(action.caption))->setData(QString::fromLatin1(action.tag));
        }
    }
}

void DocumentWindow::KeyControls1_NewKeyButtonAction() {
    const KeyPairPtr key = PrivateKeyCreationWindow::Present(this, nullptr);
    if (!key) {
        return;
    }
    mDoc->SaveKey(key);
    const QString path = CurrentPath();
    if (!path.isEmpty()) {
        mDoc->AddToFolder(key, path);
    }
    UpdateLists();
}

void DocumentWindow::KeyControls1_KeysListPerformEdit(const QVariant&) {
    const KeyPairPtr key = SelectedKey();
    if (!key || !PrivateKeyCreationWindow::Present(this, key)) {
        return;
    }
    mDoc->SaveKey(key);
    UpdateLists();
}

void DocumentWindow::KeyControls1_KeyActionsButtonMenuAction(QAction* hitItem) {
    const QString tag = hitItem != nullptr ? hitItem->data().toString() : QString();
    BaseListbox* list = KeyControls1->KeysList();
    if (tag == QLatin1String("delete") || tag == QLatin1String("remove")) {
        list->DoClear(tag);
        return;
    }
    // The other commands act on the one selected key.
    const KeyPairPtr key = SelectedKey();
    if (!key) {
        return;
    }
    if (tag == QLatin1String("newcsr")) {
        signingrequests::GenerateNew(this, *mDoc, key, [this] { UpdateLists(); });
    } else if (tag == QLatin1String("viewcsr")) {
        SigningRequestListWindow::Present(this, mDoc, key, QString());
    } else if (tag == QLatin1String("focus")) {
        FolderSearchField->setText(key->Thumbprint());
        UpdateLists();
    }
}
