#pragma once

#include <QVariant>
#include <QWidget>
#include <functional>

#include "ui/Registrations.h"

class BaseListbox;
class CustomButton;
class QAction;
class QLabel;

// The keys pane: the heading "Private Keys", the buttons "Generate", "Import",
// "View" and "Actions", and the keys list. The pane decides only what its list
// allows (edit one row, delete one or more); every other gesture goes to its
// host through the hooks of Host(). A hook left empty is an event the host does
// not handle, and that gesture does nothing.
//
// The host fills the list (a KeyPair as each row's tag), enables "View" and
// "Actions" and builds the Actions menu.
class KeyControls : public QWidget {
    Q_OBJECT
  public:
    struct HostEvents {
        std::function<void()> ImportKeyButtonAction;
        std::function<void(QAction* hitItem)> KeyActionsButtonMenuAction;
        std::function<void()> KeysListChange;
        std::function<void(bool confirm, const QVariant& actionTag)> KeysListPerformClear;
        std::function<void(const QVariant& actionTag)> KeysListPerformEdit;
        std::function<void()> NewKeyButtonAction;
    };

    // The size the pane is drawn for; its controls follow their locked edges.
    static constexpr QSize kDesignSize{876, 308};

    explicit KeyControls(QWidget* parent = nullptr);

    HostEvents& Host() { return mHost; }

    QLabel* KeysLabel() const { return mKeysLabel; }
    CustomButton* NewKeyButton() const { return mNewKeyButton; }
    CustomButton* ViewKeyButton() const { return mViewKeyButton; }
    CustomButton* KeyActionsButton() const { return mKeyActionsButton; }
    BaseListbox* KeysList() const { return mKeysList; }
    CustomButton* ImportKeyButton() const { return mImportKeyButton; }

  private:
    void NewKeyButton_Action();
    void ViewKeyButton_Action();
    void KeyActionsButton_MenuAction(QAction* hitItem);
    void KeysList_Change();
    void KeysList_PerformEdit(const QVariant& actionTag);
    void KeysList_PerformClear(bool confirm, const QVariant& actionTag);
    void KeysList_Open();
    void ImportKeyButton_Action();

    HostEvents mHost;
    QLabel* mKeysLabel;
    CustomButton* mNewKeyButton;
    CustomButton* mViewKeyButton;
    CustomButton* mKeyActionsButton;
    BaseListbox* mKeysList;
    CustomButton* mImportKeyButton;
    // Its buttons' and its list's calls into the pane. The last member: it
    // goes, and cuts them, first.
    Registrations mRegistrations{this};
};
