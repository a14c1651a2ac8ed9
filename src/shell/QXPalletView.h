#pragma once
#include "widgets/QXScrollView.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QXPalletCell;

// The settings pop menu: a translucent overlay over the whole home view with a small panel of
// five rows (icon and title) near its lower left corner. Choosing a row reports its title
// through palletBlock and removes the overlay; a click outside the panel removes it without a
// report. The panel shows four rows; the fifth comes into view by scrolling, with the overlay
// scroller showing while it scrolls (and for a moment when the menu opens).
class QXPalletView : public QWidget {
public:
    struct Row {
        std::string img;
        std::string title;
    };
    using PalletBlock = std::function<void(const std::string& title)>;

    explicit QXPalletView(QWidget* parent = nullptr);
    ~QXPalletView() override;

    PalletBlock palletBlock;
    const std::vector<Row>& listArray() const { return listArray_; }

    // The panel and its rows.
    QXScrollView* scrollView() const { return scrollView_; }
    QXPalletCell* cellAt(int row) const;
    int numberOfRows() const { return static_cast<int>(listArray_.size()); }
    // A row whose screen is not part of the program is shown disabled and cannot be chosen.
    void setRowEnabled(const std::string& title, bool enabled);

    static constexpr int kRowHeight = 40;
    // The panel's frame measured from the lower left corner of the overlay.
    static constexpr int kPanelX = 54;
    static constexpr int kPanelBottom = 20;
    static constexpr int kPanelWidth = 120;
    // Every row shows: five rows of 40 pixels.
    static constexpr int kPanelHeight = 200;
    // The panel's frame in the overlay's own (Qt, top-left) coordinates.
    QRect panelFrame() const;

    // Keeps the overlay's four edges on those of its parent.
    void pinToSuperview();

    // Calls palletBlock with the row's title (when set), then removes the overlay.
    void selectRow(int row);
    // Takes the overlay out of its parent and deletes it later.
    void removeFromSuperview();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<Row> listArray_;
    std::vector<QXPalletCell*> cells_;
    QXScrollView* scrollView_ = nullptr;
};
