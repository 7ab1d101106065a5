/*
 * A modeless window that lists one key's signing requests from the document, filtered by the
 * search field, with actions to export, delete and create them. UpdateLists rebuilds the rows from
 * listsearch::SigningRequests whenever the filter changes, after a delete and after a new request
 * is stored. Each row is tagged with its request, so the handlers read the request back from the
 * selection. The list's edit and clear callbacks run RequestsList_PerformEdit and
 * RequestsList_PerformClear, and its change callback keeps the Export button and the Edit actions
 * in step with the selection. Every button and action handler runs inside Guard.
 */
#include "windows/keys/SigningRequestListWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <functional>

#include "controls/BaseListbox.h"
#include "controls/EdgeLockLayout.h"
#include "controls/Labels.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "document/ListSearches.h"
#include "model/KeyPair.h"
#include "model/SigningRequest.h"
#include "model/SigningRequestTemplate.h"
#include "ui/Guard.h"
#include "ui/MenuCommands.h"
#include "ui/Services.h"
#include "windows/keys/SigningRequestFiles.h"

namespace {

// Both the initial and the minimum size given to NonBlockingWindow.
constexpr QSize kDesignSize{600, 400};

QPushButton* MakeButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // None of the buttons answers Return: in the list it exports the selected row.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

SigningRequestListWindow::SigningRequestListWindow(const std::shared_ptr<Document>& doc,
                                                   const std::shared_ptr<KeyPair>& key,
                                                   const QString& defaultSearch, QWidget* parent)
    // Over its parent like a sheet, without holding up the caller; never
    // smaller than drawn.
    : NonBlockingWindow(Placement::OverParent, parent, QStringLiteral("Signing Requests"), kDesignSize,
                        kDesignSize),
      mDoc(doc),
      mKey(key),
      mDefaultSearch(defaultSearch) {
    RequestsLabel = TitleLabel(QStringLiteral("Signing Requests"), QStringLiteral("RequestsLabel"), this);
    // Each Place rectangle is in design coordinates, with the edges it stays locked to as the
    // window resizes.
    Place(RequestsLabel, {20, 20, 225, 22}, edges::LeftTop);

    RequestsList = new BaseListbox(this);
    RequestsList->setObjectName(QStringLiteral("RequestsList"));
    RequestsList->setColumnCount(2);
    RequestsList->setHeaderLabels({QStringLiteral("Common Name"), QStringLiteral("Created")});
    RequestsList->SetColumnWidths(QStringLiteral("*,100"));
    RequestsList->SetHeadingIndex(0);
    // Several rows can be selected so that a delete can take many at once; Export needs exactly
    // one.
    RequestsList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    RequestsList->SetDefaultRowHeight(26);
    RequestsList->setRootIsDecorated(false);
    RequestsList->setItemsExpandable(false);
    RequestsList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RequestsList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RequestsList->header()->setSectionsMovable(false);
    RequestsList->header()->setSectionResizeMode(QHeaderView::Fixed);
    RequestsList->SetEditCaption(QStringLiteral("Export Signing Request…"));
    Place(RequestsList, {20, 62, 560, 278}, edges::All);
    // The three callbacks are registered through mRegistrations: edit exports, clear deletes, and
    // change refreshes the enabled states.
    RequestsList->SetRowOwner(
        this, mRegistrations,
        {[this](const QVariant& actionTag) { RequestsList_PerformEdit(actionTag); },
         [this](bool confirm, const QVariant& actionTag) { RequestsList_PerformClear(confirm, actionTag); },
         [this] { RequestsList_Change(); }});

    DoneButton = MakeButton(QStringLiteral("Done"), "DoneButton", this);
    Place(DoneButton, {500, 360, 80, 20}, edges::RightBottom);
    mRegistrations.Connect(DoneButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { DoneButton_Action(); }); });

    ExportButton = MakeButton(QStringLiteral("Export"), "ExportButton", this);
    // Stays disabled until RequestsList_Change sees exactly one selected row.
    ExportButton->setEnabled(false);
    Place(ExportButton, {20, 360, 80, 20}, edges::LeftBottom);
    mRegistrations.Connect(ExportButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { ExportButton_Action(); }); });

    FilterField = new SearchField(this);
    FilterField->setObjectName(QStringLiteral("FilterField"));
    FilterField->SetAllowRecentItems(false);
    Place(FilterField, {257, 20, 323, 22}, edges::LeftTopRight);

    NewCSRButton = MakeButton(QStringLiteral("New CSR"), "NewCSRButton", this);
    Place(NewCSRButton, {112, 360, 100, 20}, edges::LeftBottom);
    mRegistrations.Connect(NewCSRButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { NewCSRButton_Action(); }); });

    // The list, then the buttons and the filter in the order they were drawn.
    setTabOrder(RequestsList, DoneButton);
    setTabOrder(DoneButton, ExportButton);
    setTabOrder(ExportButton, FilterField);
    setTabOrder(FilterField, NewCSRButton);
    // The Edit actions must exist before any change callback can enable them.
    CreateEditActions();

    // Sets the column alignment before the first fill.
    RequestsList_Open();
    // Fills the filter and the list before the textChanged connection below, so that setText does
    // not fill the list a second time.
    Event_Open();
    // Connected once the default search is in: the first fill is Event_Open's.
    mRegistrations.Connect(FilterField, &QLineEdit::textChanged,
                           [this] { Guard(this, [this] { FilterField_TextChanged(); }); });
}

