#include "ui/Services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>

#include "platform/core/DebugLog.h"
#include "ui/NestedLoop.h"

namespace {

std::shared_ptr<Services>& Installed() {
    static std::shared_ptr<Services> services;
    return services;
}

// A dialog without a parent window is modal to the application; one with a
// parent is modal to that window only.
void SetModality(QWidget& dialog, QWidget* parent) {
    dialog.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A passing dialog must never count as the application's last window.
    dialog.setAttribute(Qt::WA_QuitOnClose, false);
}

QWidget* WindowOf(QWidget* parent) {
    return parent != nullptr ? parent->window() : nullptr;
}

// Names in messages may be as long as the system allows (thousands of bytes
// for a path): a quoted name, or a run without spaces, longer than this many
// characters is shown shortened in the middle, its start and end kept.
constexpr qsizetype kLongestName = 120;
// Shortened further, down to this, while the box does not fit the screen.
constexpr qsizetype kShortestName = 24;
// A run without spaces longer than this is given places where a line may
// break: after each "/", and at least every this many characters.
constexpr qsizetype kLongestRun = 24;
// A place to break a line at, shown as nothing.
constexpr QChar kBreak(0x200B);
// No place to break a line at, shown as nothing: put after a hyphen, where the
// text layout would break a line by itself and split a name ("B.drvn-" /
// "wal"). The hyphen itself stays; what the box copies is the text as given.
constexpr QChar kJoiner(0x2060);
constexpr QChar kEllipsis(0x2026);

// `text` cut to `length` characters, "…" in place of its middle; a surrogate
// pair is kept whole or left out.
QString ElidedInTheMiddle(const QString& text, qsizetype length) {
    if (text.size() <= length) {
        return text;
    }
    qsizetype head = (length - 1) / 2;
    qsizetype tail = length - 1 - head;
    if (head > 0 && text.at(head - 1).isHighSurrogate()) {
        --head;
    }
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) {
        --tail;
    }
    return text.left(head) + kEllipsis + text.right(tail);
}

// `run` with a place to break after each "/" and after every kLongestRun
// characters without one, never inside a surrogate pair or at its end.
QString WithBreaks(const QString& run) {
    QString broken;
    qsizetype since = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        const QChar c = run.at(i);
        broken += c;
        ++since;
        if (i + 1 < run.size() && !c.isHighSurrogate() && (c == QLatin1Char('/') || since >= kLongestRun)) {
            broken += kBreak;
            since = 0;
        }
    }
    return broken;
}

// `text` with each hyphen joined to the character after it, unless a line may
// break there anyway (a space, or a place WithBreaks gave).
QString WithHyphensJoined(const QString& text) {
    QString joined;
    joined.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        joined += text.at(i);
        if (text.at(i) == QLatin1Char('-') && i + 1 < text.size() && text.at(i + 1) != kBreak &&
            !text.at(i + 1).isSpace()) {
            joined += kJoiner;
        }
    }
    return joined;
}

// The text as a message box shows it: each quoted name and each run without
// spaces longer than `length` shortened in the middle, long runs given places
// to break (a label breaks lines between words, and a path has no spaces), and
// no line broken after a hyphen, so that a name that fits on a line stays
// whole.
QString ShownText(const QString& text, qsizetype length) {
    static const QRegularExpression names(QStringLiteral("\"([^\"\n]*)\"|[^\\s\"]+"));
    QString shortened;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = names.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const int part = match.capturedStart(1) >= 0 ? 1 : 0;
        shortened += text.mid(done, match.capturedStart(part) - done);
        shortened += ElidedInTheMiddle(match.captured(part), length);
        done = match.capturedEnd(part);
    }
    shortened += text.mid(done);

    static const QRegularExpression longRuns(QStringLiteral("\\S{%1,}").arg(kLongestRun + 1));
    QString shown;
    done = 0;
    for (QRegularExpressionMatchIterator it = longRuns.globalMatch(shortened); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        shown += shortened.mid(done, match.capturedStart() - done);
        shown += WithBreaks(match.captured());
        done = match.capturedEnd();
    }
    shown += shortened.mid(done);
    return WithHyphensJoined(shown);
}

// A message box that fits the screen with its buttons in reach, however long
// the names in its texts: they wrap, and are shortened in the middle, further
// while the box is larger than the screen's room.
class FittedMessageBox final : public QMessageBox {
  public:
    explicit FittedMessageBox(QWidget* parent) : QMessageBox(parent) {
        setTextFormat(Qt::PlainText);
        // A label's own copy (Ctrl+C or its menu on a selection, or the
        // selection itself) takes the text as shown: the places to break and
        // the joiners are taken out of it again.
        QClipboard* clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::dataChanged, this, [this] { CleanCopy(QClipboard::Clipboard); });
        connect(clipboard, &QClipboard::selectionChanged, this, [this] { CleanCopy(QClipboard::Selection); });
    }

    void SetTexts(const QString& text, const QString& informative = {}) {
        mText = text;
        mInformative = informative;
        Show(kLongestName);
    }

  protected:
    // Copies (Ctrl+C) as a message box does, but the texts as given: whole
    // names, without the places to break and the joiners that only the
    // label needs.
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString line = QStringLiteral("---------------------------\n");
        QString copied = line + windowTitle() + QLatin1Char('\n') + line + mText + QLatin1Char('\n') + line;
        if (!mInformative.isEmpty()) {
            copied += mInformative + QLatin1Char('\n') + line;
        }
        for (const QAbstractButton* button : buttons()) {
            copied += button->text() + QStringLiteral("   ");
        }
        copied += QLatin1Char('\n') + line;
        QGuiApplication::clipboard()->setText(copied);
    }

    void showEvent(QShowEvent* event) override {
        // Sizes the box to its texts, then places it.
        QMessageBox::showEvent(event);
        const QRect room = screen()->availableGeometry();
        const auto fits = [&] {
            const QSize size = frameGeometry().size();
            return size.width() <= room.width() && size.height() <= room.height();
        };
        bool shortened = false;
        for (qsizetype length = kLongestName; !fits() && length > kShortestName;) {
            length = std::max(kShortestName, length / 2);
            Show(length);
            shortened = true;
        }
        if (shortened) {
            adjustPosition(parentWidget());
        }
    }

  private:
    void CleanCopy(QClipboard::Mode mode) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString text = clipboard->text(mode);
        if (!text.contains(kBreak) && !text.contains(kJoiner)) {
            return;
        }
        // Only a copy out of this box's own labels.
        const QList<QLabel*> labels = findChildren<QLabel*>();
        if (std::none_of(labels.begin(), labels.end(),
                         [](const QLabel* label) { return label->hasSelectedText(); })) {
            return;
        }
        clipboard->setText(text.remove(kBreak).remove(kJoiner), mode);
    }

    void Show(qsizetype length) {
        setText(ShownText(mText, length));
        if (!mInformative.isEmpty()) {
            setInformativeText(ShownText(mInformative, length));
        }
    }

    QString mText;
    QString mInformative;
};

}  // namespace

