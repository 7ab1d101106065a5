// The sheet base: its buttons run inside the error guard, and its layout
// follows the measures a sheet gives it.
#include "controls/Sheet.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "platform/core/Exceptions.h"
#include "support/Buttons.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"

using testsupport::Button;
using testsupport::ModalAnswer;

namespace {

// A sheet with one field whose OK or Cancel fails while `failing` says so.
class TestSheet : public Sheet {
  public:
    // The layout defaults to the prompt measures; the field is added to the sheet's content so
    // that the layout cases can find it by its object name, and its fixed height of 22 keeps every
    // expected field height independent of the style.
    explicit TestSheet(QWidget* parent, const SheetLayout& layout = SheetLayout::Prompt())
        : Sheet(parent, QStringLiteral("Test"), QStringLiteral("Message"), layout) {
        Field = new QLineEdit(this);
        Field->setObjectName(QStringLiteral("Field"));
        Field->setFixedHeight(22);
        Content()->addWidget(Field);
    }

    using Sheet::AddBesideMessage;
    using Sheet::FixSize;

    // Picks which of the two button actions throws; with None both fall through to the base
    // actions.
    enum class Failing { None, Ok, Cancel };
    Failing failing = Failing::None;
    QLineEdit* Field;

  protected:
    // The throw comes before the base action runs, so a failing OK never reaches the code that
    // would answer the sheet.
    void ActionButton_Action() override {
        if (failing == Failing::Ok) {
            throw IOException(QStringLiteral("The disk is full."));
        }
        Sheet::ActionButton_Action();
    }
    void CancelButton_Action() override {
        if (failing == Failing::Cancel) {
            throw IOException(QStringLiteral("The disk is full."));
        }
        Sheet::CancelButton_Action();
    }
};

// Pairs a user gesture with the action it must reach: OK and Return fail through the OK action,
// while Cancel, Escape and a window-manager close fail through the Cancel action.
struct FailingGesture {
    const char* name;
    TestSheet::Failing failing;
    std::function<void(TestSheet* sheet)> gesture;
};

using testsupport::PrintTo;

// Members are destroyed in reverse order, so the parent window goes before the fake services that
// recorded its messages.
class SheetGuardTest : public testing::TestWithParam<FailingGesture> {
  protected:
    void SetUp() override { mParent.show(); }

    testsupport::ScopedFakeServices mServices;
    QMainWindow mParent;
};

// What OK or Cancel raises is shown over the sheet, which stays open and
// unanswered; the user can still end it.
TEST_P(SheetGuardTest, AFailingButtonIsReportedAndTheSheetStaysOpen) {
    TestSheet sheet(&mParent);
    sheet.failing = GetParam().failing;
    bool openAfterFailure = false;
    QList<QWidget*> parents;
    // Runs while the sheet is up. It performs the failing gesture, notes whether the sheet is
    // still visible and which parents the messages had, then lets Cancel end the run.
    ModalAnswer answer([&](QWidget*) {
        GetParam().gesture(&sheet);
        openAfterFailure = sheet.isVisible();
        parents = mServices->messageParents;
        // Cleared before the Cancel click, since in the Cancel-failing cases the click would throw
        // again and the sheet would never end.
        sheet.failing = TestSheet::Failing::None;
        Button(&sheet, "CancelButton")->click();
    });

    // False because the run ends through Cancel, the failed gesture having left it unanswered.
    EXPECT_FALSE(sheet.Run());

    ASSERT_TRUE(answer.Answered());
    EXPECT_TRUE(openAfterFailure);
    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("The disk is full.")});
    // Exactly one message, shown with the sheet as its parent rather than the main window.
    EXPECT_EQ(parents, QList<QWidget*>{&sheet});
    EXPECT_FALSE(sheet.Answered());
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, SheetGuardTest,
    testing::Values(FailingGesture{"OkButton", TestSheet::Failing::Ok,
                                   [](TestSheet* sheet) { Button(sheet, "ActionButton")->click(); }},
                    FailingGesture{"Return", TestSheet::Failing::Ok,
                                   [](TestSheet* sheet) { QTest::keyClick(sheet->Field, Qt::Key_Return); }},
                    FailingGesture{"CancelButton", TestSheet::Failing::Cancel,
                                   [](TestSheet* sheet) { Button(sheet, "CancelButton")->click(); }},
                    FailingGesture{"Escape", TestSheet::Failing::Cancel,
                                   [](TestSheet* sheet) { QTest::keyClick(sheet->Field, Qt::Key_Escape); }},
                    FailingGesture{"WindowManagerClose", TestSheet::Failing::Cancel,
                                   [](TestSheet* sheet) { sheet->close(); }}),
    [](const testing::TestParamInfo<FailingGesture>& info) { return std::string(info.param.name); });

// Where the rows stand for a layout's measures, in a sheet of 500 by 142. A
// coordinate of -1 depends on the font or the style and is not compared.
struct LayoutCase {
    // Each expected rect is in sheet coordinates; a default, null rect means the control must be
    // hidden.
    const char* name;
    std::function<SheetLayout()> layout;
    QRect message;
    QRect field;
    QRect cancel;
    QRect ok;
};