void SigningRequestListWindow::Present(QWidget* parent, const std::shared_ptr<Document>& doc,
                                       const std::shared_ptr<KeyPair>& key, const QString& defaultSearch) {
    if (parent == nullptr) {
        return;
    }
    // Deletes itself when closed.
    (new SigningRequestListWindow(doc, key, defaultSearch, parent))->show();
}

void SigningRequestListWindow::CreateEditActions() {
    const auto add = [this](const QString& name, const QKeySequence& shortcut,
                            bool (BaseListbox::*handler)()) {
        auto* action = new QAction(this);
        action->setObjectName(name);
        action->setShortcut(shortcut);
        // Like the Edit menu: the list's commands while the list has the focus.
        action->setShortcutContext(Qt::WidgetShortcut);
        // Disabled until RequestsList_Change enables it from what the list allows.
        action->setEnabled(false);
        RequestsList->addAction(action);
        // std::invoke, not ->*: GCC 12 compiles the vptr check of a ->* call in a lambda that
        // captured this against the wrong object, and the sanitizer build then stops here.
        mRegistrations.Connect(action, &QAction::triggered,
                               [this, handler] { Guard(this, [&] { std::invoke(handler, RequestsList); }); });
        return action;
    };
    EditCut = add(menuitem::EditCut, QKeySequence::Cut, &BaseListbox::EditCut_Action);
    EditCopy = add(menuitem::EditCopy, QKeySequence::Copy, &BaseListbox::EditCopy_Action);
    EditPaste = add(menuitem::EditPaste, QKeySequence::Paste, &BaseListbox::EditPaste_Action);
    EditClear = add(menuitem::EditClear, QKeySequence::Delete, &BaseListbox::EditClear_Action);
}

void SigningRequestListWindow::Event_Open() {
    FilterField->setText(mDefaultSearch);
    UpdateLists();
}

