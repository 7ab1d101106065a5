/*
 * Runs each limit case against both a single-line QLineEdit and a multi-line QPlainTextEdit, each
 * wrapped in an Editor that drives its widget with simulated keys, clipboard pastes and undo. A
 * case may first store a text through the limiter's SetText, then edits as a user would. It checks
 * the resulting text and also Allowed(), which must be the larger of the limit and the stored
 * length. The suite is the cross product of the two editor kinds and the five cases.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <functional>
#include <memory>

#include "controls/TextLengthLimit.h"
#include "support/QtPrinters.h"

namespace {

// A field or an area under a limiter, driven as the user drives it.
class Editor {
  public:
    virtual ~Editor() = default;
    virtual QWidget* Widget() = 0;
    virtual QString Text() = 0;
    virtual void SetCaret(int position) = 0;
    virtual void Paste() = 0;
    virtual void Undo() = 0;

    // Set by each subclass constructor to the limiter attached to its own widget member.
    TextLengthLimit* limit = nullptr;

    // QTest sends one key event per character, so the limiter sees typing rather than a
    // programmatic setText.
    void Type(const QString& text) { QTest::keyClicks(Widget(), text); }
    void Erase() { QTest::keyClick(Widget(), Qt::Key_Backspace); }
    void PasteText(const QString& text) {
        // Pasting reads the application clipboard, so its content is replaced first.
        QApplication::clipboard()->setText(text);
        Paste();
    }
};

class FieldEditor : public Editor {
  public:
    explicit FieldEditor(int limitLength) { limit = new TextLengthLimit(&mField, limitLength); }
    QWidget* Widget() override { return &mField; }
    QString Text() override { return mField.text(); }
    void SetCaret(int position) override { mField.setCursorPosition(position); }
    void Paste() override { mField.paste(); }
    void Undo() override { mField.undo(); }

  private:
    QLineEdit mField;
};

class AreaEditor : public Editor {
  public:
    explicit AreaEditor(int limitLength) { limit = new TextLengthLimit(&mArea, limitLength); }
    QWidget* Widget() override { return &mArea; }
    QString Text() override { return mArea.toPlainText(); }
    // textCursor() returns a copy, so the moved cursor must be set back on the area for the caret
    // to change.
    void SetCaret(int position) override {
        QTextCursor cursor = mArea.textCursor();
        cursor.setPosition(position);
        mArea.setTextCursor(cursor);
    }
    void Paste() override { mArea.paste(); }
    void Undo() override { mArea.undo(); }

  private:
    QPlainTextEdit mArea;
};

struct EditorKind {
    const char* name;
    std::function<std::unique_ptr<Editor>(int limit)> make;
};

struct LimitCase {
    const char* name;
    int limit;
    // Set as a stored text before the user edits; null: the user starts empty.
    QString stored;
    std::function<void(Editor&)> edit;
    QString expected;
};

const EditorKind kEditors[] = {
    {"Field", [](int limit) { return std::make_unique<FieldEditor>(limit); }},
    {"Area", [](int limit) { return std::make_unique<AreaEditor>(limit); }},
};

const LimitCase kCases[] = {
    {"TypingStopsAtTheLimit", 5, {}, [](Editor& e) { e.Type(QStringLiteral("abcdefg")); }, "abcde"},
    {"APasteIsCutWhereItGoesIn", 6, QStringLiteral("abcd"),
     [](Editor& e) {
         // Limit 6 with 4 stored characters leaves room for 2, so only "XY" of the four pasted
         // characters goes in at the caret, between "ab" and "cd".
         e.SetCaret(2);
         e.PasteText(QStringLiteral("XYZW"));
     },
     "abXYcd"},
    {"AStoredTextIsShownWhole", 5, QStringLiteral("0123456789"), [](Editor&) {}, "0123456789"},
    // The limit only refuses growth beyond what was stored.
    {"AStoredTextMayBeEditedButNotLengthened", 5, QStringLiteral("0123456789"),
     [](Editor& e) {
         // Stored 10 against limit 5 allows 10. Erasing the last digit leaves 9, so only "a" of
         // the typed "ab" fits.
         e.SetCaret(10);
         e.Erase();
         e.Type(QStringLiteral("ab"));
     },
     "012345678a"},
    {"UndoTakesBackACutPasteWhole", 6, QStringLiteral("abcd"),
     [](Editor& e) {
         e.SetCaret(4);
         e.PasteText(QStringLiteral("XYZW"));
         // The paste was cut to "XY". One undo step is expected to remove that whole insertion,
         // not a single character.
         e.Undo();
     },
     "abcd"},
};

using testsupport::PrintTo;

class TextLengthLimitTest : public testing::TestWithParam<std::tuple<EditorKind, LimitCase>> {};

TEST_P(TextLengthLimitTest, KeepsWhatTheUserAddsWithinTheLimit) {
    const auto& [kind, c] = GetParam();
    std::unique_ptr<Editor> editor = kind.make(c.limit);
    editor->Widget()->show();
    editor->Widget()->setFocus();
    // The empty braces of a case leave stored as a null QString, which skips SetText.
    if (!c.stored.isNull()) {
        editor->limit->SetText(c.stored);
    }
    c.edit(*editor);
    EXPECT_EQ(editor->Text(), c.expected);
    // With no stored text the size is 0, so Allowed() must equal the limit; a longer stored text
    // raises it, e.g. to 10 for limit 5.
    EXPECT_EQ(editor->limit->Allowed(), std::max(c.limit, static_cast<int>(c.stored.size())));
}

INSTANTIATE_TEST_SUITE_P(Edits, TextLengthLimitTest,
                         testing::Combine(testing::ValuesIn(kEditors), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
