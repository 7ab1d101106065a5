#include "controls/TextLengthLimit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>
#include <limits>

TextLengthLimit::TextLengthLimit(QLineEdit* field, int limit)
    : QObject(field), mField(field), mLimit(limit), mAllowed(limit) {
    // The field's own limit cuts typing and pasting alike, but also any text set
    // from code: SetText raises it first.
    mField->setMaxLength(mAllowed);
}

TextLengthLimit::TextLengthLimit(QPlainTextEdit* area, int limit)
    : QObject(area), mArea(area), mLimit(limit), mAllowed(limit), mPrevious(area->toPlainText()) {
    connect(mArea, &QPlainTextEdit::textChanged, this, &TextLengthLimit::Area_TextChange);
}

void TextLengthLimit::Unlimited(QLineEdit* field) {
    field->setMaxLength(std::numeric_limits<int>::max());
}

void TextLengthLimit::SetText(const QString& text) {
    mAllowed = std::max(mLimit, static_cast<int>(text.size()));
    if (mField != nullptr) {
        mField->setMaxLength(mAllowed);
        mField->setText(text);
    } else {
        mArea->setPlainText(text);
    }
}

void TextLengthLimit::Area_TextChange() {
    const QString text = mArea->toPlainText();
    const qsizetype excess = text.size() - mAllowed;
    if (excess <= 0) {
        mPrevious = text;
        return;
    }
    // What the edit added lies between the text's unchanged beginning and end.
    qsizetype head = 0;
    while (head < mPrevious.size() && head < text.size() && mPrevious[head] == text[head]) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < mPrevious.size() - head && tail < text.size() - head &&
           mPrevious[mPrevious.size() - 1 - tail] == text[text.size() - 1 - tail]) {
        ++tail;
    }
    const qsizetype addedEnd = text.size() - tail;
    qsizetype cut = std::max(head, addedEnd - excess);
    // Never keep half of a surrogate pair.
    if (cut > 0 && cut < text.size() && text[cut].isLowSurrogate()) {
        --cut;
    }
    // One step with the edit, so that Undo takes back both; the removal calls
    // this handler again, now within the limit.
    QTextCursor cursor(mArea->document());
    cursor.joinPreviousEditBlock();
    cursor.setPosition(static_cast<int>(cut));
    cursor.setPosition(static_cast<int>(addedEnd), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    mArea->setTextCursor(cursor);
}
