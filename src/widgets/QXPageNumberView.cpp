/*
 * Draws a pager bar and works out which page numbers its squares carry. pageNumberCount turns the
 * record totals into a page count, a square count and a selected page; the buttons and squares
 * change the selection and then report it through the block. A change of page is followed by
 * reloadSquares, which takes the texts from QXPageNumberCell::textFor. The texts depend on three
 * numbers alone (selected page, square count, page count), so these have to be set before the
 * squares are reloaded.
 */
#include "widgets/QXPageNumberView.h"

#include "platform/ui/Images.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kSquare = 30;
constexpr int kSpacing = 10;

// A numbered square, painted by hand (no style sheet: the pager repaints and renumbers its
// squares on every page change). Checked = the selected page: the theme colour with white text;
// otherwise white with a grey border that turns the theme colour under the mouse.
class PageSquare : public QPushButton {
public:
    explicit PageSquare(QWidget* parent) : QPushButton(parent) {
        setCheckable(true);
        setFixedSize(kSquare, kSquare);
        setCursor(Qt::PointingHandCursor);
        // Repaints the square as the mouse enters and leaves, which the underMouse() test in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
    }

protected:
    void nextCheckState() override {} // selection follows the page, not the click
    void paintEvent(QPaintEvent*) override {
        const bool selected = isChecked();
        const QColor theme = QXWidgetColors::themeColor();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor border = selected || underMouse() ? theme : QXWidgetColors::border();
        painter.setPen(QPen(border, 1));
        painter.setBrush(selected ? theme : QColor(Qt::white));
        // Half a pixel in on each side, the one-pixel border falls on whole pixels instead of
        // being blurred over two.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        painter.setPen(selected ? QColor(Qt::white) : QXWidgetColors::text());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QPushButton* arrowButton(const QString& image, const QString& fallback, QWidget* parent) {
    auto* button = new QPushButton(parent);
    QIcon icon = qx::ui::Images::iconNamed(("widgets/" + image).toStdString());
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(kSquare, kSquare);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:#FFFFFF;border:1px solid #E8E8E8;border-radius:4px;}"
                       "QPushButton:disabled{background:#F5F5F5;}"));
    return button;
}

} // namespace

// The end squares hold pages 1 and P; what lies between depends on S. For P = 20, S = 2 with 6
// squares gives 1 2 3 4 ... 20, S = 10 with 7 gives 1 ... 9 10 11 ... 20, and S = 18 with 6 gives
// 1 ... 17 18 19 20. In the middle case S lands on square n / 2. When P is not above n, the
// squares simply count up.
QString QXPageNumberCell::textFor(std::int64_t S, std::int64_t i, std::int64_t n, std::int64_t P) {
    const std::int64_t half = n / 2;
    auto number = [](std::int64_t v) { return QString::number(v); };
    if (i == n - 1) return number(P);
    if (i == 0) return QStringLiteral("1");
    if (P <= n) return number(i + 1);
    if (S <= half) return i == n - 2 ? QStringLiteral("...") : number(i + 1);
    if (S <= P - 3) return (i == 1 || i == n - 2) ? QStringLiteral("...") : number(i + S - half);
    return i == 1 ? QStringLiteral("...") : number(i - n + P + 1);
}

bool QXPageNumberCell::isSelected(const QString& text, std::int64_t selectPage) {
    bool ok = false;
    // A "..." does not parse as a number, so a gap is never drawn as selected.
    qlonglong value = text.toLongLong(&ok);
    return ok && value == selectPage;
}

QXPageNumberView::QXPageNumberView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    previousBtn_ = arrowButton("chevron_left", "<", this);
    nextBtn_ = arrowButton("chevron_right", ">", this);
    pageView_ = new QWidget(this);
    pageLayout_ = new QHBoxLayout(pageView_);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(kSpacing);
    numLab_ = new QLabel(this);
    numLab_->setStyleSheet(QStringLiteral("color:#333333;font-size:13px;"));
    row->addWidget(previousBtn_);
    row->addWidget(pageView_);
    row->addWidget(nextBtn_);
    row->addSpacing(6);
    row->addWidget(numLab_);
    row->addStretch(1);
    connect(previousBtn_, &QPushButton::clicked, this, [this] { previousBtnEvent(); });
    connect(nextBtn_, &QPushButton::clicked, this, [this] { nextBtnEvent(); });
    // Page and page count both start at 1, so the arrows are disabled until pageNumberCount is
    // called. The buttons must exist by now, as this call enables or disables them.
    setSelectPage(1);
}

