// Where the controls of the key and signing-request windows stand, and the
// order in which Tab walks them.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "controls/BaseListbox.h"
#include "document/Document.h"
#include "model/KeyPair.h"
#include "model/MutableSigningRequestTemplate.h"
#include "support/FakeServices.h"
#include "support/Placement.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"
#include "support/TestPki.h"
#include "windows/keys/PrivateKeyCreationWindow.h"
#include "windows/keys/SigningRequestInputWindow.h"
#include "windows/keys/SigningRequestListWindow.h"

namespace {

using testsupport::Place;

// One window's expected layout: `make` builds it over the shown parent and puts whatever it relies
// on into `keep`, `size` is the window's exact size, and `places` gives the rectangle of each
// named control.
struct LayoutCase {
    const char* name;
    // Makes the window over `parent`; what it needs is kept in `keep`.
    std::function<QWidget*(QWidget* parent, std::vector<std::shared_ptr<void>>& keep)> make;
    QSize size;
    std::vector<Place> places;
    // Tab from the first, round to the first again.
    QStringList tabOrder;
};

using testsupport::PrintTo;

// The rectangle of a field row on the signing-request sheet: rows start at y 20 and sit 34 apart,
// each 22 high. For example, row 7 gives y = 20 + 34 × 7 = 258.
QRect FieldRow(int row, int left, int width) {
    return {left, 20 + 34 * row, width, 22};
}

// One case per window. Each tab order repeats its first control at the end, so that Tab is checked
// to wrap round as well as to walk forward.
const LayoutCase kCases[] = {
    {"PrivateKeySheet",
     [](QWidget* parent, auto&) { return new PrivateKeyCreationWindow(nullptr, parent, nullptr); },
     {500, 288},
     {{"MessageLabel", {20, 20, 460, 20}},
      {"TypeLabel", {20, 60, 78, 20}},
      {"TypeMenu", {110, 60, 128, 20}},
      {"NameLabel", {20, 92, 78, 22}},
      {"NameField", {110, 92, 370, 22}},
      {"DescriptionLabel", {20, 126, 78, 22}},
      {"DescriptionArea", {110, 126, 370, 102}},
      {"CancelButton", {308, 248, 80, 20}},
      {"ActionButton", {400, 248, 80, 20}}},
     {"ActionButton", "CancelButton", "TypeMenu", "NameField", "DescriptionArea", "ActionButton"}},
    {"SigningRequestSheet",
     [](QWidget* parent, auto&) { return new SigningRequestInputWindow(parent); },
     {600, 344},
     {{"Fields", {0, 0, 600, 292}},
      {"CNLabel", FieldRow(0, 20, 157)},
      {"CNField", FieldRow(0, 189, 344)},
      {"CNHint", FieldRow(0, 545, 35)},
      {"LField", FieldRow(7, 189, 344)},
      {"LHint", FieldRow(7, 545, 35)},
      {"CancelButton", {408, 304, 80, 20}},
      {"ActionButton", {500, 304, 80, 20}}},
     {"CNField", "SANField", "EField", "OField", "OUField", "CField", "SField", "LField", "CancelButton",
      "ActionButton", "CNField"}},
    // With a request selected, so that Export takes part.
    {"SigningRequestList",
     [](QWidget* parent, std::vector<std::shared_ptr<void>>& keep) -> QWidget* {
         // The request list needs a document holding a generated request for a key; one request,
         // for the EC test key, is enough for row 0 to exist.
         auto doc = std::make_shared<Document>();
         auto key = KeyPair::FromPEM(testsupport::TestPki::Get().ecLeaf.keyPem, QString());
         auto subject = std::make_shared<MutableSigningRequestTemplate>();
         subject->CommonName(QStringLiteral("api.example"));
         EXPECT_NE(doc->GenerateSigningRequest(key, subject), nullptr);
         // The document and the key are handed out through `keep` so they outlive this lambda; the
         // test declares `keep` before the window's owner, so they also outlive the window.
         keep = {doc, key};
         auto* window = new SigningRequestListWindow(doc, key, QString(), parent);
         // Selected before the window is shown, so the layout and tab walk see Export in its
         // with-selection state.
         window->findChild<BaseListbox*>(QStringLiteral("RequestsList"))->SetSelectedRowIndex(0);
         return window;
     },
     {600, 400},
     {{"RequestsLabel", {20, 20, 225, 22}},
      {"FilterField", {257, 20, 323, 22}},
      {"RequestsList", {20, 62, 560, 278}},
      {"ExportButton", {20, 360, 80, 20}},
      {"NewCSRButton", {112, 360, 100, 20}},
      {"DoneButton", {500, 360, 80, 20}}},
     {"RequestsList", "DoneButton", "ExportButton", "FilterField", "NewCSRButton", "RequestsList"}},
};

// Each test gets a shown 874×640 main window as parent, and its own scoped menus and fake
// services.
class KeyWindowsLayout : public testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override {
        mParent.resize(874, 640);
        mParent.show();
    }

    testsupport::ScopedTestMenus mMenus;
    testsupport::ScopedFakeServices mServices;
    QMainWindow mParent;
};

TEST_P(KeyWindowsLayout, StandsAsDrawnAndTabWalksItsOrder) {
    const LayoutCase& c = GetParam();
    std::vector<std::shared_ptr<void>> keep;
    // The unique_ptr deletes the window when the test ends, before `keep` releases what the window
    // was made over.
    std::unique_ptr<QWidget> window(c.make(&mParent, keep));
    window->show();
    QApplication::setActiveWindow(window.get());
    // Size and places are only checked once the window is exposed, so they are not read before it
    // is laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    EXPECT_EQ(window->size(), c.size);
    // A fatal failure inside ExpectPlaces stops the test here, before the tab walk.
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlaces(window.get(), c.places));
    EXPECT_EQ(testsupport::WalkTabs(window.get(), c.tabOrder), c.tabOrder);
}

// Each test is named after its case, such as "SigningRequestList".
INSTANTIATE_TEST_SUITE_P(Windows, KeyWindowsLayout, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
