#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <memory>
#include <utility>

// Everything through which other objects call back into one object, its owner:
// their signals connected to it, its menu bindings (and its children's), and
// the hooks it handed them. Cut() ends all of it at once.
//
// An owner holds its Registrations as its last member: destroyed first, after
// the owner's own destructor and before its other members and its bases'
// destructors, it cuts everything then. QWidget's destructor and the deletion
// of the owner's children still set things off after that (the focus moving
// on, a list's rows and selection going, `destroyed`), and none of it may
// reach the part of the owner that is already gone.
class Registrations {
  public:
    explicit Registrations(QObject* owner) : mOwner(owner) {}
    ~Registrations() { Cut(); }
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;

    // connect(sender, signal, owner, slot), cut with the rest. The slot is a
    // function object (a lambda calling the owner's member).
    template <typename Sender, typename Signal, typename Slot>
    void Connect(const Sender* sender, Signal signal, Slot&& slot) {
        mConnections.append(QObject::connect(sender, signal, mOwner, std::forward<Slot>(slot)));
    }

    // `call` made a hook for another object to keep: once cut, it does nothing,
    // and a hook that answers answers with an empty value ("no").
    template <typename Call>
    auto Hook(Call call) const {
        return [alive = mAlive, call = std::move(call)](auto&&... args) {
            using Result = decltype(call(std::forward<decltype(args)>(args)...));
            if (!*alive) {
                return Result();
            }
            return call(std::forward<decltype(args)>(args)...);
        };
    }

    // Ends the connections and the hooks, and drops the menu bindings of the
    // owner and of everything below it. Later calls do nothing.
    void Cut();
    bool IsCut() const { return !*mAlive; }

  private:
    QObject* mOwner;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    QList<QMetaObject::Connection> mConnections;
};