// `at` with the coordinates that `expected` leaves open (-1) taken as they are.
QRect Comparable(const QRect& at, const QRect& expected) {
    // For example, expected {-1, 96, -1, -1} against an actual {310, 96, 78, 24} yields {310, 96,
    // 78, 24}, so only the top is compared.
    return {expected.x() < 0 ? at.x() : expected.x(), expected.y() < 0 ? at.y() : expected.y(),
            expected.width() < 0 ? at.width() : expected.width(),
            expected.height() < 0 ? at.height() : expected.height()};
}

class SheetLayoutTest : public testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override { mParent.show(); }

    QMainWindow mParent;
};

TEST_P(SheetLayoutTest, RowsStandWhereTheMeasuresPutThem) {
    const LayoutCase& c = GetParam();
    TestSheet sheet(&mParent, c.layout());
    // The test then checks that the minimum and maximum sizes are equal, so the sheet cannot be
    // resized away from 500 by 142.
    sheet.FixSize({500, 142});
    sheet.show();

    EXPECT_EQ(sheet.size(), QSize(500, 142));
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize());
    const std::pair<const char*, QRect> places[] = {
        {"MessageLabel", c.message}, {"Field", c.field}, {"CancelButton", c.cancel}, {"ActionButton", c.ok}};
    for (const auto& [name, expected] : places) {
        auto* control = sheet.findChild<QWidget*>(QLatin1String(name));
        // Hidden controls have no place to compare; this is the message's case when its height is
        // -1.
        if (expected.isNull()) {
            EXPECT_TRUE(control->isHidden()) << name;
            continue;
        }
        EXPECT_EQ(control->geometry(), Comparable(control->geometry(), expected)) << name;
    }
    // The buttons share a row, Cancel left of OK.
    EXPECT_EQ(Button(&sheet, "CancelButton")->y(), Button(&sheet, "ActionButton")->y());
    // right() is the last pixel inside, so this requires the OK button to start strictly after
    // Cancel ends: in the drawn case 308 + 80 - 1 = 387 is less than 400.
    EXPECT_LT(Button(&sheet, "CancelButton")->geometry().right(), Button(&sheet, "ActionButton")->x());
}

// In the drawn case, OK ends at 479 and the buttons end at 121, leaving 20 to the right and 20 to
// the bottom of the 500 by 142 sheet.
INSTANTIATE_TEST_SUITE_P(Layouts, SheetLayoutTest,
                         testing::Values(LayoutCase{"Drawn",
                                                    &SheetLayout::Drawn,
                                                    {20, 20, 460, 20},
                                                    {20, 52, 460, 22},
                                                    {308, 102, 80, 20},
                                                    {400, 102, 80, 20}},
                                         // As drawn, with the field 20 under the message.
                                         LayoutCase{"Prompt",
                                                    &SheetLayout::Prompt,
                                                    {20, 20, 460, 20},
                                                    {20, 60, 460, 22},
                                                    {308, 102, 80, 20},
                                                    {400, 102, 80, 20}},
                                         LayoutCase{"NoMessageFullWidth",
                                                    [] {
                                                        // Only a bottom margin is kept, so the field is
                                                        // expected at the top-left corner with the full
                                                        // width of 500.
                                                        SheetLayout layout = SheetLayout::Drawn();
                                                        layout.margins = {0, 0, 0, 20};
                                                        // With a message height of -1 the message is
                                                        // expected hidden.
                                                        layout.messageHeight = -1;
                                                        // The right margin of 20 on the button row keeps
                                                        // both buttons where the drawn case puts them.
                                                        layout.buttonRowMargins = {0, 0, 20, 0};
                                                        return layout;
                                                    },
                                                    {},
                                                    {0, 0, 500, 22},
                                                    {308, 102, 80, 20},
                                                    {400, 102, 80, 20}},
                                         // The buttons' top stays put whatever height the style gives them.
                                         LayoutCase{"ButtonsTop",
                                                    [] {
                                                        SheetLayout layout = SheetLayout::Drawn();
                                                        // An empty button size leaves the height and width
                                                        // to the style, which is why the expected rects
                                                        // compare only the top of 96.
                                                        layout.buttonSize = {};
                                                        layout.buttonsTop = 96;
                                                        return layout;
                                                    },
                                                    {20, 20, 460, 20},
                                                    {20, 52, 460, 22},
                                                    {-1, 96, -1, -1},
                                                    {-1, 96, -1, -1}}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // Names each instance after its case, e.g.
                             // Layouts/SheetLayoutTest.RowsStandWhereTheMeasuresPutThem/Drawn.
                             return std::string(info.param.name);
                         });

// Checks that a widget added beside the message starts right after it and shares its top.
TEST(SheetMessageTest, WidgetsBesideTheMessageFollowItOnItsLine) {
    QMainWindow parent;
    parent.show();
    TestSheet sheet(&parent, SheetLayout::Drawn());
    // Parented to the sheet before AddBesideMessage, so the sheet owns and deletes it.
    auto* link = new QLabel(QStringLiteral(" example.org"), &sheet);
    sheet.AddBesideMessage(link);
    sheet.FixSize({500, 142});
    sheet.show();

    const QRect message = sheet.findChild<QLabel*>(QStringLiteral("MessageLabel"))->geometry();
    EXPECT_EQ(message.topLeft(), QPoint(20, 20));
    // right() + 1 is the first column past the message, so no gap is allowed between the two.
    EXPECT_EQ(link->x(), message.right() + 1);
    EXPECT_EQ(link->y(), message.y());
    // Both keep their own widths: the room left over stays free at the right.
    EXPECT_LT(link->geometry().right(), 480);
}

}  // namespace
