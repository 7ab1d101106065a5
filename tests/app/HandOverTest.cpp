// Keystores handed to the running window by later launches: opened once the
// socket's handler has returned (the launch may be gone before a prompt is
// answered), one launch at a time, one window per keystore, and never in the
// middle of work that holds a window.
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QUuid>

#include "AppTestFixture.h"
#include "app/SingleInstance.h"
#include "document/Document.h"
#include "support/Keystores.h"
#include "ui/BusyCursor.h"

using testsupport::AnswerPassword;
using testsupport::ModalAnswer;

namespace {

// Runs the event loop until `done` holds; false when it did not within the
// test's patience (no timing is measured).
template <typename Condition>
bool ProcessUntil(Condition done) {
    for (QDeadlineTimer deadline(30000); !done();
         QCoreApplication::processEvents(QEventLoop::AllEvents, 20)) {
        if (deadline.hasExpired()) {
            return false;
        }
    }
    return true;
}

// A few passes of the event loop, for what has arrived to be handled.
void ProcessAWhile() {
    for (int pass = 0; pass < 10; ++pass) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class HandOverTest : public AppTest {
  protected:
    void SetUp() override {
        qputenv("DRAVON_INSTANCE_NAME", QUuid::createUuid().toString().toUtf8());
        mInstance = std::make_unique<SingleInstance>();
        ASSERT_FALSE(mInstance->HandOverOrListen({}, [](const QStringList& files) { App::Receive(files); }));
    }

    void TearDown() override {
        mInstance.reset();
        qunsetenv("DRAVON_INSTANCE_NAME");
        AppTest::TearDown();
    }

    // What a later launch sends; returns its connection, not waiting for the
    // answer.
    static std::unique_ptr<QLocalSocket> HandOver(const QStringList& files) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(SingleInstance::ServerName());
        EXPECT_TRUE(socket->waitForConnected(5000));
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            out << files;
        }
        QDataStream header(socket.get());
        header << static_cast<qint64>(message.size());
        socket->write(message);
        socket->flush();
        return socket;
    }

    // The running instance's answer, which says the files arrived.
    static void ExpectAnswered(QLocalSocket& socket) {
        EXPECT_TRUE(ProcessUntil([&] { return socket.bytesAvailable() >= 2; }));
        EXPECT_EQ(socket.readAll(), QByteArray("ok"));
    }

    QString EncryptedKeystore() {
        return testsupport::MakeKeystore(PathOf(QStringLiteral("enc.drvn")), kPassword);
    }

    static inline const QString kPassword = QStringLiteral("handed over");
    std::unique_ptr<SingleInstance> mInstance;
};

