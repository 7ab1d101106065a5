#include "windows/keys/SigningRequestInputWindow.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/SigningRequestTemplate.h"
#include "windows/keys/SigningRequestFields.h"

SigningRequestInputWindow::SigningRequestInputWindow(QWidget* parent)
    : Sheet(parent, QStringLiteral("New Signing Request"), QString()) {
    // The fields carry their own margins and captions: no message above them.
    MessageLabel->hide();
    layout()->setContentsMargins(0, 0, 20, 20);

    Fields = new SigningRequestFields(this);
    Fields->setObjectName(QStringLiteral("Fields"));
    Fields->setMinimumHeight(292);
    Content()->addWidget(Fields);

    setTabOrder(Fields->Field(SigningRequestFields::L), CancelButton);
    setTabOrder(CancelButton, ActionButton);
    Fields->Field(SigningRequestFields::CN)->setFocus();

    FixSize(QSize(600, 344));
}

std::shared_ptr<SigningRequestTemplate> SigningRequestInputWindow::Present(
    QWidget* parent, const std::shared_ptr<SigningRequestTemplate>& requestTemplate) {
    if (parent == nullptr) {
        return nullptr;
    }
    SigningRequestInputWindow sheet(parent);
    sheet.Fields->SetTemplate(requestTemplate);
    return sheet.Run() ? sheet.Fields->Template() : nullptr;
}
