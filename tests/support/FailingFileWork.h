#pragma once

#include <QString>
#include <cerrno>
#include <memory>

#include "platform/core/Files.h"

namespace testsupport {

// The real file work, except that one kind of step fails at its n-th call (the
// first is 1). Put in place for the lifetime of a FailingFileWorkScope.
class FailingFileWork : public files::FileWork {
  public:
    enum class Step { Copy, Sync, Rename, Remove };

    FailingFileWork(Step step, int failingCall, int error = ENOSPC)
        : mStep(step), mFailingCall(failingCall), mError(error) {}

    bool ContinueCopy(const QString& path) override {
        return !Fails(Step::Copy) && FileWork::ContinueCopy(path);
    }
    int Sync(const QString& path) override { return Fails(Step::Sync) ? mError : FileWork::Sync(path); }
    int Rename(int folder, const QString& from, const QString& to) override {
        return Fails(Step::Rename) ? mError : FileWork::Rename(folder, from, to);
    }
    int RenameNoReplace(int folder, const QString& from, const QString& to) override {
        return Fails(Step::Rename) ? mError : FileWork::RenameNoReplace(folder, from, to);
    }
    bool Remove(int folder, const QString& name) override {
        return !Fails(Step::Remove) && FileWork::Remove(folder, name);
    }

    // How often the failing kind of step was asked for.
    int Calls() const { return mCalls; }
    bool Failed() const { return mCalls >= mFailingCall; }

  private:
    bool Fails(Step step) {
        if (step != mStep) {
            return false;
        }
        return ++mCalls == mFailingCall;
    }

    Step mStep;
    int mFailingCall;
    int mError;
    int mCalls = 0;
};

class FailingFileWorkScope {
  public:
    explicit FailingFileWorkScope(std::shared_ptr<files::FileWork> work) {
        files::SetFileWork(std::move(work));
    }
    ~FailingFileWorkScope() { files::SetFileWork(nullptr); }
    FailingFileWorkScope(const FailingFileWorkScope&) = delete;
    FailingFileWorkScope& operator=(const FailingFileWorkScope&) = delete;
};

}  // namespace testsupport
