#pragma once

#include <QString>
#include <QVariant>
#include <memory>

#include "controls/NonBlockingWindow.h"
#include "ui/Registrations.h"

class BaseListbox;
class Document;
class KeyPair;
class QAction;
class QLabel;
class QPushButton;
class SearchField;
class SigningRequest;

// The signing requests stored for one key, newest first: filtered by text,
// exported to a file, deleted, and new ones generated. It works on the keystore
// it is given and stays open, without blocking its caller, until "Done";
// Escape leaves it open.
//
// While it is up its parent window, menu bar included, takes no input, so the
// window carries its own Edit commands for its list.
class SigningRequestListWindow : public NonBlockingWindow {
    Q_OBJECT
  public:
    // Opens the list of `key`'s requests in `doc` over `parent`'s window with
    // `defaultSearch` as its filter, and returns at once. Nothing without a
    // parent.
    static void Present(QWidget* parent, const std::shared_ptr<Document>& doc,
                        const std::shared_ptr<KeyPair>& key, const QString& defaultSearch);

    SigningRequestListWindow(const std::shared_ptr<Document>& doc, const std::shared_ptr<KeyPair>& key,
                             const QString& defaultSearch, QWidget* parent);

    // Rebuilds the list from the keystore, keeping the selected requests and the
    // scroll position.
    void UpdateLists();

  private:
    void CreateEditActions();
    void ShowExport(const SigningRequest& request);
    std::shared_ptr<SigningRequest> SelectedRequest() const;

    void RequestsList_Change();
    void RequestsList_PerformEdit(const QVariant& actionTag);
    void RequestsList_PerformClear(bool confirm, const QVariant& actionTag);
    void RequestsList_Open();
    void DoneButton_Action();
    void ExportButton_Action();
    void FilterField_TextChanged();
    void NewCSRButton_Action();
    void Event_Open();

    QLabel* RequestsLabel;
    BaseListbox* RequestsList;
    QPushButton* DoneButton;
    QPushButton* ExportButton;
    SearchField* FilterField;
    QPushButton* NewCSRButton;
    QAction* EditCut = nullptr;
    QAction* EditCopy = nullptr;
    QAction* EditPaste = nullptr;
    QAction* EditClear = nullptr;

    std::shared_ptr<Document> mDoc;
    std::shared_ptr<KeyPair> mKey;
    QString mDefaultSearch;
    // Its controls' calls into the window. The last member: it goes, and cuts
    // them, first.
    Registrations mRegistrations{this};
};
