/*
 * Tests the four PasswordPrompt entry points by acting on each open prompt from a ModalAnswer
 * callback, while the entry point call that follows it waits for an answer. The callback finds the
 * prompt's controls by object name through Prompt, records what it sees into locals captured by
 * reference, and ends the prompt with OK, Return, Escape or Cancel. The parametrised tests run
 * over kModes, whose run wrappers give every entry point one signature. The plain tests pin
 * application modality without a parent, the Show Password toggle, focus after that toggle, and a
 * long entry. Recorded state is checked only after Answered() is asserted.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/prompts/PasswordPrompt.h"

using testsupport::ModalAnswer;

namespace {

// What a test sees of an open prompt.
struct Prompt {
    // Each control is looked up by object name, and any the prompt lacks stays null, so the
    // pointers must not be used unless Complete() holds.
    explicit Prompt(QWidget* window)
        : window(window),
          field(window->findChild<QLineEdit*>(QStringLiteral("PasswordField"))),
          ok(window->findChild<QPushButton*>(QStringLiteral("ActionButton"))),
          cancel(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))),
          message(window->findChild<QLabel*>(QStringLiteral("MessageLabel"))),
          show(window->findChild<QCheckBox*>(QStringLiteral("ShowPasswordCheck"))) {}

    // True only when all five lookups found a widget; the first parametrised test closes the
    // window instead of touching a null pointer when this is false.
    bool Complete() const { return field && ok && cancel && message && show; }

    QWidget* window;
    QLineEdit* field;
    QPushButton* ok;
    QPushButton* cancel;
    QLabel* message;
    QCheckBox* show;
};

// One entry point, called the same way for all four (AskForPassword has no
// cancelled flag: the test reads its result only).
struct Mode {
    // Used as the test name suffix by the instantiation's name generator, so it must be a valid
    // gtest name of letters, digits and underscores.
    const char* name;
    // The second argument points at the test's cancelled flag; the AskForPassword wrapper ignores
    // it, so there the flag keeps whatever value the test set.
    std::function<QString(QWidget*, bool*)> run;
    QString message;
    // Whether OK is enabled with an empty field and Return accepts an empty entry.
    bool allowsEmpty;
    bool hasCancelledFlag;
};

using testsupport::PrintTo;

// The two "Leave blank" modes allow an empty entry, while AskForPassword and
// CreateRequiredPassword require text.
const Mode kModes[] = {
    {"AskForPassword", [](QWidget* parent, bool*) { return PasswordPrompt::AskForPassword(parent); },
     QStringLiteral("This item may be encrypted"), false, false},
    {"ChangePassword",
     [](QWidget* parent, bool* cancelled) { return PasswordPrompt::ChangePassword(parent, *cancelled); },
     QStringLiteral("Choose a new password. Leave blank to remove encryption."), true, true},
    {"CreatePassword",
     [](QWidget* parent, bool* cancelled) { return PasswordPrompt::CreatePassword(parent, *cancelled); },
     QStringLiteral("Choose a password. Leave blank to skip encryption."), true, true},
    {"CreateRequiredPassword",
     [](QWidget* parent, bool* cancelled) {
         return PasswordPrompt::CreateRequiredPassword(parent, *cancelled);
     },
     QStringLiteral("Choose a password."), false, true},
};

class PasswordPromptModes : public testing::TestWithParam<Mode> {
  protected:
    // The parent is shown before each test, and the tests expect the prompt to be window-modal to
    // it and parented to it.
    void SetUp() override { mParent.show(); }

    QMainWindow mParent;
};

TEST_P(PasswordPromptModes, OpensWithItsMessageAndEnablesOkByItsRule) {
    const Mode& mode = GetParam();
    struct Seen {
        bool complete = false;
        QString title, message, text;
        // ticked starts true, and modality and parentWindow start opposite to their expected
        // values, so a field the callback never records fails its expectation.
        bool okAtStart = false, okAfterTyping = false, okAfterDeleting = false, masked = false, ticked = true;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parentWindow = nullptr;
    } seen;
    ModalAnswer answer([&](QWidget* window) {
        Prompt prompt(window);
        seen.complete = prompt.Complete();
        // Closing the window lets the entry point return, so the failure is reported by the
        // assertion on seen.complete instead of leaving the test waiting.
        if (!seen.complete) {
            window->close();
            return;
        }
        seen.title = window->windowTitle();
        seen.message = prompt.message->text();
        seen.text = prompt.field->text();
        seen.masked = prompt.field->echoMode() == QLineEdit::Password;
        seen.ticked = prompt.show->isChecked();
        seen.modality = window->windowModality();
        seen.parentWindow = window->parentWidget();
        // OK is sampled with the field empty, after typing "a", and after Backspace empties it
        // again: ChangePassword gives true, true, true and AskForPassword gives false, true,
        // false.
        seen.okAtStart = prompt.ok->isEnabled();
        QTest::keyClicks(prompt.field, QStringLiteral("a"));
        seen.okAfterTyping = prompt.ok->isEnabled();
        QTest::keyClick(prompt.field, Qt::Key_Backspace);
        seen.okAfterDeleting = prompt.ok->isEnabled();
        // Text is typed before Cancel, so an empty result shows Cancel discards what the field
        // held.
        QTest::keyClicks(prompt.field, QStringLiteral("typed"));
        prompt.cancel->click();
    });
    // Starts false, so the later EXPECT_TRUE shows Cancel wrote true into it.
    bool cancelled = false;
    const QString result = mode.run(&mParent, &cancelled);

    ASSERT_TRUE(answer.Answered());
    ASSERT_TRUE(seen.complete);
    EXPECT_EQ(seen.title, QStringLiteral("Password"));
    EXPECT_EQ(seen.message, mode.message);
    EXPECT_EQ(seen.text, QString());
    EXPECT_TRUE(seen.masked);
    EXPECT_FALSE(seen.ticked);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.parentWindow, &mParent);
    EXPECT_EQ(seen.okAtStart, mode.allowsEmpty);
    EXPECT_TRUE(seen.okAfterTyping);
    EXPECT_EQ(seen.okAfterDeleting, mode.allowsEmpty);
    // Cancel drops what was typed.
    EXPECT_EQ(result, QString());
    if (mode.hasCancelledFlag) {
        EXPECT_TRUE(cancelled);
    }
}

TEST_P(PasswordPromptModes, OkReturnsTheEntryExactlyAsTyped) {
    ModalAnswer answer([](QWidget* window) {
        Prompt prompt(window);
        // Leading, inner and trailing spaces show the entry is returned without trimming.
        QTest::keyClicks(prompt.field, QStringLiteral("  pass word "));
        QTest::keyClick(prompt.field, Qt::Key_Return);
    });
    bool cancelled = true;  // OK must write False over it
    const QString result = GetParam().run(&mParent, &cancelled);

    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(result, QStringLiteral("  pass word "));
    if (GetParam().hasCancelledFlag) {
        EXPECT_FALSE(cancelled);
    }
}

// The result is empty in every mode, so only stayedOpenOnReturn and the flag tell the two cases
// apart: where empty is allowed Return closes with cancelled false, and elsewhere the prompt stays
// visible until Escape sets cancelled to true.
TEST_P(PasswordPromptModes, AnEmptyEntryIsAcceptedOnlyWhereItIsAllowed) {
    bool stayedOpenOnReturn = false;
    ModalAnswer answer([&](QWidget* window) {
        Prompt prompt(window);
        QTest::keyClick(prompt.field, Qt::Key_Return);
        // Read straight after Return, before Escape could close the prompt.
        stayedOpenOnReturn = window->isVisible();
        if (stayedOpenOnReturn) {
            QTest::keyClick(prompt.field, Qt::Key_Escape);
        }
    });
    bool cancelled = false;
    const QString result = GetParam().run(&mParent, &cancelled);

    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(result, QString());
    EXPECT_EQ(stayedOpenOnReturn, !GetParam().allowsEmpty);
    if (GetParam().hasCancelledFlag) {
        // Return confirmed the empty entry where that is allowed; Escape cancelled elsewhere.
        EXPECT_EQ(cancelled, !GetParam().allowsEmpty);
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, PasswordPromptModes, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

// With a null parent the prompt must have no parent widget and block the whole application.
TEST(PasswordPrompt, WithoutParentItIsModalToTheWholeApplication) {
    Qt::WindowModality modality = Qt::NonModal;
    bool hasParent = true;
    ModalAnswer answer([&](QWidget* window) {
        modality = window->windowModality();
        hasParent = window->parentWidget() != nullptr;
        Prompt prompt(window);
        QTest::keyClicks(prompt.field, QStringLiteral("secret"));
        prompt.ok->click();
    });
    const QString result = PasswordPrompt::AskForPassword(nullptr);

    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_FALSE(hasParent);
    EXPECT_EQ(result, QStringLiteral("secret"));
}

// CreateRequiredPassword enables OK only when there is text, so ok staying true at every step also
// shows that toggling keeps the text in place.
TEST(PasswordPrompt, ShowPasswordSwitchesMaskingWithoutTouchingTextOrOk) {
    struct Step {
        bool masked;
        QString text;
        bool ok;
    };
    // Three snapshots: before the first click, after it, and after the second click.
    std::vector<Step> steps;
    ModalAnswer answer([&](QWidget* window) {
        Prompt prompt(window);
        QTest::keyClicks(prompt.field, QStringLiteral("hidden"));
        const auto record = [&] {
            steps.push_back({prompt.field->echoMode() == QLineEdit::Password, prompt.field->text(),
                             prompt.ok->isEnabled()});
        };
        record();
        prompt.show->click();
        record();
        prompt.show->click();
        record();
        prompt.ok->click();
    });
    bool cancelled = true;
    const QString result = PasswordPrompt::CreateRequiredPassword(nullptr, cancelled);

    ASSERT_TRUE(answer.Answered());
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].masked);
    EXPECT_FALSE(steps[1].masked);
    EXPECT_TRUE(steps[2].masked);
    for (const Step& step : steps) {
        EXPECT_EQ(step.text, QStringLiteral("hidden"));
        EXPECT_TRUE(step.ok);
    }
    EXPECT_EQ(result, QStringLiteral("hidden"));
    EXPECT_FALSE(cancelled);
}

// Typing goes on where it was after a click on Show Password, and the keyboard still reaches it.
TEST(PasswordPrompt, ClickingShowPasswordLeavesTheFocusInTheEntry) {
    QString typed;
    bool shown = false;
    // Names, not pointers: the prompt's widgets are gone once it returns.
    QString focusAfterClick;
    QString focusAfterTab;
    ModalAnswer answer([&](QWidget* window) {
        Prompt prompt(window);
        // Activating the prompt lets QApplication::focusWidget report its focused child and lets
        // key events reach that child.
        QApplication::setActiveWindow(window);
        // Keys go to whichever widget holds the focus, not to the field, so "def" lands in the
        // field only if the focus came back to it; with no focused widget nothing is typed and the
        // expectations fail.
        const auto type = [](const QString& text) {
            if (QApplication::focusWidget() != nullptr) {
                QTest::keyClicks(QApplication::focusWidget(), text);
            }
        };
        type(QStringLiteral("abc"));
        // On its box, at the left: the row is wider than box and caption.
        QTest::mouseClick(prompt.show, Qt::LeftButton, {},
                          QPoint(prompt.show->height() / 2, prompt.show->height() / 2));
        // Requires both the check state and the switch of the field to Normal echo.
        shown = prompt.show->isChecked() && prompt.field->echoMode() == QLineEdit::Normal;
        focusAfterClick = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName()
                                                                 : QStringLiteral("(none)");
        type(QStringLiteral("def"));
        typed = prompt.field->text();
        // After the entry, OK and Cancel.
        for (int step = 0; step < 3; ++step) {
            // Three Tabs from the field pass OK and Cancel and land on the check box, which shows
            // the check box is still in the Tab chain.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        focusAfterTab = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName()
                                                               : QStringLiteral("(none)");
        prompt.cancel->click();
    });
    // The result is ignored because the callback cancels.
    PasswordPrompt::AskForPassword(nullptr);

    ASSERT_TRUE(answer.Answered());
    EXPECT_TRUE(shown);
    EXPECT_EQ(focusAfterClick, QStringLiteral("PasswordField"));
    EXPECT_EQ(typed, QStringLiteral("abcdef"));
    EXPECT_EQ(focusAfterTab, QStringLiteral("ShowPasswordCheck"));
}

TEST(PasswordPrompt, ALongEntryIsReturnedWhole) {
    // 40000 characters is more than QLineEdit's default maxLength of 32767, so the whole entry
    // comes back only if the prompt's field allows more than that.
    const QString longEntry(40000, QLatin1Char('p'));
    ModalAnswer answer([&](QWidget* window) {
        Prompt prompt(window);
        // setText avoids typing 40000 key presses.
        prompt.field->setText(longEntry);
        prompt.ok->click();
    });
    EXPECT_EQ(PasswordPrompt::AskForPassword(nullptr), longEntry);
    EXPECT_TRUE(answer.Answered());
}

}  // namespace
