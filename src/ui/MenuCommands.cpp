/*
 * Builds the application's menus from the menuitem table as shared QActions, gives them to each
 * window's QMenuBar, and routes each triggered action by its object name to the first handler
 * found at control, window or application level. Bindings are keyed by the object they belong to,
 * and they are dropped when that object is unbound or destroyed. UpdateEnabled recomputes every
 * item's enabled state from the handlers reachable now, then runs the enablers of the active
 * window and the focused control. Focus and window changes, menus about to show, commands and
 * binding changes all trigger it.
 */
#include "ui/MenuCommands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

#include "platform/core/Exceptions.h"
#include "ui/Guard.h"

namespace {

// A QPointer, so Current() returns null by itself once the installed object is deleted.
QPointer<MenuCommands>& Installed() {
    static QPointer<MenuCommands> commands;
    return commands;
}

// Throws only when no instance is installed; a name that was never added gives null.
QAction* EditItem(const QString& name) {
    MenuCommands* commands = MenuCommands::Current();
    if (commands == nullptr) {
        throw NilObjectException(QStringLiteral("The application has no menu bar."));
    }
    return commands->Child(name);
}

// The order in which HasHandler and Dispatch search; FindHandler takes these values as int.
enum Level { ControlLevel, WindowLevel, ApplicationLevel };

void RequireKnown(const QString& name) {
    if (!menuitem::IsKnown(name)) {
        throw NilObjectException(QStringLiteral("There is no menu item named \"%1\".").arg(name));
    }
}

}  // namespace

// Rows with empty text are separators, which BuildMenu adds through AddSeparator. Separator names
// must still be distinct, since mItems is keyed by name.
const QList<menuitem::Menu>& menuitem::Menus() {
    static const QList<Menu> kMenus = {
        {FileMenu,
         QStringLiteral("&File"),
         {
             {FileNew, QStringLiteral("New"), QKeySequence(Qt::CTRL | Qt::Key_N)},
             {FileNewFolder, QStringLiteral("New Folder"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
             {FileOpen, QStringLiteral("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O)},
             {FileClose, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W)},
             {FileSeparator1, {}, {}},
             {FilePurchaseCertificate, QStringLiteral("Purchase Certificate"), {}},
             {FileChangePassword, QStringLiteral("Change Password…"), {}},
             {FileSeparator2, {}, {}},
             {FileSaveAs, QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::Key_S)},
             {FileQuit, QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), QAction::QuitRole},
         }},
        {EditMenu,
         QStringLiteral("&Edit"),
         {
             {EditUndo, QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z)},
             {EditSeparator1, {}, {}},
             {EditCut, QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X)},
             {EditCopy, QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C)},
             {EditPaste, QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V)},
             {EditClear, QStringLiteral("&Delete"), {}},
             {EditSeparator2, {}, {}},
             {EditSelectAll, QStringLiteral("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A)},
         }},
    };
    return kMenus;
}

bool menuitem::IsKnown(const QString& name) {
    // Built on the first call from Menus(), so it always agrees with the table without a second
    // list.
    static const QSet<QString> kNames = [] {
        QSet<QString> names;
        for (const Menu& menu : Menus()) {
            names.insert(menu.name);
            for (const Item& item : menu.items) {
                names.insert(item.name);
            }
        }
        return names;
    }();
    return kNames.contains(name);
}

// Without a QApplication no signals are connected, and enabling is recomputed only when
// UpdateEnabled is called directly.
MenuCommands::MenuCommands(QObject* parent) : QObject(parent) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, &MenuCommands::FocusChanged);
        connect(app, &QGuiApplication::focusWindowChanged, this, &MenuCommands::UpdateEnabled);
    }
}

MenuCommands::~MenuCommands() = default;

MenuCommands* MenuCommands::Current() {
    return Installed().data();
}

void MenuCommands::Install(MenuCommands* commands) {
    Installed() = commands;
}

void MenuCommands::FocusChanged(QWidget*, QWidget* now) {
    RememberFocus(now);
    UpdateEnabled();
}

void MenuCommands::RememberFocus(QWidget* focus) {
    // A menu bar opened from the keyboard (Alt and a menu's letter, or moving
    // from one menu to the next) holds the focus while its menus are up; the
    // Edit commands still belong to the control that had it.
    if (focus != nullptr && qobject_cast<QMenuBar*>(focus) == nullptr) {
        mLastFocusedControl = focus;
    }
}

// Example: after Alt+F the menu bar is the focus widget; if the remembered control is in the same
// window, it is returned instead, so Copy still acts on the list. A remembered control in another
// window is ignored, and the menu bar itself is returned.
QWidget* MenuCommands::FocusedControl(const QWidget* window) const {
    QWidget* focus = window != nullptr ? window->focusWidget() : QApplication::focusWidget();
    if (qobject_cast<QMenuBar*>(focus) != nullptr && mLastFocusedControl != nullptr &&
        mLastFocusedControl->window() == focus->window()) {
        return mLastFocusedControl;
    }
    return focus;
}

