#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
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

// The characters a message box puts into a text to let a line break, or to
// keep one from breaking, which show as nothing.
QString Visible(QString text) {
    return text.remove(QChar(0x200B)).remove(QChar(0x2060));
}

// What a message box showed, read while it was up: where it stood, its
// buttons, its texts with the characters that only let a line break or keep it
// from breaking (shown as nothing) taken out, and its text as given to its
// label, in the label's font and as wide as the label's room.
struct ShownBox {
    QRect room;  // the screen's available area
    QRect box;
    QList<QRect> buttons;
    QString text;
    QString informative;
    QString given;
    QFont font;
    qreal labelWidth = 0;

    // Reads the first message box that opens, then closes it.
    std::function<void(QWidget*)> Reader() {
        return [this](QWidget* window) {
            if (auto* message = qobject_cast<QMessageBox*>(window)) {
                room = message->screen()->availableGeometry();
                box = message->frameGeometry();
                for (const QAbstractButton* button : message->buttons()) {
                    buttons.append(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
                }
                given = message->text();
                text = Visible(given);
                informative = Visible(message->informativeText());
                if (const auto* label = message->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    font = label->font();
                    labelWidth = label->contentsRect().width();
                }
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

// The lines `text` makes in `font`, `width` wide, with the wrapping a label
// uses: their texts, with what shows as nothing taken out, and the width of
// the widest.
struct Lines {
    QStringList texts;
    qreal widest = 0;
};

Lines LaidOut(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    Lines lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.texts.append(Visible(text.mid(line.textStart(), line.textLength())));
        lines.widest = std::max(lines.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return lines;
}

// A name of one run longer than a message shows a name (120 characters), in a
// font in which that run is wider than the screen: the box gives the run
// places to break, so it fits with the name shortened no further than to 120
// characters, and every line of it within the label. Without them the box,
// whose label is no wider than the screen, cuts the run off at its edge, and
// fits all the same, so that no shortening shows it.
TEST(MessageBoxTest, ALongRunWrapsRatherThanBeingShortenedFurther) {
    const QString name = QString(200, QLatin1Char('k')) + QStringLiteral(".drvn");
    const QFont font = QApplication::font();
    QFont large = font;
    large.setPixelSize(32);
    QApplication::setFont(large);
    // Either half beside the "…", where a line may break too.
    const QRect room = QApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(QFontMetricsF(large).horizontalAdvance(name.left(59)), room.width())
        << "the run must be wider than the screen for the test to tell anything";
    ShownBox seen;
    ModalAnswer answer(seen.Reader());

    Services().MessageBox(
        nullptr, QStringLiteral("The keystore cannot be saved as \"%1\": the name is too long.").arg(name));
    QApplication::setFont(font);

    ASSERT_TRUE(answer.Answered());
    seen.ExpectWithinTheScreen();
    EXPECT_EQ(seen.text, QStringLiteral("The keystore cannot be saved as \"%1%2%3\": the name is too long.")
                             .arg(name.left(59), QChar(0x2026), name.right(60)));
    // Every line of it within the label: none cut off at the box's edge.
    ASSERT_GT(seen.labelWidth, 0);
    const Lines lines = LaidOut(seen.given, seen.font, seen.labelWidth);
    EXPECT_LE(lines.widest, seen.labelWidth) << lines.texts.join(QStringLiteral(" | ")).toStdString();
}

// A name with a hyphen, alone or at the end of a path, in a message box: the
// text layout breaks a line after a hyphen by itself ("B.drvn-" / "wal"). Laid
// out as the label lays it out, where a line would end just after the hyphen
// and where it ends in the box, the name stays whole on one line; the message
// shown still spells it with its hyphen.
struct HyphenCase {
    const char* name;
    QString whole;  // to stay on one line
    QString message;
};

const QString kDeepFolder = QStringLiteral("/home/user/keystores/of-the-team/this-year");

const HyphenCase kHyphenCases[] = {
    {"AJournalsName", QStringLiteral("B.drvn-wal"),
     QStringLiteral("The keystore cannot be saved as \"B.drvn-wal\": that name belongs to the write-ahead "
                    "journal of the file \"B.drvn\" beside it.")},
    {"AtTheEndOfALongPath", QStringLiteral("B.drvn-journal"),
     QStringLiteral("The keystore cannot be saved as \"B.drvn\": \"%1/B.drvn-journal\" lies where its "
                    "rollback journal goes, and it is a folder.")
         .arg(kDeepFolder)},
    {"WithHyphensOfItsOwn", QStringLiteral("team-keys-2026.drvn-shm"),
     QStringLiteral("The keystore cannot be written: team-keys-2026.drvn-shm is in the way.")},
};

class HyphenatedNames : public testing::TestWithParam<HyphenCase> {};

TEST_P(HyphenatedNames, StayWholeOnOneLine) {
    const HyphenCase& named = GetParam();
    QMainWindow parent;
    parent.resize(400, 300);
    parent.show();
    ShownBox seen;
    ModalAnswer answer(seen.Reader());

    Services().MessageBox(&parent, named.message);

    ASSERT_TRUE(answer.Answered());
    ASSERT_GT(seen.labelWidth, 0);
    EXPECT_EQ(seen.text, named.message);
    // Wide enough for the text up to the name's first hyphen, and no further.
    const qsizetype hyphen = named.whole.indexOf(QLatin1Char('-'));
    const qsizetype start = seen.given.indexOf(named.whole.left(hyphen + 1));
    ASSERT_GE(start, 0) << seen.given.toStdString();
    const qreal width = QFontMetricsF(seen.font).horizontalAdvance(seen.given.left(start + hyphen + 1)) + 1;
    ASSERT_GT(width, QFontMetricsF(seen.font).horizontalAdvance(named.whole));
    for (const qreal lineWidth : {width, seen.labelWidth}) {
        const QStringList lines = LaidOut(seen.given, seen.font, lineWidth).texts;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) { return line.contains(named.whole); }))
            << "at " << lineWidth << ": " << lines.join(QStringLiteral(" | ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, HyphenatedNames, testing::ValuesIn(kHyphenCases),
                         [](const testing::TestParamInfo<HyphenCase>& info) {
                             return std::string(info.param.name);
                         });

// Copies out of a message box, wherever the name stands in it. Ctrl+C on the
// box copies its texts as given: the whole name, though the box shows it
// shortened. A selection in its label copies as it shows (the name shortened
// in the middle), without the characters that only let a line break or keep
// it from breaking.
struct CopyCase {
    const char* name;
    bool fromTheLabel;  // else from the box
};

class CopiedMessages : public testing::TestWithParam<std::tuple<CopyCase, Showing>> {};

TEST_P(CopiedMessages, HoldTheNamesAsTheyAreSpelled) {
    const auto& [copy, showing] = GetParam();
    const QString name = kLongPath.chopped(5) + QStringLiteral("-old.drvn-wal");
    const QString message =
        QStringLiteral("The keystore cannot be saved as \"%1\": that name belongs to a journal.").arg(name);
    QApplication::clipboard()->clear();
    QString shown;
    ModalAnswer answer([&, fromTheLabel = copy.fromTheLabel](QWidget* window) {
        QWidget* target = window;
        if (fromTheLabel) {
            for (auto* label : window->findChildren<QLabel*>()) {
                if (Visible(label->text()).contains(QStringLiteral("The keystore"))) {
                    label->setFocus();
                    label->setSelection(0, static_cast<int>(label->text().size()));
                    shown = Visible(label->text());
                    target = label;
                }
            }
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(target, &press);
        window->close();
    });

    showing.show(nullptr, message);

    ASSERT_TRUE(answer.Answered());
    const QString copied = QApplication::clipboard()->text();
    if (copy.fromTheLabel) {
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(copied, shown);
    } else {
        EXPECT_TRUE(copied.contains(message)) << copied.left(400).toStdString();
    }
    for (const QChar shownAsNothing : {QChar(0x200B), QChar(0x2060)}) {
        EXPECT_FALSE(copied.contains(shownAsNothing))
            << "U+" << std::hex << static_cast<int>(shownAsNothing.unicode());
    }
}

const CopyCase kCopyCases[] = {{"TheBox", false}, {"ASelection", true}};

INSTANTIATE_TEST_SUITE_P(Boxes, CopiedMessages,
                         testing::Combine(testing::ValuesIn(kCopyCases), testing::ValuesIn(kShowings)),
                         [](const testing::TestParamInfo<std::tuple<CopyCase, Showing>>& info) {
                             return std::string(std::get<0>(info.param).name) + "In" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
