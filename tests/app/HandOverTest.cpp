// Keystores handed to the running window by later launches: the launch is let
// go before its files are opened, the files are opened one launch at a time,
// one window per keystore, never in the middle of another opening or of work
// that holds a window; and what does not add up, or is too much, is turned
// away.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <cstring>

#include "AppTestFixture.h"
#include "OtherUser.h"
#include "SingleInstanceAddress.h"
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
        ASSERT_EQ(mInstance->HandOverOrListen({},
                                              [this](const QStringList& files) {
                                                  return mDocuments.Receive(files)
                                                             ? SingleInstance::Answer::Taken
                                                             : SingleInstance::Answer::Busy;
                                              }),
                  SingleInstance::Outcome::Running);
    }

    void TearDown() override {
        mInstance.reset();
        qunsetenv("DRAVON_INSTANCE_NAME");
        AppTest::TearDown();
    }

    // What a later launch sends; returns its connection, not waiting for the
    // answer.
    std::unique_ptr<QLocalSocket> HandOver(const QStringList& files) const {
        QByteArray message;
        {
            QDataStream out(&message, QIODevice::WriteOnly);
            out << files;
        }
        return Send(message);
    }

    // A message of this body, with the byte count before it that a launch
    // sends.
    std::unique_ptr<QLocalSocket> Send(const QByteArray& body) const {
        auto socket = std::make_unique<QLocalSocket>();
        socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket->connectToServer(SingleInstance::ServerName());
        EXPECT_TRUE(socket->waitForConnected(5000));
        QDataStream header(socket.get());
        header << static_cast<qint64>(body.size());
        socket->write(body);
        socket->flush();
        return socket;
    }

    // The running instance's answer, once it has closed the connection ("" when
    // it closed it without one).
    static QByteArray AnswerTo(QLocalSocket& socket) {
        EXPECT_TRUE(ProcessUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
        return socket.readAll().trimmed();
    }

    static void ExpectAnswered(QLocalSocket& socket) { EXPECT_EQ(AnswerTo(socket), QByteArray("ok")); }

    QString EncryptedKeystore() {
        return testsupport::MakeKeystore(PathOf(QStringLiteral("enc.drvn")), kPassword);
    }

    static inline const QString kPassword = QStringLiteral("handed over");
    std::unique_ptr<SingleInstance> mInstance;
};

// The launch is answered and let go before its files are opened: opening may
// run a prompt for as long as the user likes, and nothing of it may wait on
// the launch or its connection.
TEST_F(HandOverTest, TheLaunchIsLetGoBeforeItsFilesAreOpened) {
    const QString file = EncryptedKeystore();
    std::unique_ptr<QLocalSocket> launch;
    ModalAnswer prompt([&](QWidget* window) {
        ExpectAnswered(*launch);
        launch.reset();
        ProcessAWhile();
        AnswerPassword(kPassword)(window);
    });

    launch = HandOver({file});

    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 1; }));
    EXPECT_TRUE(prompt.Answered());
    EXPECT_EQ(mDocuments.Windows().constFirst()->Doc()->File(), file);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// A launch that is gone before the answer could be written: the files it
// sent are opened all the same.
TEST_F(HandOverTest, ALaunchGoneBeforeTheAnswerStillHasItsFileOpened) {
    const QString file = EncryptedKeystore();
    ModalAnswer prompt([](QWidget* window) {
        ProcessAWhile();
        AnswerPassword(kPassword)(window);
    });

    HandOver({file})->abort();

    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 1; }));
    EXPECT_TRUE(prompt.Answered());
    EXPECT_EQ(mDocuments.Windows().constFirst()->Doc()->File(), file);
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
    ASSERT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(mDocuments.Windows()[0]->Doc()->File(), encrypted);
    EXPECT_EQ(mDocuments.Windows()[1]->Doc()->File(), plain);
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
        ProcessUntil([this] { return mDocuments.Windows().size() == 1 && !mDocuments.RequestsWaiting(); }));
    ProcessAWhile();
    EXPECT_EQ(prompts.Count(), 1);
    EXPECT_EQ(mDocuments.Windows().size(), 1);
}

