/*
 * Cut clears the shared alive flag first, so hooks already handed out stop answering, then drops
 * connections and menu bindings once.
 */
#include "ui/Registrations.h"

#include "ui/MenuCommands.h"

void Registrations::Cut() {
    if (!*mAlive) {
        return;
    }
    *mAlive = false;
    for (const QMetaObject::Connection& connection : std::as_const(mConnections)) {
        QObject::disconnect(connection);
    }
    mConnections.clear();
    if (MenuCommands* commands = MenuCommands::Current()) {
        commands->Unbind(mOwner);
    }
}
