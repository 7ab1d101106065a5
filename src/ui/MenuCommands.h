#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QMenuBar;
class QWidget;

// The application's menus and menu items: their names, which handlers bind to,
// and the one table of what each menu holds, from which every menu bar is built.
namespace menuitem {

inline const QString FileMenu = QStringLiteral("FileMenu");
inline const QString FileNew = QStringLiteral("FileNew");
inline const QString FileNewFolder = QStringLiteral("FileNewFolder");
inline const QString FileOpen = QStringLiteral("FileOpen");
inline const QString FileClose = QStringLiteral("FileClose");
inline const QString FileSeparator1 = QStringLiteral("UntitledSeparator");
inline const QString FilePurchaseCertificate = QStringLiteral("FilePurchaseCertificate");
inline const QString FileChangePassword = QStringLiteral("FileChangePassword");
inline const QString FileSeparator2 = QStringLiteral("UntitledSeparator0");
inline const QString FileSaveAs = QStringLiteral("FileSaveAs");
inline const QString FileQuit = QStringLiteral("FileQuit");

inline const QString EditMenu = QStringLiteral("EditMenu");
inline const QString EditUndo = QStringLiteral("EditUndo");
inline const QString EditSeparator1 = QStringLiteral("EditSeparator1");
inline const QString EditCut = QStringLiteral("EditCut");
inline const QString EditCopy = QStringLiteral("EditCopy");
inline const QString EditPaste = QStringLiteral("EditPaste");
inline const QString EditClear = QStringLiteral("EditClear");
inline const QString EditSeparator2 = QStringLiteral("EditSeparator2");
inline const QString EditSelectAll = QStringLiteral("EditSelectAll");

// One row of a menu: a command, or a separator when it has no text.
struct Item {
    QString name;
    QString text;
    QKeySequence shortcut;
    QAction::MenuRole role = QAction::NoRole;
};

// One menu: its name, its title and its rows, in order.
struct Menu {
    QString name;
    QString text;
    QList<Item> items;
};

// The application's menus in menu bar order. Shortcuts are written with Ctrl,
// which is Cmd on macOS.
const QList<Menu>& Menus();

// True for the name of a menu or item of Menus().
bool IsKnown(const QString& name);

}  // namespace menuitem

// The application's one set of menu commands: the menus and their items as
// shared QActions (named by item name), from which every window builds its own
// QMenuBar, and the routing of each command to its handler.
//
// Handlers are bound by item name at three levels, tried in this order:
//   - a control, while it has the keyboard focus (the lists' Edit commands);
//   - a window, while it is the active window (a document window's commands);
//   - the application.
// A handler returns true when it handled the command; false passes it on to the
// next level. Every handler runs inside Guard; one that throws ends the command
// there (the guard has reported the error), as if no handler had taken it.
//
// Items, menus and handlers are named by the constants of `menuitem`; any other
// name is a programming error and throws NilObjectException, so that a
// misspelled name never binds nothing in silence.
//
// Enabling: an item is enabled when some level has a handler for it now; then
// the active window's and the focused control's enablers may change items
// further. This runs before a menu shows, on every change of focus or active
// window, after every command, and whenever UpdateEnabled is called (the lists
// call it when their selection changes). A disabled item's shortcut does not
// fire.
class MenuCommands : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<bool()>;
    using Enabler = std::function<void()>;

    explicit MenuCommands(QObject* parent = nullptr);
    ~MenuCommands() override;

    // The application's menu commands; nullptr until start-up installed them.
    static MenuCommands* Current();
    static void Install(MenuCommands* commands);

    // The Edit items of the application's menus. Throw NilObjectException when
    // no menu commands are installed; nullptr when no item has that name.
    static QAction* EditClear();
    static QAction* EditPaste();
    static QAction* EditCopy();
    static QAction* EditCut();

    // Adds the menu of that name with its rows, as Menus() has them. Throws
    // NilObjectException for a name that is no menu there.
    void BuildMenu(const QString& menuName);

    // Building: menus and items in order. Names are unique across all menus.
    void AddMenu(const QString& name, const QString& text);
    QAction* AddItem(const QString& menuName, const QString& name, const QString& text,
                     const QKeySequence& shortcut = {});
    QAction* AddSeparator(const QString& menuName, const QString& name);

    // The item of that name in any menu, or nullptr.
    QAction* Child(const QString& name) const;
    QStringList MenuNames() const;
    QList<QAction*> Items(const QString& menuName) const;

    // A new menu bar for `window` (its child) that holds the shared items.
    QMenuBar* CreateMenuBar(QWidget* window);

    // Binding. A binding goes away with its window or control: when its
    // owner's destruction begins (Unbind, through the owner's Registrations),
    // and at the latest when the object goes.
    void AddApplicationHandler(const QString& item, Handler handler);
    void AddWindowHandler(QWidget* window, const QString& item, Handler handler);
    void AddControlHandler(QWidget* control, const QString& item, Handler handler);
    void SetWindowEnabler(QWidget* window, Enabler enabler);
    void SetControlEnabler(QWidget* control, Enabler enabler);
    // Drops the bindings of `target` and of every object below it. The items
    // are enabled anew from the event loop: this runs in destructors, where
    // no enabler may be asked.
    void Unbind(const QObject* target);

    // What choosing the item does: runs the first handler that takes it.
    // False when none did.
    bool Dispatch(const QString& item);
    void UpdateEnabled();

    // The control that the control-level commands act on: the focus widget of
    // `window` (null: the application's focus widget). While a menu bar holds
    // the focus, opened from the keyboard, it is the control that had the focus
    // before, which the commands still act on.
    QWidget* FocusedControl(const QWidget* window = nullptr) const;

  private:
    struct Menu {
        QString name;
        QString text;
        QList<QAction*> items;
    };
    struct Bindings {
        QHash<QString, Handler> handlers;
        Enabler enabler;
    };

    Menu* FindMenu(const QString& name);
    void FocusChanged(QWidget* previous, QWidget* now);
    void RememberFocus(QWidget* focus);
    void Watch(QObject* target);
    // UpdateEnabled from the event loop, once however often asked.
    void UpdateEnabledLater();
    bool HasHandler(const QString& item) const;
    const Handler* FindHandler(const QString& item, int level) const;

    QList<Menu> mMenus;
    QHash<QString, QAction*> mItems;
    QHash<QString, Handler> mApplicationHandlers;
    QHash<const QObject*, Bindings> mBindings;
    // The control that had the focus last, other than a menu bar.
    QPointer<QWidget> mLastFocusedControl;
    bool mUpdating = false;
    bool mUpdateScheduled = false;
};