// The launch ends while the password prompt is up; the prompt is answered
// after its connection is gone.
TEST_F(HandOverTest, TheLaunchMayEndWhileThePasswordPromptIsUp) {
    const QString file = EncryptedKeystore();
    std::unique_ptr<QLocalSocket> launch;
    ModalAnswer prompt([&](QWidget* window) {
        ExpectAnswered(*launch);
        launch->disconnectFromServer();
        launch.reset();
        ProcessAWhile();
        AnswerPassword(kPassword)(window);
    });

    launch = HandOver({file});

    ASSERT_TRUE(ProcessUntil([] { return DocumentWindow::Windows().size() == 1; }));
    EXPECT_TRUE(prompt.Answered());
    EXPECT_EQ(DocumentWindow::Windows().constFirst()->Doc()->File(), file);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// A launch that is gone before the answer: its files are opened all the
// same, and the prompt is answered after the connection failed to take the
// answer.
TEST_F(HandOverTest, ALaunchGoneBeforeTheAnswerStillHasItsFileOpened) {
    const QString file = EncryptedKeystore();
    ModalAnswer prompt([](QWidget* window) {
        ProcessAWhile();
        AnswerPassword(kPassword)(window);
    });

    HandOver({file})->abort();

    ASSERT_TRUE(ProcessUntil([] { return DocumentWindow::Windows().size() == 1; }));
    EXPECT_TRUE(prompt.Answered());
    EXPECT_EQ(DocumentWindow::Windows().constFirst()->Doc()->File(), file);
}

// One launch's files, several of them, each with its own outcome; then a
// launch without files brings a window forward.
TEST_F(HandOverTest, SeveralFilesOfOneLaunchEachOpenOrSayWhy) {
    const QString encrypted = EncryptedKeystore();
    const QString plain = testsupport::MakeKeystore(PathOf(QStringLiteral("plain.drvn")));
    const QString missing = PathOf(QStringLiteral("missing.drvn"));
    const QString wrong = testsupport::MakeKeystore(PathOf(QStringLiteral("wrong.drvn")), kPassword);
    int prompts = 0;
    ModalAnswer answers(
        [&](QWidget* window) { AnswerPassword(++prompts == 1 ? kPassword : QStringLiteral("nope"))(window); },
        true);

    const auto launch = HandOver({encrypted, plain, missing, wrong});

    ASSERT_TRUE(ProcessUntil([&] { return mServices->messages.size() == 2; }));
    ProcessAWhile();
    EXPECT_EQ(prompts, 2);
    ASSERT_EQ(DocumentWindow::Windows().size(), 2);
    EXPECT_EQ(DocumentWindow::Windows()[0]->Doc()->File(), encrypted);
    EXPECT_EQ(DocumentWindow::Windows()[1]->Doc()->File(), plain);
    EXPECT_TRUE(mServices->messages[0].contains(QStringLiteral("missing.drvn")))
        << mServices->messages[0].toStdString();
    EXPECT_EQ(
        mServices->messages[1],
        QStringLiteral("Unable to open keystore. It may not be a keystore or the password is incorrect."));
}

// Two launches hand over one keystore while the first one's prompt is up,
// both staying connected: one prompt, one window, brought forward again.
TEST_F(HandOverTest, OneKeystoreHandedOverTwiceOpensOnce) {
    const QString file = EncryptedKeystore();
    std::unique_ptr<QLocalSocket> second;
    ModalAnswer prompts(
        [&](QWidget* window) {
            if (!second) {
                second = HandOver({file});
                ExpectAnswered(*second);
                ProcessAWhile();
            }
            AnswerPassword(kPassword)(window);
        },
        true);

    const auto first = HandOver({file});

    ASSERT_TRUE(
        ProcessUntil([] { return DocumentWindow::Windows().size() == 1 && !App::HandOversWaiting(); }));
    ProcessAWhile();
    EXPECT_EQ(prompts.Count(), 1);
    EXPECT_EQ(DocumentWindow::Windows().size(), 1);
}

// Work that holds a window lets the socket's events in; what a launch hands
// over meanwhile waits for the work to end.
TEST_F(HandOverTest, AHandOverDuringLongWorkWaitsForIt) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("plain.drvn")));
    std::unique_ptr<QLocalSocket> launch;
    {
        BusyCursor work;
        launch = HandOver({file});
        ExpectAnswered(*launch);
        ProcessAWhile();
        EXPECT_TRUE(DocumentWindow::Windows().isEmpty());
    }
    ASSERT_TRUE(ProcessUntil([] { return DocumentWindow::Windows().size() == 1; }));
    EXPECT_EQ(DocumentWindow::Windows().constFirst()->Doc()->File(), file);
}

// The same keystore asked for by another way (File > Open, the system's
// open-file event) while its prompt is up waits for that prompt; when the
// prompt was cancelled, the waiting request asks for itself.
struct TwiceCase {
    const char* name;
    QStringList answers;  // per prompt: the password typed, "" cancels
};

using testsupport::PrintTo;

class OpenedTwiceTest : public AppTest, public testing::WithParamInterface<TwiceCase> {};

TEST_P(OpenedTwiceTest, WaitsForTheOpeningUnderWay) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("enc.drvn")), QStringLiteral("pw"));
    int prompts = 0;
    ModalAnswer answers(
        [&](QWidget* window) {
            if (prompts == 0) {
                DocumentWindow::OpenDocument(file);  // returns at once
            }
            AnswerPassword(GetParam().answers.value(prompts++))(window);
        },
        true);

    DocumentWindow::OpenDocument(file);

    EXPECT_EQ(prompts, GetParam().answers.size());
    ASSERT_EQ(DocumentWindow::Windows().size(), 1);
    EXPECT_EQ(DocumentWindow::Windows().constFirst()->Doc()->File(), file);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OpenedTwiceTest,
    testing::Values(TwiceCase{"Answered", {QStringLiteral("pw")}},
                    TwiceCase{"CancelledThenAnswered", {QString(), QStringLiteral("pw")}}),
    [](const testing::TestParamInfo<TwiceCase>& info) { return std::string(info.param.name); });

}  // namespace
