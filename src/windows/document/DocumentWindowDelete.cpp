// Deleting certificates and keys from the keystore, or taking them out of the
// selected folder only. Both lists follow one decision; they differ in the item
// class, the wording and the keystore calls.
#include <vector>

#include "controls/BaseListbox.h"
#include "controls/KeyControls.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "ui/Services.h"
#include "windows/document/DocumentWindow.h"

namespace {

// One list's part in the decision.
template <typename Item>
struct ClearTarget {
    BaseListbox* list;
    // "certificate" or "key", and its plural.
    QString one;
    QString many;
    std::function<void(const std::vector<Item>&)> deleteItems;
    // False when the item was not filed in exactly that folder.
    std::function<bool(const Item&, const QString&)> removeItem;
};

template <typename Item>
std::vector<Item> SelectedItems(BaseListbox* list) {
    std::vector<Item> items;
    for (int row = 0; row <= list->LastRowIndex(); ++row) {
        if (list->Selected(row)) {
            if (Item item = list->RowTagAt(row).template value<Item>()) {
                items.push_back(std::move(item));
            }
        }
    }
    return items;
}

MessageDialog DeleteQuestion(const QString& noun) {
    MessageDialog question;
    question.Message = QStringLiteral("Are you sure you want to delete the selected %1?").arg(noun);
    question.Explanation = QStringLiteral("This cannot be undone.");
    question.ActionCaption = QStringLiteral("Delete");
    return question;
}

MessageDialog RemoveQuestion(const QString& noun) {
    MessageDialog question;
    question.Message =
        QStringLiteral("Are you sure you want to remove the selected %1 from the folder?").arg(noun);
    question.Explanation = QStringLiteral("This cannot be undone.");
    question.ActionCaption = QStringLiteral("Remove");
    return question;
}

MessageDialog ChoiceQuestion(const QString& noun, bool plural) {
    const QString pronoun = plural ? QStringLiteral("them") : QStringLiteral("it");
    MessageDialog question;
    question.Message = QStringLiteral("Do you want to delete the selected %1 or remove %2 from this folder?")
                           .arg(noun, pronoun);
    question.Explanation =
        QStringLiteral(
            "Removing %1 from the folder will keep %1 in this file. Deleting %1 will remove %1 entirely.")
            .arg(pronoun);
    question.ActionCaption = QStringLiteral("Remove from Folder");
    question.AlternateActionCaption = QStringLiteral("Delete");
    return question;
}

}  // namespace

namespace {

// Items listed under the folder only because they are filed in a folder inside
// it are not in the folder itself: removing them there changes nothing, which
// the user must not take for success.
QString NotRemovedText(const QString& one, const QString& many, std::size_t notRemoved,
                       std::size_t selected) {
    if (notRemoved < selected) {
        return QStringLiteral(
                   "Some of the selected %1 were not removed: they are filed in folders inside this "
                   "folder, not in the folder itself.")
            .arg(many);
    }
    if (selected == 1) {
        return QStringLiteral(
                   "The selected %1 was not removed: it is filed in a folder inside this folder, not "
                   "in the folder itself.")
            .arg(one);
    }
    return QStringLiteral(
               "The selected %1 were not removed: they are filed in folders inside this folder, not "
               "in the folder itself.")
        .arg(many);
}

template <typename Item>
void PerformClear(DocumentWindow* window, const ClearTarget<Item>& target, bool confirm,
                  const QVariant& actionTag) {
    const std::vector<Item> items = SelectedItems<Item>(target.list);
    // Nothing selected, nothing to do: the keystore is never asked to delete an
    // empty list.
    if (items.empty()) {
        return;
    }
    // Deleting hands the whole batch to the keystore in one call, then rebuilds the lists once.
    const auto deleteItems = [&] {
        target.deleteItems(items);
        window->UpdateLists();
    };
    // Read once, before any dialog, so the folder the items leave is the one selected when the
    // command began.
    const QString path = window->CurrentPath();
    // Each item is removed by its own call, and the lists are rebuilt only once, after the last
    // one.
    const auto removeItems = [&] {
        std::size_t notRemoved = 0;
        for (const Item& item : items) {
            if (!target.removeItem(item, path)) {
                ++notRemoved;
            }
        }
        // The lists are refreshed before the message appears, so the removed items are already
        // gone behind it.
        window->UpdateLists();
        if (notRemoved > 0) {
            Services::Get().MessageBox(window,
                                       NotRemovedText(target.one, target.many, notRemoved, items.size()));
        }
    };

    // Without confirmation the action is always a deletion, whatever the tag says.
    if (!confirm) {
        deleteItems();
        return;
    }
    // The wording follows the list's selected row count: for example, two selected rows ask about
    // "certificates" and "them".
    const bool plural = target.list->SelectedRowCount() > 1;
    const QString noun = plural ? target.many : target.one;
    const QString tag = actionTag.toString();
    // An empty path means no folder is in view, such as the All row, so there is nothing to remove
    // from and only deletion is offered.
    if (tag == QLatin1String("delete") || path.isEmpty()) {
        // Any answer other than Cancel counts as consent.
        if (Services::Get().ShowMessageDialog(window, DeleteQuestion(noun)) !=
            MessageDialog::Button::Cancel) {
            deleteItems();
        }
    } else if (tag == QLatin1String("remove")) {
        if (Services::Get().ShowMessageDialog(window, RemoveQuestion(noun)) !=
            MessageDialog::Button::Cancel) {
            removeItems();
        }
    } else {
        // The choice sheet pairs its main button with removal and its alternate button with
        // deletion, as ChoiceQuestion sets their captions.
        switch (Services::Get().ShowMessageDialog(window, ChoiceQuestion(noun, plural))) {
            case MessageDialog::Button::Action:
                removeItems();
                break;
            case MessageDialog::Button::Alternate:
                deleteItems();
                break;
            case MessageDialog::Button::Cancel:
                break;
        }
    }
}

}  // namespace

void DocumentWindow::CertificatesList_PerformClear(bool confirm, const QVariant& actionTag) {
    // The keystore deletes certificates as a batch, while removal from a folder is asked for one
    // certificate at a time.
    PerformClear<CertificatePtr>(
        this,
        {CertificatesList, QStringLiteral("certificate"), QStringLiteral("certificates"),
         [this](const std::vector<CertificatePtr>& items) { mDoc->DeleteCertificates(items); },
         [this](const CertificatePtr& item, const QString& path) {
             // A false result here counts the certificate as not removed, which later selects the
             // notice text.
             return mDoc->RemoveFromFolder(item, path);
         }},
        confirm, actionTag);
}

void DocumentWindow::KeyControls1_KeysListPerformClear(bool confirm, const QVariant& actionTag) {
    // Keys follow the same decision as certificates, taken on the key list with key wording.
    PerformClear<KeyPairPtr>(
        this,
        {KeyControls1->KeysList(), QStringLiteral("key"), QStringLiteral("keys"),
         [this](const std::vector<KeyPairPtr>& items) { mDoc->DeleteKeys(items); },
         [this](const KeyPairPtr& item, const QString& path) { return mDoc->RemoveFromFolder(item, path); }},
        confirm, actionTag);
}
