// Where the controls of the two prompts stand, and the order in which Tab
// walks them.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <functional>
#include <memory>

#include "support/QtPrinters.h"
#include "windows/prompts/FolderPathPrompt.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

struct Place {
    const char* name;
    QRect rect;
};

struct PromptCase {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
    std::vector<Place> places;
    // Tab from the first, round to the first again.
    QStringList tabOrder;
};

using testsupport::PrintTo;

const PromptCase kCases[] = {
    // With an entry, so that OK takes part.
    {"PasswordPrompt",
     [](QWidget* parent) -> QWidget* {
         auto* prompt = new PasswordPrompt(parent);
         prompt->findChild<QLineEdit*>(QStringLiteral("PasswordField"))->setText(QStringLiteral("secret"));
         return prompt;
     },
     {{"MessageLabel", {20, 20, 460, 20}},
      {"PasswordField", {20, 60, 460, 22}},
      {"ShowPasswordCheck", {20, 102, 276, 20}},
      {"CancelButton", {308, 102, 80, 20}},
      {"ActionButton", {400, 102, 80, 20}}},
     {"PasswordField", "ActionButton", "CancelButton", "ShowPasswordCheck", "PasswordField"}},
    {"FolderPathPrompt",
     [](QWidget* parent) -> QWidget* { return new FolderPathPrompt(QStringLiteral("Work"), parent); },
     {{"MessageLabel", {20, 20, 460, 20}},
      {"PathField", {20, 60, 460, 22}},
      {"CancelButton", {308, 102, 80, 20}},
      {"ActionButton", {400, 102, 80, 20}}},
     {"PathField", "ActionButton", "CancelButton", "PathField"}},
};

class PromptLayout : public testing::TestWithParam<PromptCase> {
  protected:
    void SetUp() override {
        mParent.resize(874, 640);
        mParent.show();
    }

    QMainWindow mParent;
};

TEST_P(PromptLayout, StandsAsDrawnAndTabWalksItsOrder) {
    const PromptCase& c = GetParam();
    std::unique_ptr<QWidget> prompt(c.make(&mParent));
    prompt->show();
    QApplication::setActiveWindow(prompt.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));

    EXPECT_EQ(prompt->size(), QSize(500, 142));
    for (const Place& place : c.places) {
        const QWidget* control = prompt->findChild<QWidget*>(QLatin1String(place.name));
        ASSERT_NE(control, nullptr) << place.name;
        const QRect at(control->mapTo(prompt.get(), QPoint(0, 0)), control->size());
        EXPECT_EQ(at, place.rect) << place.name;
    }

    prompt->findChild<QWidget*>(c.tabOrder.constFirst())->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    for (qsizetype step = 1; step < c.tabOrder.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(walked, c.tabOrder);
}

INSTANTIATE_TEST_SUITE_P(Prompts, PromptLayout, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PromptCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
