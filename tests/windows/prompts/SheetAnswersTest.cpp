// What every sheet shares, over each prompt built on the sheet base: its window,
// the default and cancel buttons, Return, Escape and closing.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/certificates/CertificateCollectionWindow.h"
#include "windows/certificates/CertificateExportWindow.h"
#include "windows/prompts/FolderPathPrompt.h"
#include "windows/prompts/PasswordPrompt.h"

using testsupport::ModalAnswer;

namespace {

struct PromptKind {
    const char* name;
    const char* fieldName;
    // Opens the prompt over `parent` and returns its answer.
    std::function<QString(QWidget* parent)> present;
};

struct AnswerKind {
    const char* name;
    // Ends the open sheet, whose field holds an entry.
    std::function<void(QWidget* sheet, QLineEdit* field)> answer;
    bool answered;
};

using testsupport::PrintTo;

QPushButton* Button(QWidget* sheet, const char* name) {
    return sheet->findChild<QPushButton*>(QLatin1String(name));
}

const PromptKind kPrompts[] = {
    {"Password", "PasswordField",
     [](QWidget* parent) {
         bool cancelled = false;
         const QString answer = PasswordPrompt::CreateRequiredPassword(parent, cancelled);
         // The flag and the text tell the same.
         EXPECT_EQ(cancelled, answer.isEmpty());
         return answer;
     }},
    {"FolderPath", "PathField", [](QWidget* parent) { return FolderPathPrompt::Present(parent, QString()); }},
};

const AnswerKind kAnswers[] = {
    {"OkButton", [](QWidget* sheet, QLineEdit*) { Button(sheet, "ActionButton")->click(); }, true},
    {"ReturnInTheField", [](QWidget*, QLineEdit* field) { QTest::keyClick(field, Qt::Key_Return); }, true},
    // Return means OK even while Cancel has the focus.
    {"ReturnOnCancel",
     [](QWidget* sheet, QLineEdit*) {
         QPushButton* cancel = Button(sheet, "CancelButton");
         cancel->setFocus();
         QTest::keyClick(cancel, Qt::Key_Return);
     },
     true},
    {"CancelButton", [](QWidget* sheet, QLineEdit*) { Button(sheet, "CancelButton")->click(); }, false},
    {"Escape", [](QWidget*, QLineEdit* field) { QTest::keyClick(field, Qt::Key_Escape); }, false},
    {"Closing", [](QWidget* sheet, QLineEdit*) { sheet->close(); }, false},
};

class SheetAnswers : public testing::TestWithParam<std::tuple<PromptKind, AnswerKind>> {
  protected:
    void SetUp() override { mParent.show(); }

    QMainWindow mParent;
};

TEST_P(SheetAnswers, OnlyOkGivesTheEntry) {
    const auto& [prompt, kind] = GetParam();
    struct Seen {
        bool field = false;
        bool okIsDefault = false;
        bool cancelIsAutoDefault = true;
        bool quitsOnClose = true;
        bool closeButton = true;
        bool minMaxButtons = true;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
    } seen;
    ModalAnswer answer([&](QWidget* sheet) {
        auto* field = sheet->findChild<QLineEdit*>(QLatin1String(prompt.fieldName));
        seen.field = field != nullptr;
        if (field == nullptr) {
            sheet->close();
            return;
        }
        seen.okIsDefault = Button(sheet, "ActionButton")->isDefault();
        seen.cancelIsAutoDefault = Button(sheet, "CancelButton")->autoDefault();
        seen.quitsOnClose = sheet->testAttribute(Qt::WA_QuitOnClose);
        seen.closeButton = sheet->windowFlags().testFlag(Qt::WindowCloseButtonHint);
        seen.minMaxButtons = !sheet->windowFlags().testFlag(Qt::CustomizeWindowHint) ||
                             (sheet->windowFlags() & Qt::WindowMinMaxButtonsHint);
        seen.modality = sheet->windowModality();
        seen.parent = sheet->parentWidget();
        QTest::keyClicks(field, QStringLiteral("Entry/1"));
        kind.answer(sheet, field);
    });
    const QString result = prompt.present(&mParent);

    ASSERT_TRUE(answer.Answered());
    ASSERT_TRUE(seen.field);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_FALSE(seen.cancelIsAutoDefault);
    EXPECT_FALSE(seen.quitsOnClose);
    EXPECT_FALSE(seen.closeButton);
    EXPECT_FALSE(seen.minMaxButtons);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.parent, &mParent);
    EXPECT_EQ(result, kind.answered ? QStringLiteral("Entry/1") : QString());
}

INSTANTIATE_TEST_SUITE_P(Prompts, SheetAnswers,
                         testing::Combine(testing::ValuesIn(kPrompts), testing::ValuesIn(kAnswers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The certificate sheets have no close box of their own: Escape and the window
// manager's close answer as their Cancel.
struct CertificateSheet {
    const char* name;
    // Opens the sheet over `parent`; true when it gave an answer.
    std::function<bool(QWidget* parent)> present;
};

const CertificateSheet kCertificateSheets[] = {
    {"Collection", [](QWidget* parent) { return !CertificateCollectionWindow::Present(parent).empty(); }},
    {"Export",
     [](QWidget* parent) {
         return CertificateExportWindow::Present(parent, std::make_shared<CertificateExportOptions>()) !=
                nullptr;
     }},
};

struct Ending {
    const char* name;
    std::function<void(QWidget* sheet)> end;
};

const Ending kEndings[] = {
    {"Escape", [](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
    {"WindowManagerClose", [](QWidget* sheet) { sheet->close(); }},
};

class CertificateSheetEnding : public testing::TestWithParam<std::tuple<CertificateSheet, Ending>> {
  protected:
    void SetUp() override { mParent.show(); }

    testsupport::ScopedFakeServices mServices;
    QMainWindow mParent;
};

TEST_P(CertificateSheetEnding, AnswersAsCancel) {
    const auto& [kind, ending] = GetParam();
    Qt::WindowFlags flags;
    bool closed = false;
    ModalAnswer answer([&](QWidget* sheet) {
        flags = sheet->windowFlags();
        ending.end(sheet);
        closed = !sheet->isVisible();
    });
    EXPECT_FALSE(kind.present(&mParent));
    ASSERT_TRUE(answer.Answered());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags & (Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
    EXPECT_TRUE(mServices->messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sheets, CertificateSheetEnding,
                         testing::Combine(testing::ValuesIn(kCertificateSheets), testing::ValuesIn(kEndings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
