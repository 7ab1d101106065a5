#pragma once

#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>

#include "document/FolderTree.h"
#include "ui/Registrations.h"

class BaseListbox;
class Certificate;
class CustomButton;
class Document;
class DocumentController;
class KeyControls;
class KeyPair;
class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTreeWidgetItem;
class SearchField;

// The window that shows one keystore (its DocumentController opens, lists and
// quits them): the folder tree on the left and, on the
// right, the certificates of the selected folder above its private keys, with a
// search field over both. The window and its Document belong together for the
// window's whole life.
//
// Building a window: the constructor sets mDoc and the title "Untitled" first,
// then CreateControls makes the window's menu bar (from the application's
// shared menu commands) and its controls and fills them from the keystore, then
// AddMenuHandlers binds the window's own menu commands, which it handles while
// it is the active window.
//
// Everything through which other objects call back into the window (its
// controls' signals, the lists' and the keys pane's hooks, its menu bindings)
// goes through mRegistrations, the last member, which cuts it all right after
// the destructor's body, before QWidget's destructor deletes the controls:
// nothing reaches the window once its destruction has begun.
//
// The lists are never edited row by row: whatever changes the stored items, the
// selected folder or the search text ends with UpdateLists, and whatever may
// create or change folders first calls UpdateFolders.
class DocumentWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The content area's size when the window opens, and the smallest it may get.
    static constexpr QSize kContentSize{874, 640};
    static constexpr QSize kMinimumContentSize{874, 548};

    // A new, untitled keystore held in memory, listed by `controller`. Throws
    // when it cannot be made.
    explicit DocumentWindow(DocumentController& controller);
    // The keystore of `doc`. Throws when the keystore cannot be read.
    DocumentWindow(DocumentController& controller, std::shared_ptr<Document> doc);
    ~DocumentWindow() override;

    std::shared_ptr<Document> Doc() const { return mDoc; }

    // Closes the window as close() does; `quitting` tells the close request that
    // the application is quitting. False when the window stayed open: the user
    // kept it, or a dialog of its own is still up (the window then comes
    // forward with it).
    bool Close(bool quitting);
    bool IsQuitting() const { return mQuitting; }
    // True once a close request was granted: the window is on its way out.
    bool IsClosed() const { return mClosed; }

    // Shows the window and brings it to the front, a dialog that holds it up
    // (NestedLoop) in front of it.
    void BringToFront();
    // Titles the window after the keystore's file name.
    void SetTitleFromFile(const QString& file);

    // The path of the folder selected in the folder list: "" for the row "All"
    // or when no row is selected. Paths never begin or end with "/".
    QString CurrentPath() const;

    // Rebuilds the folder tree from the keystore, keeping the expanded rows and
    // the selected row whose paths still exist (else "All" is selected). The
    // selection refreshes the lists.
    void UpdateFolders();
    // Refills both lists for the current folder and the search text, keeping
    // their selection and scroll position.
    void UpdateLists();

    // The certificate view's Save: stores the certificate (its description
    // too) and refreshes the lists. Raises what the keystore raises.
    void SaveCertificateCallback(const std::shared_ptr<Certificate>& cert);

    // Writes the certificate to a file the user chooses, alone or with its
    // stored chain and private key, as the export sheet decides.
    void ShowExport(const std::shared_ptr<Certificate>& cert);
    // Writes the key's private key, or with `publicOnly` its public key, to a
    // file the user chooses: DER when the file's name ends in ".der" or ".cer",
    // else PEM (a private key encrypted when the user gives a password).
    void ShowExport(const std::shared_ptr<KeyPair>& key, bool publicOnly);

    // Delete gestures and the Actions items "delete" and "remove" of the two
    // lists: delete the selected items from the keystore, or take them out of
    // the selected folder, after asking (`confirm`). `actionTag` is "delete",
    // "remove", or empty for the list's own gestures.
    void CertificatesList_PerformClear(bool confirm, const QVariant& actionTag);
    void KeyControls1_KeysListPerformClear(bool confirm, const QVariant& actionTag);

  protected:
    // The close request: an untitled keystore that holds something is asked
    // about first.
    void closeEvent(QCloseEvent* event) override;

  private:
    // Construction.
    void CreateMenuBar();
    void CreateControls();
    void CreateFolderList(QWidget* parent);
    void CreateCertificatesPane(QWidget* page);
    void WindowSplitter1_Open();
    void WindowSplitter2_Open();
    void AddMenuHandlers();
    bool FileClose_Action();
    bool FileNewFolder_Action();

    // The folder list.
    // The rows of the folders directly below `parent`, not yet in the list: with
    // the title row before the first of the user's own folders, and with their
    // own rows below those whose paths are in `expanded` (case-folded), which
    // are added to `toExpand`, parents first.
    QList<QTreeWidgetItem*> FolderRows(const FolderTree& tree, FolderTree::NodeId parent,
                                       const QString& parentPath, const QSet<QString>& expanded,
                                       QList<QTreeWidgetItem*>& toExpand);
    void FolderList_Open();
    void FolderList_ExpandRow(QTreeWidgetItem* row);
    void FolderList_CollapseRow(QTreeWidgetItem* row);
    void FolderList_Change();
    bool FolderList_ConstructContextualMenu(QMenu* base, int x, int y);
    bool FolderList_CanEdit();
    bool FolderList_CanDelete();
    bool FolderList_ContextualMenuAction(QAction* hitItem);
    void FolderList_PerformClear(bool confirm, const QVariant& actionTag);
    void FolderList_PerformEdit(const QVariant& actionTag);
    // Adds the folder that the user names, below the selected one by default.
    void AddFolder();
    // Selects the row of the folder the lists show (or, when that row is gone,
    // of its nearest shown ancestor, else "All"), so that the selection always
    // names what the lists show.
    void SelectShownFolder();
    // The selected row when it is a folder (not "All"), else nullptr.
    QTreeWidgetItem* SelectedFolderRow() const;

    // The lists.
    void CertificatesList_Open();
    void FolderSearchField_TextChanged();

    // The certificates pane: the list's questions, the buttons, the Actions
    // menu, the certificate view and collecting a chain.
    void WireCertificatesPane();
    std::shared_ptr<Certificate> SelectedCertificate() const;
    bool CertificatesList_CanEdit();
    bool CertificatesList_CanDelete();
    void CertificatesList_Change();
    void CertificatesList_PerformEdit(const QVariant& actionTag);
    void ViewCertButton_Action();
    void CertActionsButton_MenuAction(QAction* hitItem);
    void FocusCertificateKey();
    void ViewCertificateSigningRequests();
    void CollectCertsButton_Action();

    // Importing certificates and keys from a file (both "Import" buttons).
    void ImportCertButton_Action();
    void KeyControls1_ImportKeyButtonAction();
    void ShowImportAnything();

    // The keys pane: new and edited keys, "View" and "Actions" in step with the
    // selection, and the Actions menu's commands.
    void WireKeysPane();
    std::shared_ptr<KeyPair> SelectedKey() const;
    void KeyControls1_KeysListChange();
    void KeyControls1_NewKeyButtonAction();
    void KeyControls1_KeysListPerformEdit(const QVariant& actionTag);
    void KeyControls1_KeyActionsButtonMenuAction(QAction* hitItem);

    // Saving under a name, the password and closing.
    void AddSavingMenuHandlers();
    bool SaveAs();
    bool Event_CancelClose(bool quitting);
    void Event_EnableMenuItems();
    bool FileChangePassword_Action();
    bool FileSaveAs_Action();

    DocumentController& mController;
    std::shared_ptr<Document> mDoc;
    bool mQuitting = false;
    bool mClosed = false;
    bool mListFolderTitleAdded = false;
    // True while a rebuild expands the rows it has filled itself.
    bool mRebuildingFolders = false;
    // The folder the lists were last filled for.
    QString mShownPath;

    // Controls, in the order they are made.
    BaseListbox* FolderList = nullptr;
    QStackedWidget* PagePanel1 = nullptr;
    QLabel* CertificatesLabel = nullptr;
    CustomButton* ViewCertButton = nullptr;
    CustomButton* ImportCertButton = nullptr;
    BaseListbox* CertificatesList = nullptr;
    CustomButton* CertActionsButton = nullptr;
    CustomButton* CollectCertsButton = nullptr;
    SearchField* FolderSearchField = nullptr;
    QSplitter* WindowSplitter2 = nullptr;
    KeyControls* KeyControls1 = nullptr;
    QSplitter* WindowSplitter1 = nullptr;

    // The last member: it goes, and cuts, right after the destructor, before
    // every other member and before QWidget's destructor.
    Registrations mRegistrations{this};
};
