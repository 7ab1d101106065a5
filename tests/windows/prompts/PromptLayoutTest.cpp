// Where the controls of the two prompts stand, and the order in which Tab
// walks them.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <functional>
#include <memory>

#include "support/Placement.h"
#include "support/QtPrinters.h"
#include "windows/prompts/FolderPathPrompt.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

using testsupport::Place;

// make builds the prompt without showing it, and places gives the expected geometry of each
// control by object name.
struct PromptCase {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
    std::vector<Place> places;
    // Tab from the first, round to the first again.
    QStringList tabOrder;
};

using testsupport::PrintTo;

// The numbers fit x, y, width, height: each full row runs from 20 to 480 in the 500-wide prompt,
// and the button row at y 102 with height 20 leaves a 20-pixel margin to the height of 142.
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
    // The unique_ptr deletes the prompt at the end of the test body, before mParent is destroyed,
    // and a deleted QObject leaves its parent's children, so the prompt is not deleted twice.
    std::unique_ptr<QWidget> prompt(c.make(&mParent));
    prompt->show();
    QApplication::setActiveWindow(prompt.get());
    // Geometry and focus are checked only once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));

    EXPECT_EQ(prompt->size(), QSize(500, 142));
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlaces(prompt.get(), c.places));
    // The list of names the walk visits is compared with the same list that was passed in, which
    // ends on its first entry after one full round.
    EXPECT_EQ(testsupport::WalkTabs(prompt.get(), c.tabOrder), c.tabOrder);
}

INSTANTIATE_TEST_SUITE_P(Prompts, PromptLayout, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PromptCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