Services& Services::Get() {
    static Services standard;
    return Installed() ? *Installed() : standard;
}

std::shared_ptr<Services> Services::Install(std::shared_ptr<Services> services) {
    std::shared_ptr<Services> previous = std::move(Installed());
    Installed() = std::move(services);
    return previous;
}

void Services::MessageBox(QWidget* parent, const QString& text) {
    const NestedLoop loop(parent);
    RunMessageBox(parent, text);
}

MessageDialog::Button Services::ShowMessageDialog(QWidget* parent, const MessageDialog& dialog) {
    const NestedLoop loop(parent);
    return RunMessageDialog(parent, dialog);
}

QString Services::OpenFile(QWidget* parent, const QStringList& nameFilters) {
    const NestedLoop loop(parent);
    return RunOpenFile(parent, nameFilters);
}

QString Services::SaveFile(QWidget* parent, const QStringList& nameFilters, const QString& suggestedName) {
    const NestedLoop loop(parent);
    return RunSaveFile(parent, nameFilters, suggestedName);
}

void Services::RunMessageBox(QWidget* parent, const QString& text) {
    FittedMessageBox box(WindowOf(parent));
    box.setIcon(QMessageBox::NoIcon);
    box.SetTexts(text);
    box.setStandardButtons(QMessageBox::Ok);
    SetModality(box, parent);
    NestedLoop::SetDialog(&box);
    box.exec();
}

MessageDialog::Button Services::RunMessageDialog(QWidget* parent, const MessageDialog& dialog) {
    FittedMessageBox box(WindowOf(parent));
    box.SetTexts(dialog.Message, dialog.Explanation);
    QPushButton* action = box.addButton(dialog.ActionCaption, QMessageBox::AcceptRole);
    QPushButton* alternate = nullptr;
    if (!dialog.AlternateActionCaption.isEmpty()) {
        alternate = box.addButton(dialog.AlternateActionCaption, QMessageBox::DestructiveRole);
    }
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    SetModality(box, parent);
    NestedLoop::SetDialog(&box);
    box.exec();
    const QAbstractButton* pressed = box.clickedButton();
    if (pressed != nullptr && pressed == action) {
        return MessageDialog::Button::Action;
    }
    if (pressed != nullptr && pressed == alternate) {
        return MessageDialog::Button::Alternate;
    }
    return MessageDialog::Button::Cancel;
}

QString Services::RunOpenFile(QWidget* parent, const QStringList& nameFilters) {
    QFileDialog dialog(WindowOf(parent));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
    }
    SetModality(dialog, parent);
    NestedLoop::SetDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString Services::RunSaveFile(QWidget* parent, const QStringList& nameFilters, const QString& suggestedName) {
    QFileDialog dialog(WindowOf(parent));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        dialog.setDefaultSuffix(ExtensionOfNameFilter(nameFilters.constFirst()));
    }
    // The dialog adds the chosen filter's extension itself, before it asks
    // about replacing an existing file.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(ExtensionOfNameFilter(filter));
    });
    dialog.selectFile(suggestedName);
    SetModality(dialog, parent);
    NestedLoop::SetDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return WithDefaultExtension(dialog.selectedFiles().constFirst(),
                                ExtensionOfNameFilter(dialog.selectedNameFilter()));
}

bool Services::ShowURL(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcDravon) << "no browser opened" << url.toString();
        return false;
    }
    return true;
}

void Services::ShowWebPage(QWidget* parent, const QUrl& url) {
    if (!Get().ShowURL(url)) {
        Get().MessageBox(parent,
                         QStringLiteral("Unable to open a web browser. You can visit %1 in your browser.")
                             .arg(url.toString()));
    }
}

void Services::Beep() {
    QApplication::beep();
}

QString Services::ExtensionOfNameFilter(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\s*\\*\\.([^\\s)]+)"));
    const QRegularExpressionMatch match = pattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString Services::WithDefaultExtension(const QString& path, const QString& extension) {
    if (path.isEmpty() || extension.isEmpty()) {
        return path;
    }
    const QString name = QFileInfo(path).fileName();
    if (name.contains(QLatin1Char('.'))) {
        return path;
    }
    return path + QLatin1Char('.') + extension;
}
