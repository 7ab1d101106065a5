#include "controls/CustomButton.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kPlainColor(0xf7, 0x83, 0x4e);
const QColor kPlainDownColor(0x7b, 0x41, 0x27);
const QColor kMenuColor(0xc6, 0x92, 0x78);
const QColor kMenuDownColor(0x63, 0x49, 0x3c);
const QColor kDisabledColor(0xb0, 0xb0, 0xb0);
const QColor kDisabledTextColor(0xe0, 0xe0, 0xe0);
const QColor kTextColor(0xff, 0xff, 0xff);

// The ends are half circles on a button of this height.
constexpr qreal kArcSize = 22.0;

}  // namespace

CustomButton::CustomButton(const QString& caption, ButtonType type, QWidget* parent)
    : QPushButton(caption, parent), mType(type) {
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setFlat(true);
    if (mType == ButtonType::Menu) {
        mButtonColor = kMenuColor;
        mButtonDownColor = kMenuDownColor;
        mCaptionDeltaX = -10;
        mMenu = new QMenu(this);
        setMenu(mMenu);
        connect(mMenu, &QMenu::triggered, this, [this](QAction* hitItem) {
            // The menu is closed, but the button stays down until the menu's own
            // loop returns, which is after a sheet the item opens has closed.
            setDown(false);
            Q_EMIT MenuAction(hitItem);
        });
    } else {
        mButtonColor = kPlainColor;
        mButtonDownColor = kPlainDownColor;
    }
}

QSize CustomButton::sizeHint() const {
    return {90, 22};
}

void CustomButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = qMin(kArcSize, bounds.height()) / 2.0;
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);

    QColor fill = mButtonColor;
    if (!isEnabled()) {
        fill = kDisabledColor;
    } else if (isDown()) {
        fill = mButtonDownColor;
    }
    painter.fillPath(shape, fill);

    const QColor text = isEnabled() ? kTextColor : kDisabledTextColor;
    painter.setPen(text);
    painter.setFont(font());
    QRect captionRect = rect();
    captionRect.translate(mCaptionDeltaX, 0);
    painter.drawText(captionRect, Qt::AlignCenter | Qt::TextSingleLine, this->text());

    if (mType == ButtonType::Menu) {
        // The drop-down arrow at the right end.
        const qreal cx = width() - radius - 4.0;
        const qreal cy = height() / 2.0;
        QPainterPath arrow;
        arrow.moveTo(cx - 4.0, cy - 2.0);
        arrow.lineTo(cx + 4.0, cy - 2.0);
        arrow.lineTo(cx, cy + 3.0);
        arrow.closeSubpath();
        painter.fillPath(arrow, text);
    }
}
