#include "controls/Sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kButtonWidth = 80;

}  // namespace

Sheet::Sheet(QWidget* parent, const QString& title, const QString& message)
    : QDialog(parent != nullptr ? parent->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(title);
    setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Never the application's last window: it only passes.
    setAttribute(Qt::WA_QuitOnClose, false);

    MessageLabel = new QLabel(message, this);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setTextFormat(Qt::PlainText);
    QFont bold = MessageLabel->font();
    bold.setBold(true);
    MessageLabel->setFont(bold);

    ActionButton = new QPushButton(QStringLiteral("OK"), this);
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    ActionButton->setDefault(true);
    ActionButton->setMinimumWidth(kButtonWidth);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Return always means OK, wherever the focus is.
    CancelButton->setAutoDefault(false);
    CancelButton->setMinimumWidth(kButtonWidth);

    mContent = new QVBoxLayout;
    mButtonRow = new QHBoxLayout;
    mButtonBar = new QHBoxLayout;
    mButtonBar->addLayout(mButtonRow);
    // The buttons keep their width at the right edge.
    mButtonBar->addStretch(1);
    mButtonBar->addWidget(CancelButton);
    mButtonBar->addWidget(ActionButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(MessageLabel);
    layout->addLayout(mContent);
    layout->addStretch(1);
    layout->addLayout(mButtonBar);

    connect(ActionButton, &QPushButton::clicked, this, &Sheet::ActionButton_Action);
    connect(CancelButton, &QPushButton::clicked, this, &Sheet::CancelButton_Action);
}

bool Sheet::Run() {
    mAnswered = false;
    // Only OK answers: a modal run ended any other way counts as Cancel.
    return exec() == QDialog::Accepted && mAnswered;
}

void Sheet::SetMessage(const QString& message) {
    MessageLabel->setText(message);
}

void Sheet::SetActionEnabled(bool enabled) {
    ActionButton->setEnabled(enabled);
}

void Sheet::FixSize(QSize size) {
    setFixedSize(size.width(), qMax(size.height(), sizeHint().height()));
}

void Sheet::ActionButton_Action() {
    Answer(true);
}

void Sheet::CancelButton_Action() {
    Answer(false);
}

void Sheet::reject() {
    CancelButton_Action();
}

void Sheet::Answer(bool answered) {
    mAnswered = answered;
    done(answered ? QDialog::Accepted : QDialog::Rejected);
}