// Work that holds a window lets the socket's events in; what a launch hands
// over meanwhile waits for the work to end.
TEST_F(HandOverTest, AHandOverDuringLongWorkWaitsForIt) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("plain.drvn")));
    std::unique_ptr<QLocalSocket> launch;
    {
        BusyCursor work(&mDocuments);
        launch = HandOver({file});
        ExpectAnswered(*launch);
        ProcessAWhile();
        EXPECT_TRUE(mDocuments.Windows().isEmpty());
    }
    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 1; }));
    EXPECT_EQ(mDocuments.Windows().constFirst()->Doc()->File(), file);
}

// Two launches hand over two keystores, the second while the first one's
// prompt is up: the second prompt comes once the first is answered, never on
// top of it.
TEST_F(HandOverTest, TwoKeystoresHandedOverAskOneAtATime) {
    const QString first = EncryptedKeystore();
    const QString second = testsupport::MakeKeystore(PathOf(QStringLiteral("other.drvn")), kPassword);
    std::unique_ptr<QLocalSocket> secondLaunch;
    bool promptOnPrompt = false;
    ModalAnswer prompts(
        [&](QWidget* window) {
            if (!secondLaunch) {
                // Whatever opens on top of this prompt meanwhile is answered
                // here, and noted.
                ModalAnswer onTop(
                    [&](QWidget* other) {
                        if (other != window) {
                            promptOnPrompt = true;
                            AnswerPassword(kPassword)(other);
                        }
                    },
                    true);
                secondLaunch = HandOver({second});
                ExpectAnswered(*secondLaunch);
                ProcessAWhile();
            }
            AnswerPassword(kPassword)(window);
        },
        true);

    const auto firstLaunch = HandOver({first});

    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 2; }));
    EXPECT_FALSE(promptOnPrompt);
    EXPECT_EQ(prompts.Count(), 2);
    EXPECT_EQ(mDocuments.Windows()[0]->Doc()->File(), first);
    EXPECT_EQ(mDocuments.Windows()[1]->Doc()->File(), second);
}

// Messages that do not add up are dropped without an answer, whatever they
// claim; the instance goes on taking launches.
struct FalseMessage {
    const char* name;
    QByteArray body;
};

QByteArray CountThen(quint32 count, const QStringList& names) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << count;
    for (const QString& name : names) {
        out << name;
    }
    return body;
}

class FalseMessageTest : public HandOverTest, public testing::WithParamInterface<FalseMessage> {};

TEST_P(FalseMessageTest, IsDroppedAndTheInstanceGoesOn) {
    const auto sender = Send(GetParam().body);
    EXPECT_EQ(AnswerTo(*sender), QByteArray());
    ProcessAWhile();
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    EXPECT_TRUE(mServices->messages.isEmpty());

    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("plain.drvn")));
    const auto launch = HandOver({file});
    ExpectAnswered(*launch);
    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 1; }));
    EXPECT_EQ(mDocuments.Windows().constFirst()->Doc()->File(), file);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FalseMessageTest,
    testing::Values(FalseMessage{"HugeCountInFourBytes", CountThen(0xFFFFFFFFU, {})},
                    FalseMessage{"CountOverTheNamesSent", CountThen(3, {QStringLiteral("/a.drvn")})},
                    FalseMessage{"NameCutShort", CountThen(1, {QStringLiteral("/a.drvn")}).chopped(2)},
                    FalseMessage{"BytesLeftOver", CountThen(1, {QStringLiteral("/a.drvn")}) + "xx"},
                    FalseMessage{"NoCount", QByteArray("ab")}),
    [](const testing::TestParamInfo<FalseMessage>& info) { return std::string(info.param.name); });

