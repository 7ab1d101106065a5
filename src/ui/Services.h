#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QWidget;

// A question to the user: no title, a message, an explanation, the action button
// (the default button), the cancel button and, for a three-way choice, an
// alternate action button.
struct MessageDialog {
    enum class Button { Action, Alternate, Cancel };

    QString Message;
    QString Explanation;
    QString ActionCaption;
    QString AlternateActionCaption;  // empty: no alternate button
};

// Everything the windows ask of the desktop outside their own widgets: alerts,
// questions, open and save dialogs, the web browser and the alert sound. One
// replaceable object, so that tests answer these without real dialogs.
//
// A null parent makes a dialog modal to the whole application; otherwise it is
// modal to the parent's window.
class Services {
  public:
    virtual ~Services() = default;

    // The services in use: the installed ones, else the standard desktop ones.
    static Services& Get();
    // Installs other services (nullptr restores the standard ones) and returns
    // those that were installed before.
    static std::shared_ptr<Services> Install(std::shared_ptr<Services> services);

    // The dialogs. Each runs an event loop of its own, during which it holds
    // up `parent`'s window (see NestedLoop): that window stays open until the
    // dialog has returned.
    //
    // An alert with one OK button. The text is shown as plain text.
    void MessageBox(QWidget* parent, const QString& text);
    // A question; closing it without a button counts as Cancel.
    MessageDialog::Button ShowMessageDialog(QWidget* parent, const MessageDialog& dialog);
    // An open dialog over Qt name filters ("Dravon Document (*.drvn)"); the
    // chosen file's path, or "" when cancelled.
    QString OpenFile(QWidget* parent, const QStringList& nameFilters);
    // A save dialog; the chosen path with the chosen filter's extension added
    // when the user typed none, or "" when cancelled.
    QString SaveFile(QWidget* parent, const QStringList& nameFilters, const QString& suggestedName);
    // Opens a web address in the user's browser; false when no browser could
    // be started.
    virtual bool ShowURL(const QUrl& url);
    // The alert sound.
    virtual void Beep();

    // ShowURL, and when no browser could be started an alert that says so and
    // gives the address, so that the user can go there another way.
    static void ShowWebPage(QWidget* parent, const QUrl& url);

    // The extension of a Qt name filter's first pattern, without the dot
    // ("Dravon Document (*.drvn)" gives "drvn"); "" when it has none.
    static QString ExtensionOfNameFilter(const QString& nameFilter);
    // `path` with ".extension" added when its file name has no extension.
    static QString WithDefaultExtension(const QString& path, const QString& extension);

  protected:
    // What the dialogs show; replaced by tests. They run inside the loop that
    // holds `parent` up; the standard ones name the dialog they show to it
    // (NestedLoop::SetDialog), so that the window, brought forward meanwhile,
    // has that dialog in front.
    virtual void RunMessageBox(QWidget* parent, const QString& text);
    virtual MessageDialog::Button RunMessageDialog(QWidget* parent, const MessageDialog& dialog);
    virtual QString RunOpenFile(QWidget* parent, const QStringList& nameFilters);
    virtual QString RunSaveFile(QWidget* parent, const QStringList& nameFilters,
                                const QString& suggestedName);
};