QAction* MenuCommands::EditClear() {
    return EditItem(menuitem::EditClear);
}
QAction* MenuCommands::EditPaste() {
    return EditItem(menuitem::EditPaste);
}
QAction* MenuCommands::EditCopy() {
    return EditItem(menuitem::EditCopy);
}
QAction* MenuCommands::EditCut() {
    return EditItem(menuitem::EditCut);
}

// Each row of the table becomes an action through AddSeparator or AddItem, which also check the
// names. The row's role (QuitRole for Quit) is set after the action is created.
void MenuCommands::BuildMenu(const QString& menuName) {
    for (const menuitem::Menu& menu : menuitem::Menus()) {
        if (menu.name != menuName) {
            continue;
        }
        AddMenu(menu.name, menu.text);
        for (const menuitem::Item& item : menu.items) {
            if (item.text.isEmpty()) {
                AddSeparator(menu.name, item.name);
            } else {
                AddItem(menu.name, item.name, item.text, item.shortcut)->setMenuRole(item.role);
            }
        }
        return;
    }
    throw NilObjectException(QStringLiteral("There is no menu named %1.").arg(menuName));
}

// Menus are appended in call order, which is the order in which CreateMenuBar lays them out.
void MenuCommands::AddMenu(const QString& name, const QString& text) {
    RequireKnown(name);
    mMenus.append(Menu{name, text, {}});
}

MenuCommands::Menu* MenuCommands::FindMenu(const QString& name) {
    for (Menu& menu : mMenus) {
        if (menu.name == name) {
            return &menu;
        }
    }
    throw NilObjectException(QStringLiteral("There is no menu named %1.").arg(name));
}

// The action is owned by this object and shared by every menu bar. Triggering it dispatches by its
// name, captured by value. Its first enabled state reflects handlers bound before the item
// existed.
QAction* MenuCommands::AddItem(const QString& menuName, const QString& name, const QString& text,
                               const QKeySequence& shortcut) {
    RequireKnown(name);
    Menu* menu = FindMenu(menuName);
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [this, name] { Dispatch(name); });
    menu->items.append(action);
    mItems.insert(name, action);
    action->setEnabled(HasHandler(name));
    return action;
}

// Separators go into mItems too, so Child finds them, but UpdateEnabled leaves them alone.
QAction* MenuCommands::AddSeparator(const QString& menuName, const QString& name) {
    RequireKnown(name);
    Menu* menu = FindMenu(menuName);
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setSeparator(true);
    menu->items.append(action);
    mItems.insert(name, action);
    return action;
}

QAction* MenuCommands::Child(const QString& name) const {
    return mItems.value(name, nullptr);
}

QStringList MenuCommands::MenuNames() const {
    QStringList names;
    for (const Menu& menu : mMenus) {
        names.append(menu.name);
    }
    return names;
}

QList<QAction*> MenuCommands::Items(const QString& menuName) const {
    for (const Menu& menu : mMenus) {
        if (menu.name == menuName) {
            return menu.items;
        }
    }
    return {};
}

// Menus are made from the actions as they stand at this call, so menus added later never appear in
// bars built already. Each menu refreshes the enabled states before it shows.
QMenuBar* MenuCommands::CreateMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    for (const Menu& definition : std::as_const(mMenus)) {
        QMenu* menu = bar->addMenu(definition.text);
        menu->setObjectName(definition.name);
        menu->addActions(definition.items);
        connect(menu, &QMenu::aboutToShow, this, &MenuCommands::UpdateEnabled);
    }
    // F10 opens the first menu, as on other desktops; the arrow keys go on from
    // there. The focus stays where it was, so the Edit items speak for it.
    auto* openMenus = new QShortcut(QKeySequence(Qt::Key_F10), window);
    // The bar is the context, so the lambda is disconnected when the bar goes.
    connect(openMenus, &QShortcut::activated, bar, [bar] {
        if (!bar->actions().isEmpty()) {
            bar->setActiveAction(bar->actions().constFirst());
        }
    });
    return bar;
}

// Registers each target once: the first call inserts empty bindings and connects `destroyed`, so
// later handlers and enablers for that target share the one connection.
void MenuCommands::Watch(QObject* target) {
    if (mBindings.contains(target)) {
        return;
    }
    mBindings.insert(target, Bindings{});
    // `destroyed` comes from ~QWidget, after the object's own destructor, while
    // its children and its window may be half gone: nothing is asked now.
    connect(target, &QObject::destroyed, this, [this](QObject* gone) {
        mBindings.remove(gone);
        UpdateEnabledLater();
    });
}

// Walks each bound object's parent chain and drops the binding when the object is `target` or has
// it as an ancestor. Example: unbinding a window also drops the bindings of its lists. Nothing is
// asked of any object but its parent().
void MenuCommands::Unbind(const QObject* target) {
    bool dropped = false;
    for (auto binding = mBindings.begin(); binding != mBindings.end();) {
        const QObject* object = binding.key();
        while (object != nullptr && object != target) {
            object = object->parent();
        }
        if (object != nullptr) {
            binding = mBindings.erase(binding);
            dropped = true;
        } else {
            ++binding;
        }
    }
    if (dropped) {
        UpdateEnabledLater();
    }
}