// A launch of another user's is closed unread and unanswered: its files are
// not taken (a name in the abstract namespace is open to every user).
TEST_F(HandOverTest, AnotherUsersLaunchIsNotHeard) {
    if (!testsupport::CanActAsOtherUser()) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("plain.drvn")));
    QByteArray message;
    {
        QByteArray body;
        QDataStream names(&body, QIODevice::WriteOnly);
        names << QStringList{file};
        QDataStream header(&message, QIODevice::WriteOnly);
        header << static_cast<qint64>(body.size());
        message.append(body);
    }
    const testsupport::AbstractAddress address(SingleInstance::ServerName());
    int heard[2];
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);

    // The child says "connected", then passes on whatever answer comes.
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(heard[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!testsupport::BecomeOtherUser() || fd < 0 || ::connect(fd, address.Get(), address.size) != 0) {
            ::_exit(1);
        }
        (void)!::write(heard[1], "connected:", 10);
        (void)!::write(fd, message.constData(), static_cast<size_t>(message.size()));
        char buffer[256];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            (void)!::write(heard[1], buffer, static_cast<size_t>(got));
        }
        ::_exit(0);
    }
    ::close(heard[1]);
    ASSERT_GT(other, 0);
    int status = 0;
    const bool ended = ProcessUntil([&] { return ::waitpid(other, &status, WNOHANG) == other; });
    if (!ended) {
        ::kill(other, SIGKILL);
        ::waitpid(other, &status, 0);
    }
    const QByteArray answer = testsupport::ReadToEnd(heard[0]);
    ::close(heard[0]);
    ASSERT_TRUE(ended) << "the other user's connection was kept open";
    EXPECT_EQ(answer, QByteArray("connected:"));
    ProcessAWhile();
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());

    // This user's launch is heard as ever.
    const auto launch = HandOver({file});
    ExpectAnswered(*launch);
    ASSERT_TRUE(ProcessUntil([this] { return mDocuments.Windows().size() == 1; }));
}

// One launch may hand over so many files and no more; the whole launch is
// turned away, and says so.
TEST_F(HandOverTest, ALaunchOfTooManyFilesIsTurnedAway) {
    QStringList files;
    for (int i = 0; i <= SingleInstance::kMaxFilesPerLaunch; ++i) {
        files.append(PathOf(QStringLiteral("missing-%1.drvn").arg(i)));
    }
    const auto launch = HandOver(files);
    EXPECT_EQ(AnswerTo(*launch), QByteArray("many"));
    ProcessAWhile();
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// While a prompt holds the queue, launches wait in it up to its bound; the
// launch past it is turned away, and nothing of it is kept.
TEST_F(HandOverTest, TheQueueIsBounded) {
    const QString file = EncryptedKeystore();
    const auto missing = [this](int launch) {
        QStringList files;
        for (int i = 0; i < SingleInstance::kMaxFilesPerLaunch; ++i) {
            files.append(PathOf(QStringLiteral("missing-%1-%2.drvn").arg(launch).arg(i)));
        }
        return files;
    };
    const int fit = DocumentController::kMaxWaitingFiles / SingleInstance::kMaxFilesPerLaunch;
    QList<QByteArray> answers;
    ModalAnswer prompt([&](QWidget* window) {
        for (int launch = 0; launch <= fit; ++launch) {
            answers.append(AnswerTo(*HandOver(missing(launch))));
        }
        AnswerPassword(kPassword)(window);
    });

    const auto first = HandOver({file});

    ASSERT_TRUE(
        ProcessUntil([&] { return mServices->messages.size() == fit * SingleInstance::kMaxFilesPerLaunch; }));
    ProcessAWhile();
    QList<QByteArray> expected(fit, QByteArray("ok"));
    expected.append("busy");
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(mServices->messages.size(), fit * SingleInstance::kMaxFilesPerLaunch);
    EXPECT_FALSE(
        mServices->messages.join(QLatin1Char('\n')).contains(QStringLiteral("missing-%1-").arg(fit)));
    EXPECT_EQ(mDocuments.Windows().size(), 1);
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
                mDocuments.OpenDocument(file);  // returns at once
            }
            AnswerPassword(GetParam().answers.value(prompts++))(window);
        },
        true);

    mDocuments.OpenDocument(file);
    // The request that waited goes on from the event loop.
    ASSERT_TRUE(ProcessUntil([this] { return !mDocuments.RequestsWaiting(); }));
    ProcessAWhile();

    EXPECT_EQ(prompts, GetParam().answers.size());
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    EXPECT_EQ(mDocuments.Windows().constFirst()->Doc()->File(), file);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OpenedTwiceTest,
    testing::Values(TwiceCase{"Answered", {QStringLiteral("pw")}},
                    TwiceCase{"CancelledThenAnswered", {QString(), QStringLiteral("pw")}}),
    [](const testing::TestParamInfo<TwiceCase>& info) { return std::string(info.param.name); });

