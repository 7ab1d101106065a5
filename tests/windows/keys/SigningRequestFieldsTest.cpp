// The subject fields and the sheet that embeds them.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "model/MutableSigningRequestTemplate.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/keys/SigningRequestFields.h"
#include "windows/keys/SigningRequestInputWindow.h"

using testsupport::ModalAnswer;

namespace {

// Object-name prefixes of the eight rows, in the same order as Texts and as the Tab order; a row's
// widgets are found by appending "Label", "Field" or "Hint", so CN gives CNField.
const char* const kRowNames[] = {"CN", "SAN", "E", "O", "OU", "C", "S", "L"};

// The eight texts of a template, in the order of the fields.
QStringList Texts(const SigningRequestTemplate& t) {
    // Building one list lets a whole template be compared in a single expectation.
    return {t.CommonName(),         t.AlternateNames(), t.EmailAddress(), t.Organization(),
            t.OrganizationalUnit(), t.Country(),        t.State(),        t.Locality()};
}

// Builds a mutable template from up to eight texts in field order; QStringList::value gives an
// empty string past the end, so Subject({"Web server key"}) sets only the common name and leaves
// the other seven empty.
std::shared_ptr<MutableSigningRequestTemplate> Subject(const QStringList& texts) {
    auto t = std::make_shared<MutableSigningRequestTemplate>();
    t->CommonName(texts.value(0));
    t->AlternateNames(texts.value(1));
    t->EmailAddress(texts.value(2));
    t->Organization(texts.value(3));
    t->OrganizationalUnit(texts.value(4));
    t->Country(texts.value(5));
    t->State(texts.value(6));
    t->Locality(texts.value(7));
    return t;
}

// Texts with leading and trailing blanks and a comma-separated list, so any trimming or splitting
// on the way through the fields would show as a mismatch.
const QStringList kTyped{" www.dravon.example ",
                         "a.example , b.example",
                         "ops@dravon.example",
                         "Dravon Ltd",
                         "Ops",
                         "DE",
                         "Berlin",
                         "Berlin-Mitte"};

// True only when the dynamic type is MutableSigningRequestTemplate or derived from it; used to
// check that handed-back templates are not the mutable kind.
bool IsMutable(const std::shared_ptr<SigningRequestTemplate>& t) {
    return std::dynamic_pointer_cast<MutableSigningRequestTemplate>(t) != nullptr;
}

TEST(SigningRequestFieldsTest, TemplatesGoInAndComeOutUnchangedAsNewImmutableObjects) {
    SigningRequestFields fields;
    // A fresh widget already yields a non-null template whose eight texts are all empty.
    const auto empty = fields.Template();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Texts(*empty), QStringList(8, QString()));

    const auto given = Subject(kTyped);
    fields.SetTemplate(given);
    // Each row's field must show the matching text of kTyped, blanks included; the row name is
    // streamed into any failure message.
    for (int row = 0; row < SigningRequestFields::kRowCount; ++row) {
        EXPECT_EQ(
            fields.findChild<QLineEdit*>(QLatin1String(kRowNames[row]) + QStringLiteral("Field"))->text(),
            kTyped[row])
            << kRowNames[row];
    }
    // Two reads in a row give equal texts but different objects, and neither is the template
    // passed in nor mutable, so a holder of one cannot change the widget or another caller's copy.
    const auto first = fields.Template();
    const auto second = fields.Template();
    EXPECT_EQ(Texts(*first), kTyped);
    EXPECT_EQ(Texts(*second), kTyped);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::static_pointer_cast<SigningRequestTemplate>(given));
    EXPECT_FALSE(IsMutable(first));

    // One property changes one field.
    fields.SetCommonName(QStringLiteral("api.dravon.example"));
    // Only index 0, the common name, is expected to differ from kTyped.
    QStringList expected = kTyped;
    expected[0] = QStringLiteral("api.dravon.example");
    EXPECT_EQ(Texts(*fields.Template()), expected);

    // Null changes nothing; an empty template clears every field.
    fields.SetTemplate(nullptr);
    EXPECT_EQ(Texts(*fields.Template()), expected);
    fields.SetTemplate(std::make_shared<SigningRequestTemplate>());
    EXPECT_EQ(Texts(*fields.Template()), QStringList(8, QString()));
}

// Fields follow the container's right edge, hints move with it, labels stay;
// Tab walks the fields top to bottom.
TEST(SigningRequestFieldsTest, FieldsWidenWithTheContainerAndTabWalksThemInOrder) {
    // A plain parent of the same size as the fields, so the geometry below is measured inside a
    // 600 by 292 area.
    QWidget window;
    auto* fields = new SigningRequestFields(&window);
    fields->setGeometry(0, 0, 600, 292);
    window.resize(600, 292);
    window.show();
    // The window is made active and waited on until exposed, so setFocus and the Tab key presses
    // below act on a shown, active window.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (int row = 0; row < SigningRequestFields::kRowCount; ++row) {
        const QString name = QLatin1String(kRowNames[row]);
        // Rows are 22 high on a 34 pitch starting at 20: row 7 spans 258 to 280, leaving 12 below
        // within the 292 height.
        const int top = 20 + 34 * row;
        // The label at x 20, 157 wide, ends at 177; the field starts 12 later at 189 and, 344
        // wide, ends at 533; the hint starts 12 later at 545 and, 35 wide, ends at 580, 20 short
        // of the 600 width.
        EXPECT_EQ(fields->findChild<QLabel*>(name + QStringLiteral("Label"))->geometry(),
                  QRect(20, top, 157, 22))
            << kRowNames[row];
        EXPECT_EQ(fields->findChild<QLineEdit*>(name + QStringLiteral("Field"))->geometry(),
                  QRect(189, top, 344, 22))
            << kRowNames[row];
        EXPECT_EQ(fields->findChild<QLabel*>(name + QStringLiteral("Hint"))->geometry(),
                  QRect(545, top, 35, 22))
            << kRowNames[row];
    }

    // Field(CN) hands back the line edit named CNField, so the walk starts from the first row.
    QLineEdit* first = fields->Field(SigningRequestFields::CN);
    first->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    // Seven Tab presses visit the other seven fields; the name of each focused widget is recorded,
    // so a stop on a label or hint would show in the list.
    for (int step = 1; step < SigningRequestFields::kRowCount; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(walked, QStringList({"CNField", "SANField", "EField", "OField", "OUField", "CField", "SField",
                                   "LField"}));
}