void SigningRequestListWindow::UpdateLists() {
    // The default locale formats the local date of creation in its short form.
    const QLocale locale;
    QList<QTreeWidgetItem*> rows;
    for (const std::shared_ptr<SigningRequest>& request :
         listsearch::SigningRequests(*mDoc, *mKey, FilterField->text())) {
        const QString created =
            locale.toString(request->Created().toLocalTime().date(), QLocale::ShortFormat);
        // The first column shows the common name from the request's template.
        QTreeWidgetItem* row = RequestsList->NewRow({request->Template()->CommonName(), created}, false);
        BaseListbox::SetRowTag(row, QVariant::fromValue(request));
        rows.append(row);
    }
    // A request is known again by its UUID.
    RequestsList->ReplaceRows(rows, [](const QVariant& tag) {
        const auto request = tag.value<std::shared_ptr<SigningRequest>>();
        return request ? request->UUID() : QString();
    });
}

std::shared_ptr<SigningRequest> SigningRequestListWindow::SelectedRequest() const {
    // An empty tag gives a null pointer, which ExportButton_Action checks before exporting.
    return RequestsList->RowTagAt(RequestsList->SelectedRowIndex()).value<std::shared_ptr<SigningRequest>>();
}

void SigningRequestListWindow::ShowExport(const SigningRequest& request) {
    signingrequests::SaveToFile(this, request);
}

void SigningRequestListWindow::RequestsList_Change() {
    // Export works on a single request, so it is enabled only for exactly one selected row.
    ExportButton->setEnabled(RequestsList->SelectedRowCount() == 1);
    const bool canCopy = RequestsList->CanCopy();
    const bool canDelete = RequestsList->CanDelete();
    // Cut needs the list to allow both copying and deleting.
    EditCut->setEnabled(canCopy && canDelete);
    EditCopy->setEnabled(canCopy);
    EditPaste->setEnabled(RequestsList->CanPaste());
    EditClear->setEnabled(canDelete);
}

void SigningRequestListWindow::RequestsList_PerformEdit(const QVariant&) {
    ExportButton_Action();
}

void SigningRequestListWindow::RequestsList_PerformClear(bool confirm, const QVariant&) {
    std::vector<std::shared_ptr<SigningRequest>> requests;
    // LastRowIndex is inclusive, hence the <= comparison.
    for (int row = 0; row <= RequestsList->LastRowIndex(); ++row) {
        if (RequestsList->Selected(row)) {
            // Selected rows without a request tag are skipped.
            if (auto request = RequestsList->RowTagAt(row).value<std::shared_ptr<SigningRequest>>()) {
                requests.push_back(std::move(request));
            }
        }
    }
    // With no tagged request selected, there is no question and no delete.
    if (requests.empty()) {
        return;
    }
    if (confirm) {
        MessageDialog question;
        question.Message =
            RequestsList->SelectedRowCount() > 1
                ? QStringLiteral("Are you sure you want to delete the selected signing requests?")
                : QStringLiteral("Are you sure you want to delete the selected signing request?");
        question.Explanation = QStringLiteral("This cannot be undone.");
        question.ActionCaption = QStringLiteral("Delete");
        // Any answer other than the action button leaves the requests as they are.
        if (Services::Get().ShowMessageDialog(this, question) != MessageDialog::Button::Action) {
            return;
        }
    }
    mDoc->DeleteSigningRequests(requests);
    // The list is rebuilt so that the deleted rows disappear.
    UpdateLists();
}

void SigningRequestListWindow::RequestsList_Open() {
    RequestsList->SetColumnAlignment(1, Qt::AlignRight);
}

void SigningRequestListWindow::DoneButton_Action() {
    // Closing also ends the window's life, as Present relies on.
    close();
}

void SigningRequestListWindow::ExportButton_Action() {
    // Nothing happens when no request is selected.
    if (const auto request = SelectedRequest()) {
        ShowExport(*request);
    }
}

void SigningRequestListWindow::FilterField_TextChanged() {
    // Each change of the filter text rebuilds the list from the document.
    UpdateLists();
}

void SigningRequestListWindow::NewCSRButton_Action() {
    // The stored callback refreshes the list before the save dialog appears. The returned request
    // is not used, since the list shows it after the refresh.
    signingrequests::GenerateNew(this, *mDoc, mKey, [this] { UpdateLists(); });
}
