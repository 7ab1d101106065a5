#pragma once

// Header only: it needs the widget layers, which only the window and
// application test programs link.

#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>

#include "ui/Services.h"

namespace testsupport {

// Services that the test answers: every call is recorded, and each dialog takes
// the next queued answer (none queued: the user cancelled).
class FakeServices : public Services {
  public:
    struct FileDialog {
        QWidget* parent;
        QStringList nameFilters;
        QString suggestedName;
    };

    QStringList messages;  // every MessageBox text, in order
    QList<QWidget*> messageParents;
    QList<MessageDialog> questions;
    std::deque<MessageDialog::Button> questionAnswers;
    QList<FileDialog> openDialogs;
    std::deque<QString> openAnswers;
    QList<FileDialog> saveDialogs;
    std::deque<QString> saveAnswers;
    QList<QUrl> urls;
    bool browserStarts = true;  // what ShowURL answers
    int beeps = 0;
    // Runs inside each dialog before it is answered, once per dialog, as the
    // user's other doings while a real one is up (closing another window, say).
    std::deque<std::function<void()>> meanwhile;

  protected:
    void RunMessageBox(QWidget* parent, const QString& text) override {
        messages.append(text);
        messageParents.append(parent);
        Meanwhile();
    }
    MessageDialog::Button RunMessageDialog(QWidget*, const MessageDialog& dialog) override {
        questions.append(dialog);
        Meanwhile();
        return Next(questionAnswers, MessageDialog::Button::Cancel);
    }
    QString RunOpenFile(QWidget* parent, const QStringList& nameFilters) override {
        openDialogs.append({parent, nameFilters, {}});
        Meanwhile();
        return Next(openAnswers, QString());
    }
    QString RunSaveFile(QWidget* parent, const QStringList& nameFilters,
                        const QString& suggestedName) override {
        saveDialogs.append({parent, nameFilters, suggestedName});
        Meanwhile();
        return Next(saveAnswers, QString());
    }

  public:
    bool ShowURL(const QUrl& url) override {
        urls.append(url);
        return browserStarts;
    }
    void Beep() override { ++beeps; }

  private:
    void Meanwhile() {
        if (!meanwhile.empty()) {
            const std::function<void()> doing = std::move(meanwhile.front());
            meanwhile.pop_front();
            doing();
        }
    }

    template <typename T>
    static T Next(std::deque<T>& answers, T none) {
        if (answers.empty()) {
            return none;
        }
        T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Installs fake services for the life of the object.
class ScopedFakeServices {
  public:
    ScopedFakeServices() : mFake(std::make_shared<FakeServices>()), mPrevious(Services::Install(mFake)) {}
    ~ScopedFakeServices() { Services::Install(mPrevious); }
    ScopedFakeServices(const ScopedFakeServices&) = delete;
    ScopedFakeServices& operator=(const ScopedFakeServices&) = delete;

    FakeServices* operator->() const { return mFake.get(); }
    FakeServices& operator*() const { return *mFake; }

  private:
    std::shared_ptr<FakeServices> mFake;
    std::shared_ptr<Services> mPrevious;
};

}  // namespace testsupport