// While Quit's "save before quitting?" is up on an untitled window, a launch
// hands over a keystore whose window Quit has already closed (its deletion
// still to come). That closing window is no window on the file: it is not
// brought back in front of the question, and once it is gone the file is
// opened anew, whatever the answer. The launch was told the file was taken.
struct QuitQuestionCase {
    const char* name;
    MessageDialog::Button answer;
};

class HandOverDuringQuitTest : public HandOverTest, public testing::WithParamInterface<QuitQuestionCase> {};

TEST_P(HandOverDuringQuitTest, TheFileOfAClosedWindowIsOpenedAnew) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("a.drvn")));
    mDocuments.OpenDocument(file);
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    QPointer<DocumentWindow> closing = mDocuments.Windows().constFirst();
    mDocuments.NewDocument();
    QPointer<DocumentWindow> untitled = mDocuments.Windows().constLast();
    untitled->Doc()->CreateFolder(QStringLiteral("Mine"));
    Activate(untitled);

    std::unique_ptr<QLocalSocket> launch;
    bool closedWindowShown = false;
    mServices->meanwhile.push_back([&] {
        EXPECT_TRUE(closing->IsClosed());
        launch = HandOver({file});
        ExpectAnswered(*launch);
        // The loop of the question goes on meanwhile; it deletes nothing of
        // the loop outside it.
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        closedWindowShown = closing->isVisible();
    });
    mServices->questionAnswers = {GetParam().answer};

    // Either answer leaves the application running: Cancel keeps the untitled
    // window, and after Don't Save the handed-over file is still to be opened.
    EXPECT_FALSE(App::FileQuit_Action(mDocuments));
    EXPECT_EQ(mServices->questions.size(), 1);
    EXPECT_FALSE(closedWindowShown);

    const auto openedAnew = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DocumentWindow* window = mDocuments.WindowOn(file);
        return closing.isNull() && window != nullptr && window->isVisible();
    };
    ASSERT_TRUE(ProcessUntil(openedAnew));
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    EXPECT_TRUE(mServices->messages.isEmpty());
    if (GetParam().answer == MessageDialog::Button::Cancel) {
        ASSERT_FALSE(untitled.isNull());
        EXPECT_TRUE(untitled->isVisible());
        EXPECT_EQ(mDocuments.Windows().size(), 2);
    } else {
        EXPECT_TRUE(untitled.isNull());
        EXPECT_EQ(mDocuments.Windows().size(), 1);
    }
}

// The file's window is still open, the quit not at it yet: the hand-over
// brings it forward, and the quit stops before it would close it.
TEST_P(HandOverDuringQuitTest, TheWindowOfAFileHandedOverStaysOpen) {
    mDocuments.NewDocument();
    QPointer<DocumentWindow> untitled = mDocuments.Windows().constFirst();
    untitled->Doc()->CreateFolder(QStringLiteral("Mine"));
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("a.drvn")));
    mDocuments.OpenDocument(file);
    ASSERT_EQ(mDocuments.Windows().size(), 2);
    QPointer<DocumentWindow> handedOver = mDocuments.Windows().constLast();
    Activate(untitled);

    std::unique_ptr<QLocalSocket> launch;
    mServices->meanwhile.push_back([&] {
        EXPECT_FALSE(handedOver->IsClosed());
        launch = HandOver({file});
        ExpectAnswered(*launch);
        ASSERT_TRUE(ProcessUntil([&] { return !mDocuments.RequestsWaiting(); }));
    });
    mServices->questionAnswers = {GetParam().answer};

    EXPECT_FALSE(App::FileQuit_Action(mDocuments));
    EXPECT_EQ(mServices->questions.size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(handedOver.isNull());
    EXPECT_FALSE(handedOver->IsClosed());
    EXPECT_TRUE(handedOver->isVisible());
    EXPECT_EQ(mDocuments.WindowOn(file), handedOver.data());
    EXPECT_EQ(untitled.isNull(), GetParam().answer != MessageDialog::Button::Cancel);
}

INSTANTIATE_TEST_SUITE_P(Answers, HandOverDuringQuitTest,
                         testing::Values(QuitQuestionCase{"Cancel", MessageDialog::Button::Cancel},
                                         QuitQuestionCase{"DontSave", MessageDialog::Button::Alternate}),
                         [](const testing::TestParamInfo<QuitQuestionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
