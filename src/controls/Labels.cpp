/*
 * Creates labels that show their text as plain text under an object name, bold headings built on
 * them, and a smaller font for hints.
 */
#include "controls/Labels.h"

#include <QLabel>

QLabel* PlainLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* TitleLabel(const QString& text, const QString& name, QWidget* parent) {
    QLabel* label = PlainLabel(text, name, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

void UseSmallFont(QWidget* widget) {
    QFont small = widget->font();
    // Scales the widget's current font, so 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    widget->setFont(small);
}