// Fixture for SigningRequestInputWindow; a shown main window serves as the sheet's parent.
class SigningRequestInputWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        mParent.resize(874, 640);
        mParent.show();
    }

    // Present is modal, so answer runs through ModalAnswer while the sheet is up; the expectation
    // fails the test if no sheet ever appeared.
    std::shared_ptr<SigningRequestTemplate> Present(const std::shared_ptr<SigningRequestTemplate>& given,
                                                    const std::function<void(QWidget*)>& answer) {
        ModalAnswer handler(answer);
        auto result = SigningRequestInputWindow::Present(&mParent, given);
        EXPECT_TRUE(handler.Answered());
        return result;
    }

    QMainWindow mParent;
};

// Looks up a line edit by its full object name, such as "SANField".
QLineEdit* Field(QWidget* sheet, const char* name) {
    return sheet->findChild<QLineEdit*>(QLatin1String(name));
}

TEST_F(SigningRequestInputWindowTest, WithoutAParentNothingIsShown) {
    // The handler would close any window that appears; processEvents gives a pending show the
    // chance to happen before Answered is checked.
    ModalAnswer unexpected([](QWidget* window) { window->close(); });
    EXPECT_EQ(SigningRequestInputWindow::Present(nullptr, Subject(kTyped)), nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(unexpected.Answered());
}

// One way of ending the sheet: name becomes the test's suffix, answer dismisses the sheet and
// answered says whether Present should hand back a template.
struct InputAnswer {
    const char* name;
    std::function<void(QWidget* sheet)> answer;
    bool answered;
};

using testsupport::PrintTo;

class InputAnswerTest : public SigningRequestInputWindowTest,
                        public testing::WithParamInterface<InputAnswer> {};

// The sheet starts from the template, hands back what was typed as a new
// immutable template and never changes the one it was given.
TEST_P(InputAnswerTest, ReturnsTheTypedSubjectOnlyWhenAnswered) {
    // Only the common name is set; the other seven texts are empty.
    const auto given = Subject({QStringLiteral("Web server key")});
    QString title;
    QStringList shown;
    QString focus;
    const auto result = Present(given, [&](QWidget* sheet) {
        title = sheet->windowTitle();
        // Reads every field as first shown, in kRowNames order, before anything is typed.
        for (const char* name : kRowNames) {
            shown.append(Field(sheet, (std::string(name) + "Field").c_str())->text());
        }
        // Read while the sheet is open: Present deletes it before it returns.
        focus = sheet->focusWidget() != nullptr ? sheet->focusWidget()->objectName() : QString();
        QLineEdit* alternate = Field(sheet, "SANField");
        // The alternate-name field starts empty, so after typing it holds exactly these
        // characters, blanks and comma included, which an accepted result must keep.
        QTest::keyClicks(alternate, QStringLiteral(" a.example, b.example "));
        GetParam().answer(sheet);
    });
    EXPECT_EQ(title, QStringLiteral("New Signing Request"));
    EXPECT_EQ(shown, QStringList({"Web server key", "", "", "", "", "", "", ""}));
    EXPECT_EQ(focus, QStringLiteral("CNField"));
    // The given template still reads as before, though text was typed into the sheet opened from
    // it.
    EXPECT_EQ(Texts(*given), QStringList({"Web server key", "", "", "", "", "", "", ""}));
    // Dismissed answers yield null; only accepting answers go on to check the result.
    if (!GetParam().answered) {
        EXPECT_EQ(result, nullptr);
        return;
    }
    ASSERT_NE(result, nullptr);
    // The result is a new immutable object, not the given one.
    EXPECT_NE(result, std::static_pointer_cast<SigningRequestTemplate>(given));
    EXPECT_FALSE(IsMutable(result));
    EXPECT_EQ(Texts(*result),
              QStringList({"Web server key", " a.example, b.example ", "", "", "", "", "", ""}));
}

// Return pressed in the last field accepts like the OK button, and Escape in the first field
// dismisses like Cancel.
INSTANTIATE_TEST_SUITE_P(
    Answers, InputAnswerTest,
    testing::Values(
        InputAnswer{
            "OkButton",
            [](QWidget* sheet) { sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click(); },
            true},
        InputAnswer{"ReturnInAField",
                    [](QWidget* sheet) { QTest::keyClick(Field(sheet, "LField"), Qt::Key_Return); }, true},
        InputAnswer{
            "CancelButton",
            [](QWidget* sheet) { sheet->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click(); },
            false},
        InputAnswer{"Escape",
                    [](QWidget* sheet) { QTest::keyClick(Field(sheet, "CNField"), Qt::Key_Escape); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningRequestInputWindowTest, ANullTemplateOpensEmptyAndOkGivesEightEmptyTexts) {
    // With no template given, the sheet opens with every field empty and OK still returns a
    // non-null template.
    const auto result = Present(nullptr, [](QWidget* sheet) {
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Texts(*result), QStringList(8, QString()));
}

}  // namespace
