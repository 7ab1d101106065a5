/*
 * Tests the modal folder-path prompt. FolderPathPrompt::Present blocks until the prompt closes, so
 * each test passes a callback through ModalAnswer that inspects and answers the prompt while it is
 * up. Present returns the typed path on OK and an empty string on every other ending. The caret is
 * placed from a timer, so tests that check the caret first wait for that timer to stop.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "support/Buttons.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/prompts/FolderPathPrompt.h"

using testsupport::ModalAnswer;
using testsupport::Press;

namespace {

// The prompt's single text field, found by object name.
QLineEdit* Field(QWidget* prompt) {
    return prompt->findChild<QLineEdit*>(QStringLiteral("PathField"));
}

class FolderPathPromptTest : public testing::Test {
  protected:
    void SetUp() override {
        mParent.resize(874, 640);
        mParent.show();
    }

    // Presents the prompt over the parent window; `answer` handles it once it is up.
    QString Present(const QString& initialPath, const std::function<void(QWidget*)>& answer) {
        // Present blocks until the prompt closes, so answer runs through ModalAnswer while it is
        // up, and the expectation fails if no prompt appeared.
        ModalAnswer handler(answer);
        const QString result = FolderPathPrompt::Present(&mParent, initialPath);
        EXPECT_TRUE(handler.Answered());
        return result;
    }

    // Waits until the prompt has placed its caret.
    static void CaretPlaced(QWidget* prompt) {
        // The prompt places its caret from the timer named FocusDelayTimer; once it has stopped,
        // any change it makes has happened. ASSERT_NE here only leaves this helper when the timer
        // is missing.
        auto* timer = prompt->findChild<QTimer*>(QStringLiteral("FocusDelayTimer"));
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }));
    }

    QMainWindow mParent;
};

TEST_F(FolderPathPromptTest, WithoutAParentNothingIsShown) {
    // The handler would close any window that showed; none must appear.
    ModalAnswer unexpected([](QWidget* window) { window->close(); });
    // Without a parent the result is the empty string, the same as a cancel.
    EXPECT_EQ(FolderPathPrompt::Present(nullptr, QStringLiteral("Work/")), QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(unexpected.Answered());
}

TEST_F(FolderPathPromptTest, IsAFixedSheetOfItsParentWithTheGivenPath) {
    QWidget* shown = nullptr;
    QString text;
    QString label;
    Qt::WindowModality modality = Qt::NonModal;
    QSize size;
    QSize minimum;
    QSize maximum;
    // Values are copied out while the prompt exists and checked after Present returns.
    Present(QStringLiteral("Work/Servers"), [&](QWidget* prompt) {
        shown = prompt->parentWidget();
        text = Field(prompt)->text();
        label = prompt->findChild<QLabel*>(QStringLiteral("MessageLabel"))->text();
        modality = prompt->windowModality();
        size = prompt->size();
        minimum = prompt->minimumSize();
        maximum = prompt->maximumSize();
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Choose Folder Path"));
        // The OK button is the default, so Return in the field accepts.
        EXPECT_TRUE(prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->isDefault());
        Press(prompt, "CancelButton");
    });
    EXPECT_EQ(shown, &mParent);
    EXPECT_EQ(text, QStringLiteral("Work/Servers"));
    EXPECT_EQ(label, QStringLiteral("Choose Folder Path"));
    EXPECT_EQ(modality, Qt::WindowModal);
    // Size, minimum and maximum are all equal, so the sheet cannot be resized.
    EXPECT_EQ(size, QSize(500, 142));
    EXPECT_EQ(minimum, QSize(500, 142));
    EXPECT_EQ(maximum, QSize(500, 142));
}

// name is the test suffix, initial the starting path, answer how the prompt is closed and expected
// the returned path, empty for every dismissal.
struct AnswerCase {
    const char* name;
    const char* initial;
    std::function<void(QWidget*)> answer;
    const char* expected;
};

using testsupport::PrintTo;

class FolderPathPromptAnswers : public FolderPathPromptTest,
                                public testing::WithParamInterface<AnswerCase> {};

TEST_P(FolderPathPromptAnswers, ReturnWhatWasTypedOrNothing) {
    EXPECT_EQ(Present(QString::fromUtf8(GetParam().initial), GetParam().answer),
              QString::fromUtf8(GetParam().expected));
}

// OK returns the field's text as it stands, blanks and slashes untouched; an emptied field,
// Cancel, Escape and closing the window all give the empty string.
INSTANTIATE_TEST_SUITE_P(
    Answers, FolderPathPromptAnswers,
    testing::Values(AnswerCase{"OkKeepsTheInitialPath", "Work", [](QWidget* p) { Press(p, "ActionButton"); },
                               "Work"},
                    AnswerCase{"BlanksAndSlashesStayAsTyped", "",
                               [](QWidget* p) {
                                   QTest::keyClicks(Field(p), QStringLiteral(" Home /Lab/ "));
                                   Press(p, "ActionButton");
                               },
                               " Home /Lab/ "},
                    AnswerCase{"ReturnIsOk", "Work",
                               [](QWidget* p) {
                                   Field(p)->setText(QStringLiteral("Home"));
                                   QTest::keyClick(Field(p), Qt::Key_Return);
                               },
                               "Home"},
                    AnswerCase{"OkOnAnEmptyFieldIsNothing", "Work",
                               [](QWidget* p) {
                                   Field(p)->clear();
                                   Press(p, "ActionButton");
                               },
                               ""},
                    AnswerCase{"CancelAfterEditingIsNothing", "Work",
                               [](QWidget* p) {
                                   Field(p)->setText(QStringLiteral("Home"));
                                   Press(p, "CancelButton");
                               },
                               ""},
                    AnswerCase{"EscapeIsCancel", "Work",
                               [](QWidget* p) { QTest::keyClick(Field(p), Qt::Key_Escape); }, ""},
                    AnswerCase{"ClosingIsCancel", "Work", [](QWidget* p) { p->close(); }, ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(FolderPathPromptTest, APathEndingInASlashGetsTheCaretAtItsEndWithNothingSelected) {
    const QString result = Present(QStringLiteral("Work/"), [](QWidget* prompt) {
        QLineEdit* field = Field(prompt);
        // Selecting all before the timer fires shows that the delayed placement overrides it.
        field->selectAll();
        CaretPlaced(prompt);
        EXPECT_FALSE(field->hasSelectedText());
        // "Work/" is 5 characters long, so the caret ends at 5 with nothing selected.
        EXPECT_EQ(field->cursorPosition(), 5);
        // What the user types goes below the folder.
        QTest::keyClicks(field, QStringLiteral("Servers"));
        Press(prompt, "ActionButton");
    });
    EXPECT_EQ(result, QStringLiteral("Work/Servers"));
}

TEST_F(FolderPathPromptTest, OtherPathsKeepTheirSelection) {
    Present(QStringLiteral("Work/Servers"), [](QWidget* prompt) {
        QLineEdit* field = Field(prompt);
        // A selection made before the timer fires survives it when the path does not end in a
        // slash.
        field->setSelection(0, 4);
        CaretPlaced(prompt);
        EXPECT_EQ(field->selectedText(), QStringLiteral("Work"));
        Press(prompt, "CancelButton");
    });
}

}  // namespace
