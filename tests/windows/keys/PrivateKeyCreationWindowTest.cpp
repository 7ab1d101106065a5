/*
 * Exercises the private key sheet both as a new-key sheet and as an editor of an existing key,
 * each time presented over a shown main window. Every test goes through the fixture's Present: a
 * ModalAnswer runs the test's callback against the sheet while it blocks, and the callback fills
 * fields and presses OK or Cancel, so the returned key can be checked afterwards. CountGenerations
 * swaps in a generator through SetGenerator that records each row's text and the override cursor
 * at the moment of generation; TearDown resets it to nullptr so no test's generator reaches the
 * next. The fake services record each message the sheet shows.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "model/KeyPair.h"
#include "support/Buttons.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/keys/PrivateKeyCreationWindow.h"

using testsupport::ModalAnswer;
using testsupport::Press;

namespace {

// These finders look children up by object name and return null when none matches.
QComboBox* TypeMenu(QWidget* sheet) {
    return sheet->findChild<QComboBox*>(QStringLiteral("TypeMenu"));
}
QLineEdit* NameField(QWidget* sheet) {
    return sheet->findChild<QLineEdit*>(QStringLiteral("NameField"));
}
QPlainTextEdit* DescriptionArea(QWidget* sheet) {
    return sheet->findChild<QPlainTextEdit*>(QStringLiteral("DescriptionArea"));
}
// Chooses a type row by its visible text. A missing row fails the test, but ASSERT only returns
// from this helper, so the caller's callback goes on.
void ChooseType(QWidget* sheet, const QString& text) {
    QComboBox* menu = TypeMenu(sheet);
    const int row = menu->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    menu->setCurrentIndex(row);
}

// What the sheet showed when it opened.
struct Shown {
    // The text the type menu shows.
    QString type;
    bool typeEnabled = true;
    QString name;
    QString description;
};

// Reads the sheet's state as it stands when called, before the callback changes anything.
Shown Read(QWidget* sheet) {
    return {TypeMenu(sheet)->currentText(), TypeMenu(sheet)->isEnabled(), NameField(sheet)->text(),
            DescriptionArea(sheet)->toPlainText()};
}

class PrivateKeyCreationWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        mParent.resize(874, 640);
        mParent.show();
    }
    void TearDown() override { PrivateKeyCreationWindow::SetGenerator(nullptr); }

    // The ModalAnswer has to exist before the blocking Present call so that it can answer the
    // sheet. The EXPECT catches a sheet that was never shown, in which case the callback never
    // ran.
    std::shared_ptr<KeyPair> Present(const std::shared_ptr<KeyPair>& key,
                                     const std::function<void(QWidget*)>& answer) {
        ModalAnswer handler(answer);
        auto result = PrivateKeyCreationWindow::Present(&mParent, key, nullptr);
        EXPECT_TRUE(handler.Answered());
        return result;
    }

    // Generation is counted and answered by `answer` (the row's real generator
    // when empty).
    void CountGenerations(std::function<std::shared_ptr<KeyPair>(const keytypes::KeyTypeRow&)> answer = {}) {
        // `answer` is captured by value so it outlives this call. The cursor is recorded as
        // ArrowCursor when no override is set, so a missing busy cursor shows as an arrow in
        // `cursors`.
        PrivateKeyCreationWindow::SetGenerator([this, answer](const keytypes::KeyTypeRow& row) {
            generated.append(row.text);
            const QCursor* cursor = QApplication::overrideCursor();
            cursors.append(cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
            return answer ? answer(row) : keytypes::Generate(row);
        });
    }

    testsupport::ScopedFakeServices mServices;
    QMainWindow mParent;
    QStringList generated;
    QList<Qt::CursorShape> cursors;
};

struct KeyRowCase {
    const char* row;
    const char* type;
    int size;
};

// Gives gtest the row text to print for a failing parameter.
void PrintTo(const KeyRowCase& c, std::ostream* out) {
    *out << c.row;
}

class KeyRowTest : public PrivateKeyCreationWindowTest, public testing::WithParamInterface<KeyRowCase> {};

// Each row makes a key of its type and size, and the same key opened for
// editing finds its row again (disabled: the type of a key never changes).
TEST_P(KeyRowTest, GeneratesItsKindAndEditModeFindsItsRowAgain) {
    const KeyRowCase& c = GetParam();
    const QString row = QLatin1String(c.row);
    const auto key = Present(nullptr, [&](QWidget* sheet) {
        ChooseType(sheet, row);
        // The surrounding blanks test that the label is stored untrimmed.
        QTest::keyClicks(NameField(sheet), QStringLiteral("  Web server key  "));
        QTest::keyClicks(DescriptionArea(sheet), QStringLiteral("for the web"));
        Press(sheet, "ActionButton");
    });
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->KeyType(), QLatin1String(c.type));
    EXPECT_EQ(key->KeySize(), c.size);
    // The name is kept as typed; only the test for a missing name trims.
    EXPECT_EQ(key->Label(), QStringLiteral("  Web server key  "));
    EXPECT_EQ(key->Description(), QStringLiteral("for the web"));

    Shown shown;
    // Passing the key opens the sheet in edit mode; OK with nothing changed must return that same
    // key object.
    const auto edited = Present(key, [&](QWidget* sheet) {
        shown = Read(sheet);
        Press(sheet, "ActionButton");
    });
    EXPECT_EQ(shown.type, row);
    EXPECT_FALSE(shown.typeEnabled);
    EXPECT_EQ(shown.name, QStringLiteral("  Web server key  "));
    EXPECT_EQ(shown.description, QStringLiteral("for the web"));
    EXPECT_EQ(edited, key);
    EXPECT_EQ(key->Label(), QStringLiteral("  Web server key  "));
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyRowTest,
                         testing::Values(KeyRowCase{"RSA 2048", "RSA", 2048},
                                         KeyRowCase{"RSA 3072", "RSA", 3072},
                                         KeyRowCase{"RSA 4096", "RSA", 4096},
                                         KeyRowCase{"ECC 224", "ECC", 224}, KeyRowCase{"ECC 256", "ECC", 256},
                                         KeyRowCase{"ECC 384", "ECC", 384},
                                         KeyRowCase{"ECC 528", "ECC", 528}),
                         [](const auto& info) {
                             // Makes a valid test name by dropping the first space, so "ECC 256"
                             // becomes "ECC256".
                             std::string name = info.param.row;
                             name.erase(name.find(' '), 1);
                             return name;
                         });

TEST_F(PrivateKeyCreationWindowTest, OpensAsTheNewKeySheetOfItsParentWithTheSevenRows) {
    QStringList rows;
    QWidget* parent = nullptr;
    Shown shown;
    Present(nullptr, [&](QWidget* sheet) {
        parent = sheet->parentWidget();
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Private Key"));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // Equal minimum and maximum sizes mean the sheet cannot be resized.
        EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
        for (int i = 0; i < TypeMenu(sheet)->count(); ++i) {
            rows.append(TypeMenu(sheet)->itemText(i));
        }
        shown = Read(sheet);
        Press(sheet, "CancelButton");
    });
    EXPECT_EQ(parent, &mParent);
    EXPECT_EQ(rows,
              QStringList({"RSA 2048", "RSA 3072", "RSA 4096", "ECC 224", "ECC 256", "ECC 384", "ECC 528"}));
    EXPECT_EQ(shown.type, QStringLiteral("RSA 2048"));
    EXPECT_TRUE(shown.typeEnabled);
    EXPECT_EQ(shown.name, QString());
    EXPECT_EQ(shown.description, QString());
}

TEST_F(PrivateKeyCreationWindowTest, WithoutAParentNothingIsShownAndTheKeyIsLeftAlone) {
    const auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
    ASSERT_NE(key, nullptr);
    key->SetLabel(QStringLiteral("kept"));
    // Closes any window that might appear, so a wrongly shown sheet cannot block the test; it is
    // expected never to run.
    ModalAnswer unexpected([](QWidget* window) { window->close(); });
    EXPECT_EQ(PrivateKeyCreationWindow::Present(nullptr, key, nullptr), nullptr);
    EXPECT_EQ(PrivateKeyCreationWindow::Present(nullptr, nullptr, nullptr), nullptr);
    // Lets any queued show take place before checking that nothing appeared.
    QCoreApplication::processEvents();
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(key->Label(), QStringLiteral("kept"));
}

TEST_F(PrivateKeyCreationWindowTest, AKeyOfNoRowShowsTheFirstRowDisabledAndIsStillRenamed) {
    CountGenerations();
    // A 1024-bit RSA key matches none of the seven rows.
    const auto key = KeyPair::GenerateRSA(1024);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->KeySize(), 1024);
    Shown shown;
    const auto edited = Present(key, [&](QWidget* sheet) {
        shown = Read(sheet);
        NameField(sheet)->clear();
        QTest::keyClicks(NameField(sheet), QStringLiteral("Legacy key"));
        Press(sheet, "ActionButton");
    });
    EXPECT_EQ(shown.type, QStringLiteral("RSA 2048"));
    EXPECT_FALSE(shown.typeEnabled);
    EXPECT_EQ(edited, key);
    EXPECT_EQ(key->Label(), QStringLiteral("Legacy key"));
    EXPECT_EQ(key->KeySize(), 1024);
    // An edit only renames the key: the generator is never called.
    EXPECT_TRUE(generated.isEmpty());
}

TEST_F(PrivateKeyCreationWindowTest, CancelInEditModeKeepsNameAndDescriptionWhateverWasTyped) {
    const auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
    ASSERT_NE(key, nullptr);
    key->SetLabel(QStringLiteral("API key"));
    key->SetDescription(QStringLiteral("for the API"));
    const auto result = Present(key, [](QWidget* sheet) {
        QTest::keyClicks(NameField(sheet), QStringLiteral(" changed"));
        QTest::keyClicks(DescriptionArea(sheet), QStringLiteral(" changed"));
        QTest::keyClick(sheet, Qt::Key_Escape);
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(key->Label(), QStringLiteral("API key"));
    EXPECT_EQ(key->Description(), QStringLiteral("for the API"));
}

// A key's name and description can be longer than the user may type (an
// imported key takes its certificate's name; keystores come from elsewhere):
// shown whole, unchanged by OK, and never lengthened by an edit.
TEST_F(PrivateKeyCreationWindowTest, LongStoredTextsAreShownAndKeptWhole) {
    const auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
    ASSERT_NE(key, nullptr);
    // The stored texts are 150 and 600 characters long, each ending in '!' so that a lost last
    // character would show.
    const QString label = QString(149, QLatin1Char('n')) + QLatin1Char('!');
    const QString description = QString(599, QLatin1Char('d')) + QLatin1Char('!');
    key->SetLabel(label);
    key->SetDescription(description);

    Shown shown;
    EXPECT_EQ(Present(key,
                      [&](QWidget* sheet) {
                          shown = Read(sheet);
                          Press(sheet, "ActionButton");
                      }),
              key);
    EXPECT_EQ(shown.name, label);
    EXPECT_EQ(shown.description, description);
    EXPECT_EQ(key->Label(), label);
    EXPECT_EQ(key->Description(), description);

    Present(key, [](QWidget* sheet) {
        QTest::keyClick(NameField(sheet), Qt::Key_End);
        QTest::keyClicks(NameField(sheet), QStringLiteral("x"));
        QTest::keyClick(NameField(sheet), Qt::Key_Backspace);
        QTest::keyClicks(NameField(sheet), QStringLiteral("?x"));
        DescriptionArea(sheet)->moveCursor(QTextCursor::End);
        QTest::keyClicks(DescriptionArea(sheet), QStringLiteral("x"));
        Press(sheet, "ActionButton");
    });
    // Traced: at 150 characters the typed 'x' is refused; Backspace drops the '!' to leave 149;
    // '?' brings it back to 150; the final 'x' is refused again.
    EXPECT_EQ(key->Label(), label.left(149) + QLatin1Char('?'));
    // The typed 'x' would lengthen the stored description, so it is refused and the description is
    // left unchanged.
    EXPECT_EQ(key->Description(), description);
}

TEST_F(PrivateKeyCreationWindowTest, ABlankNameIsRefusedBeforeAnyKeyIsGenerated) {
    CountGenerations();
    bool stayedOpen = false;
    QStringList messagesThen;
    const auto key = Present(nullptr, [&](QWidget* sheet) {
        ChooseType(sheet, QStringLiteral("ECC 256"));
        // Blanks and a tab count as no name.
        NameField(sheet)->setText(QStringLiteral(" \t "));
        Press(sheet, "ActionButton");
        stayedOpen = sheet->isVisible();
        messagesThen = mServices->messages;
        // Typed after the blanks, so the label that is kept still starts with them.
        QTest::keyClicks(NameField(sheet), QStringLiteral("named"));
        Press(sheet, "ActionButton");
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(messagesThen, QStringList{"You should give this key a name"});
    // Only the second OK generated, once.
    EXPECT_EQ(generated, QStringList{"ECC 256"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Label(), QStringLiteral(" \t named"));
    // An empty description is accepted.
    EXPECT_EQ(key->Description(), QString());
}

// Generation holds the window up: the busy cursor shows meanwhile and goes
// after, also when generation fails; the next OK uses the row chosen then.
TEST_F(PrivateKeyCreationWindowTest, AFailedGenerationIsReportedAndTheNextOkUsesTheRowChosenThen) {
    int calls = 0;
    CountGenerations([&calls](const keytypes::KeyTypeRow& row) -> std::shared_ptr<KeyPair> {
        // Only the first generation fails; every later one makes a real key for its row.
        return ++calls == 1 ? nullptr : keytypes::Generate(row);
    });
    bool stayedOpen = false;
    QStringList messagesThen;
    bool busyBetween = true;
    const auto key = Present(nullptr, [&](QWidget* sheet) {
        QTest::keyClicks(NameField(sheet), QStringLiteral("k"));
        ChooseType(sheet, QStringLiteral("RSA 3072"));
        Press(sheet, "ActionButton");
        stayedOpen = sheet->isVisible();
        messagesThen = mServices->messages;
        busyBetween = QApplication::overrideCursor() != nullptr;
        ChooseType(sheet, QStringLiteral("ECC 384"));
        Press(sheet, "ActionButton");
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(messagesThen, QStringList{"There was an error generating the private key"});
    EXPECT_EQ(generated, QStringList({"RSA 3072", "ECC 384"}));
    // Both generations ran under the wait cursor, and `busyBetween` shows that it was taken down
    // after the failure.
    EXPECT_EQ(cursors, QList<Qt::CursorShape>({Qt::WaitCursor, Qt::WaitCursor}));
    EXPECT_FALSE(busyBetween);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_NE(key, nullptr);
    // A size of 384 shows that the second OK used the row chosen after the failure, not RSA 3072.
    EXPECT_EQ(key->KeySize(), 384);
    EXPECT_EQ(key->Label(), QStringLiteral("k"));
}

TEST_F(PrivateKeyCreationWindowTest, NameAndDescriptionKeepTheirLimitsHoweverTheTextArrives) {
    CountGenerations(
        [](const keytypes::KeyTypeRow&) { return KeyPair::GenerateECC(KeyPair::Curves::Secp256r1); });
    const QString longName(130, QLatin1Char('n'));
    const auto key = Present(nullptr, [&](QWidget* sheet) {
        QTest::keyClicks(NameField(sheet), longName);
        QPlainTextEdit* area = DescriptionArea(sheet);
        // Pasted in the middle of 400 characters, only what fits goes in; the
        // text after the caret is kept.
        area->setPlainText(QString(400, QLatin1Char('a')));
        QTextCursor cursor = area->textCursor();
        cursor.setPosition(10);
        area->setTextCursor(cursor);
        // Expected result: 10 a's, 100 b's, then 390 a's, 500 characters in all, so only 100 of
        // the 200 pasted b's fit.
        area->insertPlainText(QString(200, QLatin1Char('b')));
        // Typing at the limit adds nothing.
        QTest::keyClicks(area, QStringLiteral("c"));
        Press(sheet, "ActionButton");
    });
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Label(), longName.left(PrivateKeyCreationWindow::kNameMaximumLength));
    EXPECT_EQ(key->Description(), QString(10, QLatin1Char('a')) + QString(100, QLatin1Char('b')) +
                                      QString(390, QLatin1Char('a')));
}

}  // namespace
