/*
 * A modal sheet that either generates a new private key of the type picked in its menu and names
 * it, or renames and redescribes a key it was given. The constructor builds the grid and ends with
 * Event_Open, which locks the menu to an existing key's row and loads its texts. OK runs
 * ActionButton_Action: it checks the name, generates a key through GenerateSelected only when
 * there is none yet, then writes the label and description before answering. Generation goes
 * through one process-wide Generator that SetGenerator can swap; when it is empty,
 * keytypes::Generate is used.
 */
#include "windows/keys/PrivateKeyCreationWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/Labels.h"
#include "controls/TextLengthLimit.h"
#include "model/KeyPair.h"
#include "ui/BusyCursor.h"
#include "ui/Services.h"

namespace {

// The fixed size given to FixSize at the end of the constructor.
constexpr QSize kSize{500, 288};
// The rows stand this far under the message; the sheet's gap is 12.
constexpr int kRowsTop = 20;
constexpr int kGap = 12;
constexpr int kLabelWidth = 78;
constexpr QSize kTypeMenuSize{128, 20};
constexpr int kFieldHeight = 22;
constexpr int kDescriptionHeight = 102;

// A function-local static shared by every sheet. An empty std::function means the real generators
// are used.
PrivateKeyCreationWindow::Generator& CurrentGenerator() {
    static PrivateKeyCreationWindow::Generator generator;
    return generator;
}

// Every caption gets the same fixed width and right alignment, so the label column lines up
// against the controls.
QLabel* CaptionLabel(const QString& text, const char* name, int height, QWidget* parent) {
    QLabel* label = PlainLabel(text, name, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedSize(kLabelWidth, height);
    return label;
}

}  // namespace

PrivateKeyCreationWindow::PrivateKeyCreationWindow(const std::shared_ptr<KeyPair>& key, QWidget* parent,
                                                   BusyWork* work)
    : Sheet(parent, QStringLiteral("New Private Key"), QStringLiteral("New Private Key"),
            SheetLayout::Drawn()),
      mKey(key),
      mWork(work) {
    // The message 20 down, the rows 20 under it and 12 apart, the buttons 12
    // apart and 20 from the bottom and right edges.
    TypeMenu = new QComboBox(this);
    TypeMenu->setObjectName(QStringLiteral("TypeMenu"));
    for (const keytypes::KeyTypeRow& row : keytypes::Rows()) {
        TypeMenu->addItem(row.text);
    }
    TypeMenu->setFixedSize(kTypeMenuSize);

    NameField = new QLineEdit(this);
    NameField->setObjectName(QStringLiteral("NameField"));
    NameField->setFixedHeight(kFieldHeight);
    mNameLimit = new TextLengthLimit(NameField, kNameMaximumLength);

    DescriptionArea = new QPlainTextEdit(this);
    DescriptionArea->setObjectName(QStringLiteral("DescriptionArea"));
    DescriptionArea->setTabChangesFocus(true);
    DescriptionArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DescriptionArea->setFixedHeight(kDescriptionHeight);
    mDescriptionLimit = new TextLengthLimit(DescriptionArea, kDescriptionMaximumLength);

    TypeLabel = CaptionLabel(QStringLiteral("Type:"), "TypeLabel", kTypeMenuSize.height(), this);
    NameLabel = CaptionLabel(QStringLiteral("Name:"), "NameLabel", kFieldHeight, this);
    DescriptionLabel = CaptionLabel(QStringLiteral("Description:"), "DescriptionLabel", kFieldHeight, this);
    // The description caption sits at the top because its area is taller than one text line.
    DescriptionLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(kGap);
    grid->setVerticalSpacing(kGap);
    grid->addWidget(TypeLabel, 0, 0);
    grid->addWidget(TypeMenu, 0, 1, Qt::AlignLeft);
    grid->addWidget(NameLabel, 1, 0);
    grid->addWidget(NameField, 1, 1);
    grid->addWidget(DescriptionLabel, 2, 0, Qt::AlignTop);
    grid->addWidget(DescriptionArea, 2, 1);
    Content()->setSpacing(0);
    // With the content's own spacing at 0, this adds 20 - 12 = 8 more, so the rows stand 20 under
    // the message.
    Content()->addSpacing(kRowsTop - kGap);
    Content()->addLayout(grid);

    // The buttons come first, then the controls from the top down.
    setTabOrder(ActionButton, CancelButton);
    setTabOrder(CancelButton, TypeMenu);
    setTabOrder(TypeMenu, NameField);
    setTabOrder(NameField, DescriptionArea);
    // The focus starts on the name, even though the tab order begins at the buttons.
    NameField->setFocus();

    FixSize(kSize);

    // Called last, so every widget and both length limits exist before it touches them.
    Event_Open();
}

std::shared_ptr<KeyPair> PrivateKeyCreationWindow::Present(QWidget* parent,
                                                           const std::shared_ptr<KeyPair>& key,
                                                           BusyWork* work) {
    // With no parent, nothing is built and null comes back.
    if (parent == nullptr) {
        return nullptr;
    }
    PrivateKeyCreationWindow sheet(key, parent, work);
    // Run is true only after ActionButton_Action answered true, by which point mKey is non-null.
    // For a given key, the same shared object comes back, already changed.
    return sheet.Run() ? sheet.mKey : nullptr;
}

PrivateKeyCreationWindow::Generator PrivateKeyCreationWindow::SetGenerator(Generator generator) {
    // The old generator is moved out before the new one is stored, so the caller gets it back
    // whole and can restore it later.
    Generator previous = std::move(CurrentGenerator());
    CurrentGenerator() = std::move(generator);
    return previous;
}

void PrivateKeyCreationWindow::Event_Open() {
    // A new key leaves the menu enabled and both fields empty.
    if (!mKey) {
        return;
    }
    // An existing key keeps its type: the menu only shows it.
    TypeMenu->setEnabled(false);
    const int row = keytypes::IndexOf(keytypes::MatchText(*mKey));
    // A key whose text matches no row (IndexOf gives -1) shows the first row. The disabled menu is
    // never read for an existing key, because GenerateSelected runs only when mKey is null.
    TypeMenu->setCurrentIndex(row >= 0 ? row : 0);
    // Shown whole, however long: OK stores them unchanged unless edited.
    mNameLimit->SetText(mKey->Label());
    mDescriptionLimit->SetText(mKey->Description());
}

void PrivateKeyCreationWindow::ActionButton_Action() {
    // A name made only of spaces counts as empty. The stored label is the untrimmed text.
    if (NameField->text().trimmed().isEmpty()) {
        Services::Get().MessageBox(this, QStringLiteral("You should give this key a name"));
        return;
    }
    if (!mKey) {
        // On failure mKey stays null and the sheet stays open, so OK can be pressed again.
        mKey = GenerateSelected();
        if (!mKey) {
            Services::Get().MessageBox(this, QStringLiteral("There was an error generating the private key"));
            return;
        }
    }
    // The shared object is changed only once the checks have passed, so a Cancel before this
    // leaves an existing key as it was.
    mKey->SetLabel(NameField->text());
    mKey->SetDescription(DescriptionArea->toPlainText());
    Answer(true);
}

std::shared_ptr<KeyPair> PrivateKeyCreationWindow::GenerateSelected() const {
    // at() throws std::out_of_range for an index outside the rows, such as the -1 of a menu with
    // no current item.
    const keytypes::KeyTypeRow& row = keytypes::Rows().at(static_cast<std::size_t>(TypeMenu->currentIndex()));
    // A large RSA key takes seconds and the window cannot answer meanwhile.
    BusyCursor busy(mWork);
    const Generator& generator = CurrentGenerator();
    // A swapped-in generator takes the row in place of keytypes::Generate.
    return generator ? generator(row) : keytypes::Generate(row);
}
