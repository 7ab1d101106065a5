#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QPlainTextEdit;

// Keeps what the user types or pastes into a text field or area within a number
// of characters: what an edit adds beyond the limit is dropped where it went in.
// A stored text set with SetText is shown whole however long it is, and saved
// unchanged unless the user edits it; an edit of such a text may change it but
// never make it longer than it was stored. The limiter belongs to its widget.
class TextLengthLimit : public QObject {
    Q_OBJECT
  public:
    TextLengthLimit(QLineEdit* field, int limit);
    TextLengthLimit(QPlainTextEdit* area, int limit);

    // A field that takes text of any length: what is typed or stored comes back
    // whole (passwords, folder paths, the subject of a request, searches), where
    // a plain field would cut it at 32767 characters.
    static void Unlimited(QLineEdit* field);

    // Shows a stored text, whole.
    void SetText(const QString& text);

    // How long the text may grow: the limit, or the stored text's length when
    // that is longer.
    int Allowed() const { return mAllowed; }

  private:
    void Area_TextChange();

    QLineEdit* mField = nullptr;
    QPlainTextEdit* mArea = nullptr;
    const int mLimit;
    int mAllowed;
    // The area's text after the last change, to tell what an edit added.
    QString mPrevious;
};
