#pragma once

#include <QColor>
#include <QPushButton>

class QAction;
class QMenu;

// The pane buttons: a filled button with rounded ends and a white caption that
// never takes the keyboard focus. A menu button shows its drop-down menu when
// pressed and reports the chosen item with MenuAction; a plain one reports
// presses with clicked().
class CustomButton : public QPushButton {
    Q_OBJECT
  public:
    enum class ButtonType { Plain, Menu };

    CustomButton(const QString& caption, ButtonType type, QWidget* parent = nullptr);

    ButtonType Type() const { return mType; }
    // The drop-down menu of a menu button, built by the button's host; nullptr
    // for a plain button.
    QMenu* Menu() const { return mMenu; }
    // The fill of the enabled button in the appearance its palette shows.
    QColor ButtonColor() const;

    QSize sizeHint() const override;

  Q_SIGNALS:
    void MenuAction(QAction* hitItem);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ButtonType mType;
    QMenu* mMenu = nullptr;
    // The caption of a menu button moves left, clear of the arrow.
    int mCaptionDeltaX = 0;
};
