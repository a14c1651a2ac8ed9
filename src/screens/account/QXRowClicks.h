#pragma once
#include <QModelIndex>
#include <QObject>
#include <QRect>

#include <functional>

class QAbstractItemView;

// Left clicks on the rows of a painted list, handed over with the row and where in its
// rectangle they landed, so a delegate's painted buttons can act (no widget per row). Clicks
// outside every row go on to the view.
class QXRowClicks : public QObject {
public:
    using Clicked = std::function<void(const QModelIndex& index, const QRect& row, QPoint at)>;

    // Watches `view`'s viewport; the object belongs to the view.
    static void install(QAbstractItemView* view, Clicked clicked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QXRowClicks(QAbstractItemView* view, Clicked clicked);

    QAbstractItemView* view_;
    Clicked clicked_;
};
