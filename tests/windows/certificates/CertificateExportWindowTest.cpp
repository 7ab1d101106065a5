/*
 * Tests the certificate export sheet: which format rows and option rows it offers for a given set
 * of stored items, where each shown row sits, and which options it answers with. Available builds
 * the input, and the helpers find named children, choose a format row, click, and render the shown
 * rows as one text. Layout cases build the sheet directly and compare that text with a table.
 * Answer cases present the sheet modally, with a ModalAnswer performing the user's steps and then
 * ending with OK, Return, Cancel or Escape. Describe flattens the returned options into one
 * string.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/certificates/CertificateExportWindow.h"

using Formats = CertificateExportOptions::ExportFormats;

namespace {

// Only the three availability flags are set; every choice field keeps its default.
std::shared_ptr<const CertificateExportOptions> Available(bool key, bool intermediates, bool root) {
    auto options = std::make_shared<CertificateExportOptions>();
    options->PrivateKeyAvailable = key;
    options->IntermediatesAvailable = intermediates;
    options->RootAvailable = root;
    return options;
}

template <typename T>
T* Child(QWidget* sheet, const char* name) {
    // The expectation names the child when it is missing, so a failure shows which control was not
    // found.
    T* child = sheet->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QStringList MenuRows(QWidget* sheet) {
    auto* menu = Child<QComboBox>(sheet, "FormatMenu");
    QStringList rows;
    for (int row = 0; row < menu->count(); ++row) {
        rows.append(menu->itemText(row));
    }
    return rows;
}

void ChooseFormat(QWidget* sheet, const QString& row) {
    auto* menu = Child<QComboBox>(sheet, "FormatMenu");
    const int index = menu->findText(row);
    // A fatal assertion in a helper returns only from this helper, and the index is not used when
    // the row is missing.
    ASSERT_GE(index, 0) << row.toStdString();
    menu->setCurrentIndex(index);
}

void Click(QWidget* sheet, const char* name) {
    QTest::mouseClick(Child<QWidget>(sheet, name), Qt::LeftButton);
}

// What the sheet shows: each offered row by name with its top, then the
// buttons' top and the sheet's height.
QString Shown(QWidget* sheet) {
    // Each row must be visible exactly when it is enabled, so a hidden row cannot be ticked or
    // typed into.
    QStringList shown;
    for (const char* name : {"IncludePrivateKeyCheckbox", "PasswordField", "IncludeIntermediatesCheckbox",
                             "IncludeRootCheckbox"}) {
        auto* control = Child<QWidget>(sheet, name);
        EXPECT_EQ(control->isVisibleTo(sheet), control->isEnabled()) << name;
        if (control->isVisibleTo(sheet)) {
            shown.append(QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(control->y()));
        }
    }
    // The password row moves as one: label and hint beside the field.
    auto* field = Child<QWidget>(sheet, "PasswordField");
    // The password label and hint appear and move together with the field.
    for (const char* name : {"PasswordLabel", "PasswordHint"}) {
        auto* control = Child<QWidget>(sheet, name);
        EXPECT_EQ(control->isVisibleTo(sheet), field->isVisibleTo(sheet)) << name;
        EXPECT_EQ(control->y(), field->y()) << name;
    }
    EXPECT_EQ(Child<QWidget>(sheet, "CancelButton")->y(), Child<QWidget>(sheet, "ActionButton")->y());
    shown.append(QStringLiteral("buttons@%1").arg(Child<QWidget>(sheet, "ActionButton")->y()));
    // Example result: "IncludePrivateKeyCheckbox@84 buttons@116 height 156".
    shown.append(QStringLiteral("height %1").arg(sheet->height()));
    return shown.join(QLatin1Char(' '));
}

struct LayoutCase {
    const char* name;
    bool key, intermediates, root;
    // Null keeps the first row, which is PFX / P12 when a key is stored and PEM otherwise.
    const char* format;  // the row chosen after opening; null keeps the first
    // Ticks the private-key box after the format is chosen.
    bool tickKey;
    // The format rows the menu must offer, in order.
    QStringList menu;
    // The expected text from Shown.
    const char* shown;
};

using testsupport::PrintTo;

class CertificateExportLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The sheet is never shown; its layout is checked as built and updated by the choices.
TEST_P(CertificateExportLayoutTest, OffersTheRowsTheKeystoreAndFormatAllow) {
    const LayoutCase& c = GetParam();
    QWidget parent;
    CertificateExportWindow sheet(Available(c.key, c.intermediates, c.root), &parent);
    EXPECT_EQ(MenuRows(&sheet), c.menu);
    if (c.format != nullptr) {
        ChooseFormat(&sheet, QString::fromUtf8(c.format));
    }
    if (c.tickKey) {
        Child<QCheckBox>(&sheet, "IncludePrivateKeyCheckbox")->click();
    }
    EXPECT_EQ(Shown(&sheet), QString::fromUtf8(c.shown));
    // The width stays fixed whatever rows are shown.
    EXPECT_EQ(sheet.width(), 600);
}

const QStringList kAllRows{QStringLiteral("PFX / P12"), QStringLiteral("PEM / CRT / CER"),
                           QStringLiteral("DER")};
const QStringList kNoKeyRows{QStringLiteral("PEM / CRT / CER"), QStringLiteral("DER")};

// Rows start at y 84. A checkbox row takes 32 and the password row 34, the buttons follow the last
// row, and the height is the buttons' top plus 40. Everything gives 84, 116, 148, buttons 180,
// height 220. Ticking the key inserts the password at 116 and pushes the rest down by 34. DER
// shows no option rows, and without a key the PFX row is not offered.
INSTANTIATE_TEST_SUITE_P(
    Availability, CertificateExportLayoutTest,
    testing::Values(
        LayoutCase{"NothingStored", false, false, false, nullptr, false, kNoKeyRows, "buttons@84 height 124"},
        LayoutCase{"ChainNoKey", false, true, true, nullptr, false, kNoKeyRows,
                   "IncludeIntermediatesCheckbox@84 IncludeRootCheckbox@116 buttons@148 height 188"},
        LayoutCase{"RootOnly", false, false, true, nullptr, false, kNoKeyRows,
                   "IncludeRootCheckbox@84 buttons@116 height 156"},
        LayoutCase{"IntermediatesOnly", false, true, false, nullptr, false, kNoKeyRows,
                   "IncludeIntermediatesCheckbox@84 buttons@116 height 156"},
        LayoutCase{"KeyOnly", true, false, false, nullptr, false, kAllRows,
                   "IncludePrivateKeyCheckbox@84 buttons@116 height 156"},
        LayoutCase{"KeyOnlyTicked", true, false, false, nullptr, true, kAllRows,
                   "IncludePrivateKeyCheckbox@84 PasswordField@116 buttons@150 height 190"},
        LayoutCase{"Everything", true, true, true, nullptr, false, kAllRows,
                   "IncludePrivateKeyCheckbox@84 IncludeIntermediatesCheckbox@116 IncludeRootCheckbox@148 "
                   "buttons@180 height 220"},
        LayoutCase{"EverythingTicked", true, true, true, nullptr, true, kAllRows,
                   "IncludePrivateKeyCheckbox@84 PasswordField@116 IncludeIntermediatesCheckbox@150 "
                   "IncludeRootCheckbox@182 buttons@214 height 254"},
        LayoutCase{"EverythingAsPem", true, true, true, "PEM / CRT / CER", true, kAllRows,
                   "IncludePrivateKeyCheckbox@84 PasswordField@116 IncludeIntermediatesCheckbox@150 "
                   "IncludeRootCheckbox@182 buttons@214 height 254"},
        LayoutCase{"EverythingAsDer", true, true, true, "DER", false, kAllRows, "buttons@84 height 124"},
        LayoutCase{"ChainAsDer", false, true, true, "DER", false, kNoKeyRows, "buttons@84 height 124"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The answer as one text, so that a table can state it.
QString Describe(const std::shared_ptr<CertificateExportOptions>& answer) {
    // A null answer, from Cancel or Escape, is rendered as "none".
    if (!answer) {
        return QStringLiteral("none");
    }
    // The answer carries only choices; every availability flag comes back false.
    EXPECT_FALSE(answer->PrivateKeyAvailable || answer->IntermediatesAvailable || answer->RootAvailable);
    // The format is printed as its number: 0 for PFX / P12, 1 for PEM, 2 for DER in these cases.
    // The password is inserted unescaped between quotes.
    return QStringLiteral("format %1 key %2 password \"%3\" intermediates %4 root %5")
        .arg(static_cast<int>(answer->Format))
        .arg(answer->IncludePrivateKey)
        .arg(answer->Password)
        .arg(answer->IncludeIntermediates)
        .arg(answer->IncludeRoot);
}

struct AnswerCase {
    const char* name;
    bool keyAvailable;
    // Runs inside the modal sheet, before the ending key or click.
    std::function<void(QWidget* sheet)> steps;  // the user's choices, before the sheet is ended
    const char* end;                            // "ok", "return", "cancel" or "escape"
    // The expected text from Describe.
    const char* answer;
};

class CertificateExportAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(CertificateExportAnswerTest, AnswersWhatTheShownRowsSay) {
    const AnswerCase& c = GetParam();
    // Intermediates and root are always offered; only the key varies between cases.
    const auto given = Available(c.keyAvailable, true, true);
    QWidget parent;
    // The parent is shown because the sheet is presented modally over it.
    parent.show();
    testsupport::ModalAnswer answer([&c](QWidget* sheet) {
        c.steps(sheet);
        const QString end = QString::fromUtf8(c.end);
        if (end == QLatin1String("ok")) {
            Click(sheet, "ActionButton");
        } else if (end == QLatin1String("cancel")) {
            Click(sheet, "CancelButton");
        } else {
            QTest::keyClick(sheet, end == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Escape);
        }
    });
    const auto result = CertificateExportWindow::Present(&parent, given);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(Describe(result), QString::fromUtf8(c.answer));
}

void TickKey(QWidget* sheet) {
    Child<QCheckBox>(sheet, "IncludePrivateKeyCheckbox")->click();
}
void TypePassword(QWidget* sheet, const QString& password) {
    QTest::keyClicks(Child<QLineEdit>(sheet, "PasswordField"), password);
}

// A password typed and then unticked is dropped. Choosing DER discards every tick, yet ticks made
// under PEM return when PEM is chosen again. Without a stored key the sheet starts at PEM.
INSTANTIATE_TEST_SUITE_P(
    Choices, CertificateExportAnswerTest,
    testing::Values(AnswerCase{"StartsAtPkcs12WithNothingTicked", true, [](QWidget*) {}, "ok",
                               "format 0 key 0 password \"\" intermediates 0 root 0"},
                    AnswerCase{"KeyWithPassword", true,
                               [](QWidget* s) {
                                   TickKey(s);
                                   TypePassword(s, QStringLiteral("s3cret \"pw\""));
                                   Child<QCheckBox>(s, "IncludeIntermediatesCheckbox")->click();
                               },
                               "ok", "format 0 key 1 password \"s3cret \"pw\"\" intermediates 1 root 0"},
                    AnswerCase{"KeyWithoutPassword", true, [](QWidget* s) { TickKey(s); }, "return",
                               "format 0 key 1 password \"\" intermediates 0 root 0"},
                    AnswerCase{"PasswordTypedThenKeyUnticked", true,
                               [](QWidget* s) {
                                   TickKey(s);
                                   TypePassword(s, QStringLiteral("pw"));
                                   TickKey(s);
                               },
                               "ok", "format 0 key 0 password \"\" intermediates 0 root 0"},
                    AnswerCase{"DerCarriesNothingTicked", true,
                               [](QWidget* s) {
                                   ChooseFormat(s, QStringLiteral("PEM / CRT / CER"));
                                   TickKey(s);
                                   TypePassword(s, QStringLiteral("pw"));
                                   Child<QCheckBox>(s, "IncludeRootCheckbox")->click();
                                   ChooseFormat(s, QStringLiteral("DER"));
                               },
                               "ok", "format 2 key 0 password \"\" intermediates 0 root 0"},
                    AnswerCase{"TicksComeBackWithTheirRow", true,
                               [](QWidget* s) {
                                   ChooseFormat(s, QStringLiteral("PEM / CRT / CER"));
                                   Child<QCheckBox>(s, "IncludeRootCheckbox")->click();
                                   ChooseFormat(s, QStringLiteral("DER"));
                                   ChooseFormat(s, QStringLiteral("PEM / CRT / CER"));
                               },
                               "ok", "format 1 key 0 password \"\" intermediates 0 root 1"},
                    AnswerCase{"WithoutKeyStartsAtPem", false,
                               [](QWidget* s) { Child<QCheckBox>(s, "IncludeRootCheckbox")->click(); }, "ok",
                               "format 1 key 0 password \"\" intermediates 0 root 1"},
                    AnswerCase{"Cancel", true, [](QWidget* s) { TickKey(s); }, "cancel", "none"},
                    AnswerCase{"Escape", true, [](QWidget* s) { TickKey(s); }, "escape", "none"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A null parent or null options returns nullptr without opening any new top-level window.
TEST(CertificateExportWindowTest, NeedsAParentAndOptions) {
    QWidget parent;
    const int windows = QApplication::topLevelWidgets().size();
    EXPECT_EQ(CertificateExportWindow::Present(nullptr, Available(true, true, true)), nullptr);
    EXPECT_EQ(CertificateExportWindow::Present(&parent, nullptr), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

// Ticking the key adds the password row, and unticking it brings every row back to its first
// position.
TEST(CertificateExportWindowTest, UntickingTheKeyRestoresTheLayout) {
    QWidget parent;
    CertificateExportWindow sheet(Available(true, true, true), &parent);
    const QString unticked = Shown(&sheet);
    TickKey(&sheet);
    EXPECT_NE(Shown(&sheet), unticked);
    TickKey(&sheet);
    EXPECT_EQ(Shown(&sheet), unticked);
}

}  // namespace