// The flag collapses any number of requests into one queued call. It is cleared before
// UpdateEnabled runs, so a request made during that update queues another.
void MenuCommands::UpdateEnabledLater() {
    if (mUpdateScheduled) {
        return;
    }
    mUpdateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            mUpdateScheduled = false;
            UpdateEnabled();
        },
        Qt::QueuedConnection);
}

// Replaces any handler already bound to that item at application level.
void MenuCommands::AddApplicationHandler(const QString& item, Handler handler) {
    RequireKnown(item);
    mApplicationHandlers.insert(item, std::move(handler));
    UpdateEnabled();
}

// Watch comes first, so the binding goes when the window is destroyed; insert replaces an earlier
// handler for the same item.
void MenuCommands::AddWindowHandler(QWidget* window, const QString& item, Handler handler) {
    RequireKnown(item);
    Watch(window);
    mBindings[window].handlers.insert(item, std::move(handler));
    UpdateEnabled();
}

// Same table as for windows: a control differs only in how FindHandler reaches it, through the
// focus rather than the active window.
void MenuCommands::AddControlHandler(QWidget* control, const QString& item, Handler handler) {
    AddWindowHandler(control, item, std::move(handler));
}

// One enabler per target; a later one replaces the earlier.
void MenuCommands::SetWindowEnabler(QWidget* window, Enabler enabler) {
    Watch(window);
    mBindings[window].enabler = std::move(enabler);
    UpdateEnabled();
}

void MenuCommands::SetControlEnabler(QWidget* control, Enabler enabler) {
    SetWindowEnabler(control, std::move(enabler));
}

// Control level looks up the focused control and window level the active window. Each needs an
// exact key in mBindings, so a handler bound to a parent of the focus widget is not found at
// control level. The returned pointer points into a hash, and any change to that hash makes it
// invalid.
const MenuCommands::Handler* MenuCommands::FindHandler(const QString& item, int level) const {
    if (level == ApplicationLevel) {
        auto found = mApplicationHandlers.constFind(item);
        return found != mApplicationHandlers.constEnd() ? &found.value() : nullptr;
    }
    const QWidget* target = level == ControlLevel ? FocusedControl() : QApplication::activeWindow();
    if (target == nullptr) {
        return nullptr;
    }
    auto bindings = mBindings.constFind(target);
    if (bindings == mBindings.constEnd()) {
        return nullptr;
    }
    auto found = bindings->handlers.constFind(item);
    return found != bindings->handlers.constEnd() ? &found.value() : nullptr;
}

bool MenuCommands::HasHandler(const QString& item) const {
    for (int level : {ControlLevel, WindowLevel, ApplicationLevel}) {
        if (FindHandler(item, level) != nullptr) {
            return true;
        }
    }
    return false;
}

// Tries the levels in order. Example: when a control handler returns false and a window handler
// returns true, both run and true is returned. If the control handler throws, Guard reports the
// error, the window handler is not tried, and false is returned.
bool MenuCommands::Dispatch(const QString& item) {
    bool handled = false;
    for (int level : {ControlLevel, WindowLevel, ApplicationLevel}) {
        const Handler* found = FindHandler(item, level);
        if (found == nullptr) {
            continue;
        }
        // A copy: the handler may close its window, which drops its bindings.
        const Handler handler = *found;
        // The alert's context is whichever window is active when the handler starts.
        const bool finished = Guard(QApplication::activeWindow(), [&] { handled = handler(); });
        // A handler that failed has been reported; the next level must not act
        // on top of it.
        if (handled || !finished) {
            break;
        }
    }
    UpdateEnabled();
    return handled;
}

// Recomputes everything on each call: first every non-separator item from HasHandler, then the
// enablers, which may change items after that.
void MenuCommands::UpdateEnabled() {
    // An enabler that asks for an update again would recurse.
    if (mUpdating) {
        return;
    }
    mUpdating = true;
    // The menu bar also takes the focus without telling, while it moves from one
    // menu to the next.
    RememberFocus(QApplication::focusWidget());
    for (const Menu& menu : std::as_const(mMenus)) {
        for (QAction* action : menu.items) {
            if (!action->isSeparator()) {
                action->setEnabled(HasHandler(action->objectName()));
            }
        }
    }
    QWidget* window = QApplication::activeWindow();
    QWidget* focus = FocusedControl();
    // The active window's enabler runs before the focused control's, so the control's choices win;
    // when the focus widget is the window itself, its enabler runs only once.
    for (QWidget* target : {window, focus == window ? nullptr : focus}) {
        if (target == nullptr) {
            continue;
        }
        auto bindings = mBindings.constFind(target);
        if (bindings != mBindings.constEnd() && bindings->enabler) {
            // Copied because the enabler may change the bindings, just as a handler may during
            // Dispatch.
            const Enabler enabler = bindings->enabler;
            Guard(target, enabler);
        }
    }
    mUpdating = false;
}
