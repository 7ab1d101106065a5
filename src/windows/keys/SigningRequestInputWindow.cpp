#include "windows/keys/SigningRequestInputWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/SigningRequestTemplate.h"
#include "windows/keys/SigningRequestFields.h"

namespace {

constexpr QSize kSize{600, 344};
constexpr int kFieldsHeight = 292;
constexpr int kMargin = 20;

// The fields carry their own margins and captions: no message above them, and
// they span the whole width. The buttons stand 12 under them, 12 apart, 20 from
// the right and bottom edges.
SheetLayout FieldsLayout() {
    SheetLayout layout = SheetLayout::Drawn();
    layout.margins = {0, 0, 0, kMargin};
    layout.messageHeight = -1;
    layout.buttonRowMargins = {0, 0, kMargin, 0};
    return layout;
}

}  // namespace

SigningRequestInputWindow::SigningRequestInputWindow(QWidget* parent)
    : Sheet(parent, QStringLiteral("New Signing Request"), QString(), FieldsLayout()) {
    Fields = new SigningRequestFields(this);
    Fields->setObjectName(QStringLiteral("Fields"));
    Fields->setFixedHeight(kFieldsHeight);
    Content()->addWidget(Fields);

    setTabOrder(Fields->Field(SigningRequestFields::L), CancelButton);
    setTabOrder(CancelButton, ActionButton);
    Fields->Field(SigningRequestFields::CN)->setFocus();

    FixSize(kSize);
}

std::shared_ptr<SigningRequestTemplate> SigningRequestInputWindow::Present(
    QWidget* parent, const std::shared_ptr<SigningRequestTemplate>& requestTemplate,
    SigningRequestTemplate::Field refused) {
    if (parent == nullptr) {
        return nullptr;
    }
    SigningRequestInputWindow sheet(parent);
    sheet.Fields->SetTemplate(requestTemplate);
    if ((sheet.mRefusedField = sheet.Fields->FieldOf(refused)) != nullptr) {
        sheet.mRefusedField->setFocus();
    }
    return sheet.Run() ? sheet.Fields->Template() : nullptr;
}

void SigningRequestInputWindow::setVisible(bool visible) {
    Sheet::setVisible(visible);
    // Showing a dialog gives its focus field the focus as Tab would, which
    // selects the field's text: the refused text is to be mended, not replaced.
    if (visible && mRefusedField != nullptr) {
        mRefusedField->deselect();
        mRefusedField->end(false);
    }
}
