#pragma once

class QLabel;
class QString;
class QWidget;

// A label named `name` that shows `text` as it stands, never as markup: labels
// show names and texts that come from outside.
QLabel* PlainLabel(const QString& text, const QString& name, QWidget* parent);

// The bold heading of a sheet, a pane or a list.
QLabel* TitleLabel(const QString& text, const QString& name, QWidget* parent);

// The smaller font of hints and status lines under the controls they speak of.
void UseSmallFont(QWidget* widget);
