#pragma once

#include <QLineEdit>
#include <QStringList>

class QAction;
class QMenu;

// A search field: a text field with a clear button and, behind the magnifier
// at its left, a menu of the recent searches. A search counts as recent when
// its editing ends (Return, or the focus leaves the field) with text in it.
class SearchField : public QLineEdit {
    Q_OBJECT
  public:
    explicit SearchField(QWidget* parent = nullptr);

    // Newest first, each text once.
    QStringList RecentItems() const { return mRecentItems; }
    void AddRecentItem(const QString& text);
    void ClearRecentItems() { mRecentItems.clear(); }

    bool AllowRecentItems() const { return mAllowRecentItems; }
    void SetAllowRecentItems(bool allow);
    // How many recent searches are kept; a value below 1 keeps the default.
    int MaximumRecentItems() const { return mMaximumRecentItems; }
    void SetMaximumRecentItems(int maximum);
    QString RecentItemsValue() const { return mRecentItemsValue; }
    void SetRecentItemsValue(const QString& text) { mRecentItemsValue = text; }
    QString ClearMenuItemValue() const { return mClearMenuItemValue; }
    void SetClearMenuItemValue(const QString& text) { mClearMenuItemValue = text; }
    // Fills `menu` with the recent-searches menu: its title, the searches (each
    // puts its text back in the field), and the item that forgets them.
    void BuildRecentItemsMenu(QMenu* menu);

  private:
    void ShowRecentItemsMenu();

    QStringList mRecentItems;
    QAction* mRecentItemsAction;
    bool mAllowRecentItems = true;
    int mMaximumRecentItems = 10;
    QString mRecentItemsValue = QStringLiteral("Recent Searches");
    QString mClearMenuItemValue = QStringLiteral("Clear");
};
