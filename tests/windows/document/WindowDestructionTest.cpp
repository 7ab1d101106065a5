// A document window whose destruction has begun is reached by nothing it
// registered: the menus' enablers, its lists' and keys pane's hooks, its
// controls' signals. QWidget's destructor still moves the focus, says
// `destroyed` and deletes the controls (whose selections then change) after
// the window's own destructor has run; the sanitizer build reports any call
// into the half-destroyed window.
#include <QPointer>

#include "windows/document/WindowFixture.h"

namespace {

struct DestructionCase {
    const char* name;
    const char* focused;  // the list with the keyboard focus
    bool closed;          // Close(false) first, else only hidden
};

using testsupport::PrintTo;

class WindowDestructionTest : public WindowFixture, public testing::WithParamInterface<DestructionCase> {};

TEST_P(WindowDestructionTest, NothingReachesTheWindowOnceItsDestructionBegan) {
    QPointer<DocumentWindow> window = Open(SampleKeystore());
    ASSERT_FALSE(window.isNull());
    // Something selected everywhere, so that every list has something to lose.
    SelectRows(CertificatesList(window), {0});
    SelectRows(KeysList(window), {0});
    BaseListbox* focused = Control<BaseListbox>(window, GetParam().focused);
    focused->setFocus();
    ASSERT_TRUE(focused->hasFocus());

    if (GetParam().closed) {
        // An untitled keystore with content: its question is answered Don't Save.
        mServices->questionAnswers = {MessageDialog::Button::Alternate};
        EXPECT_TRUE(window->Close(false));
        EXPECT_TRUE(window->IsClosed());
    } else {
        window->hide();
    }
    // A late activation from the window system: Qt gives the focus back to a
    // list of the window.
    QApplication::setActiveWindow(window);
    delete window.data();
    QCoreApplication::processEvents();

    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    // No Edit command is left bound to a list that is gone.
    for (const char* item : {"EditClear", "EditCopy", "EditCut", "EditPaste"}) {
        EXPECT_FALSE(mMenus->Dispatch(QLatin1String(item))) << item;
        EXPECT_FALSE(mMenus.Item(QLatin1String(item))->isEnabled()) << item;
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, WindowDestructionTest,
                         testing::Values(DestructionCase{"FolderListHidden", "FolderList", false},
                                         DestructionCase{"FolderListClosed", "FolderList", true},
                                         DestructionCase{"CertificatesListHidden", "CertificatesList", false},
                                         DestructionCase{"CertificatesListClosed", "CertificatesList", true},
                                         DestructionCase{"KeysListHidden", "KeysList", false},
                                         DestructionCase{"KeysListClosed", "KeysList", true}),
                         [](const testing::TestParamInfo<DestructionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
