#include "controls/CustomButton.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

// A button's fill: up and pressed.
struct Fill {
    QColor up;
    QColor down;
};

// Light and dark appearance; the menu button's fill differs from the push
// buttons'.
const Fill kPlainLight{QColor(0xf7, 0x83, 0x4e), QColor(0x7b, 0x41, 0x27)};
const Fill kMenuLight{QColor(0xc6, 0x92, 0x78), QColor(0x63, 0x49, 0x3c)};
const Fill kPlainDark{QColor(0xd0, 0x62, 0x32), QColor(0xf2, 0x9a, 0x70)};
const Fill kMenuDark{QColor(0x9a, 0x6b, 0x55), QColor(0xc6, 0x92, 0x78)};
const QColor kDisabledLight(0xb0, 0xb0, 0xb0);
const QColor kDisabledTextLight(0xe0, 0xe0, 0xe0);
const QColor kDisabledDark(0x55, 0x55, 0x55);
const QColor kDisabledTextDark(0x8c, 0x8c, 0x8c);
const QColor kTextColor(0xff, 0xff, 0xff);

// The dark appearance is told by the palette: a dark window behind the button.
bool IsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

const Fill& FillOf(CustomButton::ButtonType type, bool dark) {
    if (type == CustomButton::ButtonType::Menu) {
        return dark ? kMenuDark : kMenuLight;
    }
    return dark ? kPlainDark : kPlainLight;
}

// The ends are half circles on a button of this height.
constexpr qreal kArcSize = 22.0;

}  // namespace

CustomButton::CustomButton(const QString& caption, ButtonType type, QWidget* parent)
    : QPushButton(caption, parent), mType(type) {
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setFlat(true);
    if (mType == ButtonType::Menu) {
        mCaptionDeltaX = -10;
        mMenu = new QMenu(this);
        setMenu(mMenu);
        connect(mMenu, &QMenu::triggered, this, [this](QAction* hitItem) {
            // The menu is closed, but the button stays down until the menu's own
            // loop returns, which is after a sheet the item opens has closed.
            setDown(false);
            Q_EMIT MenuAction(hitItem);
        });
    }
}

QColor CustomButton::ButtonColor() const {
    return FillOf(mType, IsDark(palette())).up;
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

    const bool dark = IsDark(palette());
    const Fill& colors = FillOf(mType, dark);
    QColor fill = colors.up;
    if (!isEnabled()) {
        fill = dark ? kDisabledDark : kDisabledLight;
    } else if (isDown()) {
        fill = colors.down;
    }
    painter.fillPath(shape, fill);

    const QColor text = isEnabled() ? kTextColor : (dark ? kDisabledTextDark : kDisabledTextLight);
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
