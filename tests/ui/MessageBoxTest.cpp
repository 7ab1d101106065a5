#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <functional>
#include <string>

#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "ui/Services.h"

using testsupport::ModalAnswer;

namespace {

using testsupport::PrintTo;

// Messages that name what the system refuses as it is: a file name of 300
// bytes, a path of 5,000. The box fits the screen's room, and every button
// lies inside it, whichever dialog shows the text and wherever in it; the
// text shown still names the start and the end of the name.
struct LongNameCase {
    const char* name;
    QString named;
    QString message;
};

const QString kLongFile =
    QStringLiteral("/home/user/") + QString(295, QLatin1Char('k')) + QStringLiteral(".drvn");
const QString kLongPath = [] {
    QString path = QStringLiteral("/home/user");
    while (path.size() < 5000 - 20) {
        path += QStringLiteral("/folder");
    }
    return path + QLatin1Char('/') + QString(5000 - path.size() - 6, QLatin1Char('k')) +
           QStringLiteral(".drvn");
}();

const QString kLongPathMessage =
    QStringLiteral(
        "The keystore \"%1\" cannot be opened: its full path \"%1\" has 5000 bytes, more than the "
        "4095 a path may have: it needs a folder with a shorter path, or a shorter name.")
        .arg(kLongPath);

const LongNameCase kLongNameCases[] = {
    {"AFileNameOf300Bytes", kLongFile,
     QStringLiteral(
         "The keystore cannot be saved as \"%1\": the name is too long: it has 300 bytes, more than "
         "the 255 a name may have.")
         .arg(kLongFile)},
    {"APathOf5000Bytes", kLongPath, kLongPathMessage},
    // Outside quotes: a run without spaces is shortened all the same.
    {"AnUnquotedPathOf5000Bytes", kLongPath,
     QStringLiteral("Cannot be written: %1 is too long.").arg(kLongPath)},
};

// Where the text stands: in an alert, or in a question as its message or its
// explanation.
struct Showing {
    const char* name;
    std::function<void(QWidget* parent, const QString& text)> show;
};

const Showing kShowings[] = {
    {"Alert", [](QWidget* parent, const QString& text) { Services().MessageBox(parent, text); }},
    {"QuestionsMessage",
     [](QWidget* parent, const QString& text) {
         Services().ShowMessageDialog(parent, {text, QStringLiteral("Explained."), QStringLiteral("Save"),
                                               QStringLiteral("Don't Save")});
     }},
    {"QuestionsExplanation",
     [](QWidget* parent, const QString& text) {
         Services().ShowMessageDialog(parent, {QStringLiteral("Asked?"), text, QStringLiteral("Save"), {}});
     }},
};

// What a message box showed, read while it was up: where it stood, its
// buttons, and its texts with the characters that only let a line break (shown
// as nothing) taken out.
struct ShownBox {
    QRect room;  // the screen's available area
    QRect box;
    QList<QRect> buttons;
    QString text;
    QString informative;

    // Reads the first message box that opens, then closes it.
    std::function<void(QWidget*)> Reader() {
        return [this](QWidget* window) {
            if (auto* message = qobject_cast<QMessageBox*>(window)) {
                room = message->screen()->availableGeometry();
                box = message->frameGeometry();
                for (const QAbstractButton* button : message->buttons()) {
                    buttons.append(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
                }
                text = message->text().remove(QChar(0x200B));
                informative = message->informativeText().remove(QChar(0x200B));
            }
            window->close();
        };
    }

    // The box and every button of it lie within the screen's available area.
    void ExpectWithinTheScreen() const {
        EXPECT_TRUE(room.contains(box))
            << testing::PrintToString(box) << " in " << testing::PrintToString(room);
        ASSERT_FALSE(buttons.isEmpty());
        for (const QRect& button : buttons) {
            EXPECT_TRUE(room.contains(button)) << testing::PrintToString(button);
        }
    }
};

class LongNamesInMessages : public testing::TestWithParam<std::tuple<LongNameCase, Showing>> {};

TEST_P(LongNamesInMessages, FitTheScreenWithTheButtonsInReach) {
    const auto& [named, showing] = GetParam();
    QMainWindow parent;
    parent.resize(400, 300);
    parent.show();
    ShownBox seen;
    ModalAnswer answer(seen.Reader());

    showing.show(&parent, named.message);

    ASSERT_TRUE(answer.Answered());
    seen.ExpectWithinTheScreen();
    const QString shown = seen.text + QLatin1Char('\n') + seen.informative;
    EXPECT_TRUE(shown.contains(named.named.left(20))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(named.named.right(20))) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Texts, LongNamesInMessages,
                         testing::Combine(testing::ValuesIn(kLongNameCases), testing::ValuesIn(kShowings)),
                         [](const testing::TestParamInfo<std::tuple<LongNameCase, Showing>>& info) {
                             return std::string(std::get<0>(info.param).name) + "In" +
                                    std::get<1>(info.param).name;
                         });

// Where the names shortened as far as a message names them at first still
// make a box larger than the screen (a large font, a small screen), they are
// shortened further until it fits.
TEST(MessageBoxTest, ShortensNamesFurtherWhileTheBoxIsLargerThanTheScreen) {
    const QFont font = QApplication::font();
    QFont large = font;
    large.setPixelSize(32);
    QApplication::setFont(large);
    ShownBox seen;
    ModalAnswer answer(seen.Reader());

    Services().MessageBox(nullptr, kLongPathMessage);
    QApplication::setFont(font);

    ASSERT_TRUE(answer.Answered());
    seen.ExpectWithinTheScreen();
    const QString& shown = seen.text;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The keystore \"") + kLongPath.left(8)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(kLongPath.right(8) + QStringLiteral("\" cannot be opened")))
        << shown.toStdString();
}

}  // namespace
