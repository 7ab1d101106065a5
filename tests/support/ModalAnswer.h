#pragma once

// Header only: it needs QtWidgets, which only the window and application test
// programs link.

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace testsupport {

// Answers modal windows as they open: `answer` runs inside a window's modal
// loop as soon as that window is the active modal widget. Checked on every pass
// of the event loop, so no timing is involved. Answers the first modal window
// only, or with `every` each one that opens while this object lives.
class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer, bool every = false)
        : mAnswer(std::move(answer)), mEvery(every) {
        mTimer.setInterval(0);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Poll(); });
        mTimer.start();
    }
    ~ModalAnswer() { mTimer.stop(); }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // How many modal windows were answered.
    int Count() const { return mCount; }
    bool Answered() const { return mCount > 0; }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A window already answered may still be on the way out.
        if (modal == nullptr || !modal->isVisible() || modal == mLast) {
            return;
        }
        if (!mEvery) {
            mTimer.stop();
        }
        mLast = modal;
        ++mCount;
        mAnswer(modal);
    }

    std::function<void(QWidget*)> mAnswer;
    bool mEvery;
    QTimer mTimer;
    QPointer<QWidget> mLast;
    int mCount = 0;
};

// Answers each modal window of class Window as it opens, passing over other
// modal windows (a window-modal window that does not block, such as a list
// opened over a document window, stays the active modal widget meanwhile).
template <typename Window>
class EachModalOf {
  public:
    explicit EachModalOf(std::function<void(QWidget*)> answer)
        : mModal(
              [this, answer](QWidget* window) {
                  if (qobject_cast<Window*>(window) != nullptr) {
                      ++mCount;
                      answer(window);
                  }
              },
              true) {}

    int Count() const { return mCount; }

  private:
    int mCount = 0;
    ModalAnswer mModal;
};

// Types `password` into the password prompt and presses OK; "" cancels.
inline std::function<void(QWidget*)> AnswerPassword(const QString& password) {
    return [password](QWidget* window) {
        auto* field = window->findChild<QLineEdit*>(QStringLiteral("PasswordField"));
        if (password.isEmpty() || field == nullptr) {
            window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
            return;
        }
        QTest::keyClicks(field, password);
        window->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    };
}

// Chooses the item `text` (with Return) from the first popup menu that opens
// while this object lives, and keeps what that menu showed and where. Checked
// on every pass of the event loop, as ModalAnswer does. `meanwhile` runs while
// the menu is up, before the choice, as the user's other doings (closing the
// menu's window, say).
class PopupMenuChoice {
  public:
    explicit PopupMenuChoice(QString text, std::function<void()> meanwhile = {})
        : mText(std::move(text)), mMeanwhile(std::move(meanwhile)) {
        mTimer.setInterval(0);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { Poll(); });
        mTimer.start();
    }
    PopupMenuChoice(const PopupMenuChoice&) = delete;
    PopupMenuChoice& operator=(const PopupMenuChoice&) = delete;

    // The texts of the menu's items, in order; empty until a menu opened.
    const QStringList& Shown() const { return mShown; }
    // Where the menu's top left corner stood, in global coordinates.
    QPoint ShownAt() const { return mShownAt; }

  private:
    void Poll() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        mTimer.stop();
        mShownAt = menu->pos();
        for (QAction* action : menu->actions()) {
            mShown.append(action->text());
        }
        const QPointer<QMenu> shown = menu;
        if (mMeanwhile) {
            mMeanwhile();
        }
        if (shown.isNull()) {
            return;
        }
        for (QAction* action : shown->actions()) {
            if (action->text() == mText) {
                shown->setActiveAction(action);
            }
        }
        QTest::keyClick(shown, Qt::Key_Return);
    }

    QString mText;
    std::function<void()> mMeanwhile;
    QTimer mTimer;
    QStringList mShown;
    QPoint mShownAt;
};

}  // namespace testsupport
