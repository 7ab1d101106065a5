#include "controls/Sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/Labels.h"
#include "ui/Guard.h"
#include "ui/NestedLoop.h"

namespace {

constexpr int kButtonWidth = 80;

}  // namespace

SheetLayout SheetLayout::Prompt() {
    SheetLayout layout = Drawn();
    layout.contentTop = 60;
    return layout;
}

SheetLayout SheetLayout::Drawn() {
    SheetLayout layout;
    layout.margins = {20, 20, 20, 20};
    layout.gap = 12;
    layout.messageHeight = 20;
    layout.buttonSize = {kButtonWidth, 20};
    return layout;
}

Sheet::Sheet(QWidget* parent, const QString& title, const QString& message, const SheetLayout& layout)
    : QDialog(parent != nullptr ? parent->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mLayout(layout) {
    setWindowTitle(title);
    setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Never the application's last window: it only passes.
    setAttribute(Qt::WA_QuitOnClose, false);

    MessageLabel = TitleLabel(message, QStringLiteral("MessageLabel"), this);
    if (layout.messageHeight > 0) {
        MessageLabel->setFixedHeight(layout.messageHeight);
    } else if (layout.messageHeight < 0) {
        MessageLabel->hide();
    }

    ActionButton = new QPushButton(QStringLiteral("OK"), this);
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    ActionButton->setDefault(true);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Return always means OK, wherever the focus is.
    CancelButton->setAutoDefault(false);

    for (QPushButton* button : {ActionButton, CancelButton}) {
        if (layout.buttonSize.isEmpty()) {
            button->setMinimumWidth(kButtonWidth);
        } else {
            button->setFixedSize(layout.buttonSize);
        }
    }

    mMessageRow = new QHBoxLayout;
    mMessageRow->setSpacing(0);
    mMessageRow->addWidget(MessageLabel);
    mContent = new QVBoxLayout;
    mButtonRow = new QHBoxLayout;
    auto* buttonBar = new QHBoxLayout;
    buttonBar->setContentsMargins(layout.buttonRowMargins);
    buttonBar->addLayout(mButtonRow);
    // The buttons keep their width at the right edge.
    buttonBar->addStretch(1);
    buttonBar->addWidget(CancelButton);
    buttonBar->addWidget(ActionButton);

    mRows = new QVBoxLayout(this);
    mRows->setContentsMargins(layout.margins);
    if (layout.gap >= 0) {
        mRows->setSpacing(layout.gap);
    }
    mRows->addLayout(mMessageRow);
    if (layout.contentTop >= 0 && layout.messageHeight > 0) {
        // Spacers take no gap of their own: the one gap stays above the content.
        mRows->addSpacing(std::max(0, layout.contentTop - layout.margins.top() - layout.messageHeight -
                                          std::max(0, mRows->spacing())));
    }
    mRows->addLayout(mContent);
    mRows->addStretch(1);
    mRows->addLayout(buttonBar);

    connect(ActionButton, &QPushButton::clicked, this,
            [this] { Guard(this, [this] { ActionButton_Action(); }); });
    connect(CancelButton, &QPushButton::clicked, this,
            [this] { Guard(this, [this] { CancelButton_Action(); }); });
}

bool Sheet::Run() {
    mAnswered = false;
    // The window the sheet is over stays open until the sheet has returned:
    // it would delete the sheet (its child) under this frame.
    const NestedLoop loop(parentWidget(), this);
    // Only OK answers: a modal run ended any other way counts as Cancel.
    return exec() == QDialog::Accepted && mAnswered;
}

void Sheet::AddBesideMessage(QWidget* widget) {
    if (mMessageRow->count() == 1) {
        // The space left over goes after the last of them.
        mMessageRow->addStretch(1);
    }
    mMessageRow->insertWidget(mMessageRow->count() - 1, widget);
}

void Sheet::SetMessage(const QString& message) {
    MessageLabel->setText(message);
}

void Sheet::SetActionEnabled(bool enabled) {
    ActionButton->setEnabled(enabled);
}

void Sheet::FixSize(QSize size) {
    if (mLayout.buttonsTop >= 0) {
        QMargins margins = mLayout.margins;
        margins.setBottom(
            std::max(0, size.height() - mLayout.buttonsTop - ActionButton->sizeHint().height()));
        mRows->setContentsMargins(margins);
    }
    // Rows just shown or hidden count at once, nested layouts included.
    mRows->invalidate();
    mRows->activate();
    setFixedSize(size.width(), std::max(size.height(), sizeHint().height()));
    // The rows take their places now, not only when the sheet next shows.
    mRows->invalidate();
    mRows->activate();
}

void Sheet::ActionButton_Action() {
    Answer(true);
}

void Sheet::CancelButton_Action() {
    Answer(false);
}

void Sheet::reject() {
    Guard(this, [this] { CancelButton_Action(); });
}

void Sheet::Answer(bool answered) {
    mAnswered = answered;
    done(answered ? QDialog::Accepted : QDialog::Rejected);
}
