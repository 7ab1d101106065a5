// Whatever calls back into a window or pane goes through its Registrations,
// which cut it all as the owner's destruction begins: from then on nothing it
// registered (its controls' signals, the hooks it handed its lists, its Edit
// menu bindings) reaches it.
//
// QWidget's destructor says `destroyed` after the owner's own destructor has
// run and before it deletes the owner's controls, which are still whole then.
// Other objects and the desktop may act on them at that point; the test does
// it there: each list takes the focus and the Edit menu asks it what it
// offers, its selection changes (where that shows without a crash), and
// Delete is pressed in it. An owner that still answered would show it: its
// Edit items come on, it asks whether to delete (the fake services record the
// question), or its host hears of it.
#include <QMainWindow>
#include <QPointer>

#include "model/MutableSigningRequestTemplate.h"
#include "windows/document/WindowFixture.h"
#include "windows/keys/SigningRequestListWindow.h"

namespace {

using testsupport::PrintTo;

// The owner of registrations that goes.
enum class Owner { DocumentWindow, KeysPane, SigningRequests };
// How its window was left before the owner was deleted.
enum class Ending { Shown, Hidden, Closed };

struct OwnerCase {
    const char* name;
    Owner owner;
};
struct EndingCase {
    const char* name;
    Ending ending;
};

const OwnerCase kOwners[] = {
    {"DocumentWindow", Owner::DocumentWindow},
    {"KeysPane", Owner::KeysPane},
    {"SigningRequestsWindow", Owner::SigningRequests},
};
const EndingCase kEndings[] = {
    {"WhileShown", Ending::Shown},
    {"OnceHidden", Ending::Hidden},
    {"OnceClosed", Ending::Closed},
};

// A list of the owner's and the rows selected in it.
struct OwnedList {
    BaseListbox* list;
    QList<int> rows;
    // Selected anew while the owner goes. Not in a document window, whose
    // handlers of the selection read its keystore, gone by then: with the cut
    // missing they would crash rather than show.
    bool selectAgain;
};

struct Subject {
    QPointer<QWidget> owner;
    QWidget* window;  // the window it is in
    QList<OwnedList> lists;
};

class OwnerDestructionTest : public WindowFixture,
                             public testing::WithParamInterface<std::tuple<OwnerCase, EndingCase>> {
  protected:
    void TearDown() override {
        delete mRequestsParent;
        WindowFixture::TearDown();
    }

    Subject Make(Owner owner) {
        switch (owner) {
            case Owner::DocumentWindow: {
                DocumentWindow* window = Open(SampleKeystore());
                SelectFolder(window, QStringLiteral("Work"));
                return {window,
                        window,
                        {{FolderList(window), {FolderList(window)->SelectedRowIndex()}, false},
                         {CertificatesList(window), {0}, false},
                         {KeysList(window), {0}, false}}};
            }
            case Owner::KeysPane: {
                // Shown on its own, its host recording what reaches it.
                auto* pane = new KeyControls(&mPaneWindow);
                for (const char* name : {"first", "second", "third"}) {
                    pane->KeysList()->AddRow({QLatin1String(name), QString(), QStringLiteral("0"),
                                              QStringLiteral("RSA"), QStringLiteral("2048")});
                }
                KeyControls::HostEvents& host = pane->Host();
                host.KeysListChange = [this] { mHostHeard.append(QStringLiteral("KeysListChange")); };
                host.KeysListPerformClear = [this](bool, const QVariant&) {
                    mHostHeard.append(QStringLiteral("KeysListPerformClear"));
                };
                host.KeysListPerformEdit = [this](const QVariant&) {
                    mHostHeard.append(QStringLiteral("KeysListPerformEdit"));
                };
                mPaneWindow.resize(KeyControls::kDesignSize);
                mPaneWindow.show();
                QApplication::setActiveWindow(&mPaneWindow);
                return {pane, &mPaneWindow, {{pane->KeysList(), {0, 2}, true}}};
            }
            case Owner::SigningRequests: {
                auto doc = std::make_shared<Document>();
                const KeyPairPtr key = KeyOf(Pki().ecLeaf, QStringLiteral("API key"));
                doc->SaveKey(key);
                for (const char* name : {"alpha.example", "beta.example"}) {
                    auto subject = std::make_shared<MutableSigningRequestTemplate>();
                    subject->CommonName(QLatin1String(name));
                    EXPECT_NE(doc->GenerateSigningRequest(key, subject), nullptr);
                }
                mRequestsParent = new QMainWindow;
                mRequestsParent->resize(874, 640);
                mRequestsParent->show();
                SigningRequestListWindow::Present(mRequestsParent, doc, key, QString());
                auto* window = mRequestsParent->findChild<SigningRequestListWindow*>();
                EXPECT_NE(window, nullptr);
                if (window == nullptr) {
                    return {};
                }
                QApplication::setActiveWindow(window);
                return {window, window, {{Control<BaseListbox>(window, "RequestsList"), {0, 1}, true}}};
            }
        }
        return {};
    }

    void End(const Subject& subject, Ending ending) {
        switch (ending) {
            case Ending::Shown:
                break;
            case Ending::Hidden:
                subject.window->hide();
                break;
            case Ending::Closed:
                if (auto* window = qobject_cast<DocumentWindow*>(subject.window)) {
                    // An untitled keystore with content: its question is
                    // answered Don't Save.
                    mServices->questionAnswers = {MessageDialog::Button::Alternate};
                    EXPECT_TRUE(window->Close(false));
                    EXPECT_TRUE(window->IsClosed());
                } else {
                    EXPECT_TRUE(subject.window->close());
                }
                break;
        }
    }

    // What the lists' owner answers once its destruction has begun, done to
    // each of its lists in turn.
    QStringList ActOnTheLists(const Subject& subject) {
        QStringList answered;
        for (const OwnedList& owned : subject.lists) {
            const QString list = owned.list->objectName();
            owned.list->setFocus();
            mMenus->UpdateEnabled();
            for (const char* item : {"EditClear", "EditCopy", "EditCut"}) {
                if (mMenus.Item(QLatin1String(item))->isEnabled()) {
                    answered.append(list + QStringLiteral(": the Edit menu offers ") + QLatin1String(item));
                }
            }
            if (owned.selectAgain) {
                SelectRows(owned.list, owned.rows);
            }
            QTest::keyClick(owned.list, Qt::Key_Delete);
        }
        return answered;
    }

    QWidget mPaneWindow;
    QMainWindow* mRequestsParent = nullptr;
    QStringList mHostHeard;
};

TEST_P(OwnerDestructionTest, NothingItRegisteredReachesItOnceItsDestructionBegan) {
    const auto& [owner, ending] = GetParam();
    const Subject subject = Make(owner.owner);
    ASSERT_FALSE(subject.owner.isNull());
    // Something selected in every list, so that each has something to offer.
    for (const OwnedList& owned : subject.lists) {
        SelectRows(owned.list, owned.rows);
        ASSERT_EQ(owned.list->SelectedRowCount(), owned.rows.size())
            << owned.list->objectName().toStdString();
    }
    subject.lists.constFirst().list->setFocus();
    End(subject, ending.ending);
    // A late activation from the window system: Qt gives the focus back to a
    // list of the window where it can.
    QApplication::setActiveWindow(subject.window);
    const qsizetype asked = mServices->questions.size();
    mHostHeard.clear();

    QStringList answered;
    QObject::connect(subject.owner.data(), &QObject::destroyed, [&] { answered = ActOnTheLists(subject); });
    delete subject.owner.data();
    QCoreApplication::processEvents();

    EXPECT_TRUE(subject.owner.isNull());
    EXPECT_EQ(answered, QStringList());
    EXPECT_EQ(mHostHeard, QStringList());
    QStringList questions;
    for (qsizetype i = asked; i < mServices->questions.size(); ++i) {
        questions.append(mServices->questions.at(i).Message);
    }
    EXPECT_EQ(questions, QStringList());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    // No Edit command is left bound to a list that is gone.
    for (const char* item : {"EditClear", "EditCopy", "EditCut", "EditPaste"}) {
        EXPECT_FALSE(mMenus->Dispatch(QLatin1String(item))) << item;
        EXPECT_FALSE(mMenus.Item(QLatin1String(item))->isEnabled()) << item;
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerDestructionTest,
                         testing::Combine(testing::ValuesIn(kOwners), testing::ValuesIn(kEndings)),
                         [](const testing::TestParamInfo<std::tuple<OwnerCase, EndingCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
