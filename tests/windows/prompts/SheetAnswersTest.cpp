// What every sheet shares, over each sheet built on the sheet base: its window,
// the default and cancel buttons, Return, Escape and closing, and that only OK
// gives an answer.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>

#include "model/KeyPair.h"
#include "support/Buttons.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"
#include "windows/certificates/CertificateCollectionWindow.h"
#include "windows/certificates/CertificateExportWindow.h"
#include "windows/keys/PrivateKeyCreationWindow.h"
#include "windows/keys/SigningRequestInputWindow.h"
#include "windows/prompts/FolderPathPrompt.h"
#include "windows/prompts/PasswordPrompt.h"

using testsupport::Button;
using testsupport::ModalAnswer;

namespace {

// Nonempty, so Entry() turns a sheet that answered into exactly this value.
const QString kEntry = QStringLiteral("Entry/1");

struct SheetKind {
    const char* name;
    // The control the user types the entry into.
    const char* fieldName;
    // Opens the sheet over `parent` through its entry point: the entry it
    // answered with, none when it gave no answer.
    std::function<std::optional<QString>(QWidget* parent)> present;
    // What the sheet needs before its field takes the entry.
    std::function<void(QWidget* sheet)> prepare = [](QWidget*) {};
};

// answered tells whether this ending must make the sheet return kEntry or no answer at all.
struct Ending {
    const char* name;
    // Ends the open sheet, whose field holds the entry.
    std::function<void(QWidget* sheet, QWidget* field)> end;
    bool answered;
};

using testsupport::PrintTo;

// For entry points that return a bare QString, an empty string counts as no answer: "" gives
// nullopt and "Entry/1" gives "Entry/1".
std::optional<QString> Entry(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// CreateRequiredPassword does not accept an empty entry, so an empty answer can only come from
// cancelling, and it must match the flag.
const SheetKind kPassword{"Password", "PasswordField", [](QWidget* parent) {
                              bool cancelled = false;
                              const QString answer =
                                  PasswordPrompt::CreateRequiredPassword(parent, cancelled);
                              // The flag and the text tell the same.
                              EXPECT_EQ(cancelled, answer.isEmpty());
                              return Entry(answer);
                          }};

const SheetKind kFolderPath{"FolderPath", "PathField", [](QWidget* parent) {
                                return Entry(FolderPathPrompt::Present(parent, QString()));
                            }};

const SheetKind kExport{
    "Export", "PasswordField",
    [](QWidget* parent) -> std::optional<QString> {
        // With PrivateKeyAvailable set, the checkbox clicked by prepare can include the key; the
        // answer's Password is what is compared with kEntry.
        auto options = std::make_shared<CertificateExportOptions>();
        options->PrivateKeyAvailable = true;
        const auto answer = CertificateExportWindow::Present(parent, options);
        return answer ? std::optional<QString>(answer->Password) : std::nullopt;
    },
    // The password row shows once the key goes with the certificate.
    [](QWidget* sheet) {
        sheet->findChild<QCheckBox*>(QStringLiteral("IncludePrivateKeyCheckbox"))->click();
    }};

// The name typed into NameField must come back as the new key's Label().
const SheetKind kPrivateKey{"PrivateKey", "NameField", [](QWidget* parent) -> std::optional<QString> {
                                const auto key =
                                    KeyPair::FromPEM(testsupport::TestPki::Get().ecLeaf.keyPem, QString());
                                const auto answer = PrivateKeyCreationWindow::Present(parent, key, nullptr);
                                return answer ? std::optional<QString>(answer->Label()) : std::nullopt;
                            }};

// The entry typed into CNField must come back as the request's CommonName().
const SheetKind kSigningRequest{"SigningRequest", "CNField", [](QWidget* parent) -> std::optional<QString> {
                                    const auto answer = SigningRequestInputWindow::Present(parent, nullptr);
                                    return answer ? std::optional<QString>(answer->CommonName())
                                                  : std::nullopt;
                                }};

// OK only sends the token; the service's reply answers the sheet, as its own
// tests show.
const SheetKind kCollection{"Collection", "TokenArea", [](QWidget* parent) -> std::optional<QString> {
                                // The result "certificates" never equals kEntry, so in the
                                // cancelling suite any answer from this sheet fails the
                                // expectation.
                                if (CertificateCollectionWindow::Present(parent).empty()) {
                                    return std::nullopt;
                                }
                                return QStringLiteral("certificates");
                            }};

// kCollection is left out here because its OK does not give the answer itself.
const SheetKind kAnsweringSheets[] = {kPassword, kFolderPath, kExport, kPrivateKey, kSigningRequest};
const SheetKind kEverySheet[] = {kPassword, kFolderPath, kExport, kPrivateKey, kSigningRequest, kCollection};

const Ending kAnsweringEndings[] = {
    {"OkButton", [](QWidget* sheet, QWidget*) { Button(sheet, "ActionButton")->click(); }, true},
    {"ReturnInTheField", [](QWidget*, QWidget* field) { QTest::keyClick(field, Qt::Key_Return); }, true},
    // Return means OK even while Cancel has the focus.
    {"ReturnOnCancel",
     [](QWidget* sheet, QWidget*) {
         QPushButton* cancel = Button(sheet, "CancelButton");
         cancel->setFocus();
         QTest::keyClick(cancel, Qt::Key_Return);
     },
     true},
};

const Ending kCancellingEndings[] = {
    {"CancelButton", [](QWidget* sheet, QWidget*) { Button(sheet, "CancelButton")->click(); }, false},
    {"Escape", [](QWidget*, QWidget* field) { QTest::keyClick(field, Qt::Key_Escape); }, false},
    // The sheets have no close box; the window manager's close is Cancel.
    {"WindowManagerClose", [](QWidget* sheet, QWidget*) { sheet->close(); }, false},
};

// Combine pairs every sheet with every ending: 5 sheets by 3 endings in the answering suite and 6
// by 3 in the cancelling suite, 33 cases in all.
class SheetAnswers : public testing::TestWithParam<std::tuple<SheetKind, Ending>> {
  protected:
    void SetUp() override { mParent.show(); }

    // Declared before mParent, so the fake services are built before the parent window and
    // destroyed after it.
    testsupport::ScopedFakeServices mServices;
    QMainWindow mParent;
};

TEST_P(SheetAnswers, OnlyOkGivesTheEntry) {
    const auto& [kind, ending] = GetParam();
    struct Seen {
        bool field = false;
        bool okIsDefault = false;
        // These start opposite to their expected values, so a callback that returns early cannot
        // pass by default.
        bool cancelIsAutoDefault = true;
        bool quitsOnClose = true;
        bool titleBarOnly = false;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
        bool closed = false;
    } seen;
    ModalAnswer answer([&](QWidget* sheet) {
        // prepare runs before the lookup, so a field that only appears after it, such as Export's
        // password row, counts as visible.
        kind.prepare(sheet);
        auto* field = sheet->findChild<QWidget*>(QLatin1String(kind.fieldName));
        seen.field = field != nullptr && field->isVisible();
        if (!seen.field) {
            // Closing ends the sheet without an answer so the entry point returns, and the
            // assertion on seen.field reports the failure.
            sheet->close();
            return;
        }
        seen.okIsDefault = Button(sheet, "ActionButton")->isDefault();
        seen.cancelIsAutoDefault = Button(sheet, "CancelButton")->autoDefault();
        seen.quitsOnClose = sheet->testAttribute(Qt::WA_QuitOnClose);
        const Qt::WindowFlags flags = sheet->windowFlags();
        // Only a title bar: CustomizeWindowHint is set and no minimise, maximise or close button
        // hint is.
        seen.titleBarOnly = flags.testFlag(Qt::CustomizeWindowHint) &&
                            !(flags & (Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
        seen.modality = sheet->windowModality();
        seen.parent = sheet->parentWidget();
        // Only a QLineEdit field is cleared before typing; a field of another type gets kEntry
        // typed without clearing.
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->clear();
        }
        field->setFocus();
        QTest::keyClicks(field, kEntry);
        ending.end(sheet, field);
        // Read straight after the ending, so the sheet must have closed in response to it.
        seen.closed = !sheet->isVisible();
    });
    const std::optional<QString> result = kind.present(&mParent);

    ASSERT_TRUE(answer.Answered());
    ASSERT_TRUE(seen.field);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_FALSE(seen.cancelIsAutoDefault);
    EXPECT_FALSE(seen.quitsOnClose);
    EXPECT_TRUE(seen.titleBarOnly);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
    EXPECT_EQ(seen.parent, &mParent);
    EXPECT_TRUE(seen.closed);
    EXPECT_EQ(result, ending.answered ? std::optional<QString>(kEntry) : std::nullopt);
    // No ending may leave anything in the fake services' messages.
    EXPECT_TRUE(mServices->messages.isEmpty());
}

std::string CaseName(const testing::TestParamInfo<std::tuple<SheetKind, Ending>>& info) {
    // For example "Password_OkButton" or "Collection_Escape".
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Answering, SheetAnswers,
                         testing::Combine(testing::ValuesIn(kAnsweringSheets),
                                          testing::ValuesIn(kAnsweringEndings)),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Cancelling, SheetAnswers,
                         testing::Combine(testing::ValuesIn(kEverySheet),
                                          testing::ValuesIn(kCancellingEndings)),
                         CaseName);

}  // namespace
