#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

// The edges a drawn control is locked to, as the windows' drawings give them.
namespace edges {

inline constexpr Qt::Edges LeftTop = Qt::LeftEdge | Qt::TopEdge;
inline constexpr Qt::Edges TopRight = Qt::TopEdge | Qt::RightEdge;
inline constexpr Qt::Edges LeftTopRight = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge;
inline constexpr Qt::Edges LeftBottom = Qt::LeftEdge | Qt::BottomEdge;
inline constexpr Qt::Edges RightBottom = Qt::RightEdge | Qt::BottomEdge;
inline constexpr Qt::Edges All = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

}  // namespace edges

// Places widgets at fixed positions drawn for a design size of their container.
// When the container's size differs from the design size, each widget follows
// the edges it is locked to: locked left and right, it keeps its distance to both
// and stretches; locked right only, it keeps its width and moves with the right
// edge; otherwise it stays where it was drawn. The same holds for top and bottom.
class EdgeLockLayout : public QLayout {
  public:
    EdgeLockLayout(QWidget* container, QSize designSize);
    ~EdgeLockLayout() override;

    // `design` is the widget's geometry at the design size of the container.
    void AddWidget(QWidget* widget, const QRect& design, Qt::Edges locks);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    struct Entry {
        QLayoutItem* item;
        QRect design;
        Qt::Edges locks;
    };

    QSize mDesignSize;
    QList<Entry> mEntries;
};