bool QXPageNumberView::pageNumberCount(std::int64_t count, std::int64_t limit, std::int64_t page) {
    if (limit < 1 || count < 0) return false;
    page = std::max<std::int64_t>(page, 1);
    std::int64_t pages = count == 0 ? 1 : count / limit + (count % limit ? 1 : 0);
    // Rounded up, 95 records at 10 a page make 10 pages, and no records still make one. Asking for
    // page 12 of those 10 raises the count to 12, so the selected page never exceeds it.
    pageCount_ = std::max(pages, page);
    numLab_->setText(QStringLiteral("共%1页  %2条").arg(pageCount_).arg(count));
    numberItem_ = std::min<std::int64_t>(pageCount_, 6);
    setSelectPage(page);
    reloadSquares();
    return true;
}

// The block is called even when there is no lower page, with the page unchanged. The number of
// squares stays as it was; only their texts move.
void QXPageNumberView::previousBtnEvent() {
    if (selectPage_ > 1) {
        setSelectPage(selectPage_ - 1);
        reloadSquares();
    }
    if (block_) block_(selectPage_);
}

void QXPageNumberView::nextBtnEvent() {
    if (selectPage_ < pageCount_) {
        setSelectPage(selectPage_ + 1);
        reloadSquares();
    }
    if (block_) block_(selectPage_);
}

void QXPageNumberView::selectItem(std::int64_t index) {
    if (index < 0 || index >= numberItem_) return;
    bool ok = false;
    // The page is read back from the text the square has under the present state, so this must
    // come before the square count or the selected page changes.
    qlonglong page =
        QXPageNumberCell::textFor(selectPage_, index, numberItem_, pageCount_).toLongLong(&ok);
    if (!ok || page <= 0) return; // a "..." square
    const std::int64_t P = pageCount_;
    // Seven squares leave room for a gap on both sides of the page, six for one gap near an end:
    // of 20 pages, 3 and 18 give six squares and 10 gives seven. Up to six pages get a square
    // each.
    if (page < 4)
        numberItem_ = std::min<std::int64_t>(P, 6);
    else
        numberItem_ = P <= 6 ? P : (page <= P - 3 ? 7 : 6);
    setSelectPage(page);
    reloadSquares();
    if (block_) block_(selectPage_);
}

QStringList QXPageNumberView::squareTexts() const {
    QStringList texts;
    for (auto* square : squares_)
        texts << square->text();
    return texts;
}

// Brings the arrows up to date but not the squares, so a caller that shows squares follows it with
// reloadSquares.
void QXPageNumberView::setSelectPage(std::int64_t page) {
    selectPage_ = page;
    updateButtons();
}

void QXPageNumberView::updateButtons() {
    bool first = selectPage_ <= 1, last = selectPage_ >= pageCount_;
    previousBtn_->setEnabled(!first);
    nextBtn_->setEnabled(!last);
    if (pageCount_ == 1) previousBtn_->setEnabled(false), nextBtn_->setEnabled(false);
}

void QXPageNumberView::reloadSquares() {
    // The squares are kept and renumbered; only a change in their number adds or drops some.
    while (std::int64_t(squares_.size()) > numberItem_) {
        QPushButton* square = squares_.back();
        squares_.pop_back();
        pageLayout_->removeWidget(square);
        square->hide();
        square->deleteLater(); // may be the button being clicked
    }
    while (std::int64_t(squares_.size()) < numberItem_) {
        const std::int64_t i = std::int64_t(squares_.size());
        auto* square = new PageSquare(pageView_);
        // Squares are added and dropped at the end of the row only, so the index captured here
        // stays right while the square's number changes.
        connect(square, &QPushButton::clicked, this, [this, i] { selectItem(i); });
        pageLayout_->addWidget(square);
        squares_.push_back(square);
    }
    for (std::int64_t i = 0; i < numberItem_; ++i) {
        QPushButton* square = squares_[std::size_t(i)];
        const QString text = QXPageNumberCell::textFor(selectPage_, i, numberItem_, pageCount_);
        square->setText(text);
        square->setChecked(QXPageNumberCell::isSelected(text, selectPage_));
    }
    // Seven squares take 7 * 30 + 6 * 10 = 270. With no squares the sum would be -10, hence the
    // lower bound.
    pageView_->setFixedWidth(
        int(std::max<std::int64_t>(0, kSquare * numberItem_ + kSpacing * numberItem_ - kSpacing)));
}
