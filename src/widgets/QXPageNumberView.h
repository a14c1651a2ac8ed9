#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QHBoxLayout;

// One numbered square of the pager.
class QXPageNumberCell {
public:
    // The text of square i of n for `pageCount` pages with `selectPage` selected: the first and
    // last page, a window around the selected one, and "..." where pages are skipped.
    static QString textFor(std::int64_t selectPage, std::int64_t indexItem, std::int64_t numberItem,
                           std::int64_t pageCount);
    // True when the square shows the selected page (drawn in the theme colour).
    static bool isSelected(const QString& text, std::int64_t selectPage);
};

// The pager bar: previous button, at most seven numbered squares, next button and the totals
// label "共N页  M条". The caller gives record count, page size and page; the view reports the
// page the user chose through pageNumberBlock.
class QXPageNumberView : public QWidget {
public:
    using PageBlock = std::function<void(std::int64_t page)>;

    explicit QXPageNumberView(QWidget* parent = nullptr);

    // Answers false (changing nothing) for a page size below 1 or a negative count; a page
    // below 1 counts as 1.
    bool pageNumberCount(std::int64_t count, std::int64_t limit, std::int64_t page);
    void setPageNumberBlock(PageBlock block) { block_ = std::move(block); }

    std::int64_t selectPage() const { return selectPage_; }
    std::int64_t numberItem() const { return numberItem_; }
    std::int64_t pageCount() const { return pageCount_; }

    // The actions of the buttons and of a click on square i.
    void previousBtnEvent();
    void nextBtnEvent();
    void selectItem(std::int64_t index);

    QLabel* numLab() const { return numLab_; }
    QWidget* pageView() const { return pageView_; }
    QPushButton* previousBtn() const { return previousBtn_; }
    QPushButton* nextBtn() const { return nextBtn_; }
    // The squares' buttons in order, as shown now.
    const std::vector<QPushButton*>& squares() const { return squares_; }
    QStringList squareTexts() const;

private:
    void setSelectPage(std::int64_t page);
    void updateButtons();
    void reloadSquares();

    std::int64_t selectPage_ = 1;
    std::int64_t numberItem_ = 0;
    std::int64_t pageCount_ = 1;
    PageBlock block_;
    QLabel* numLab_;
    QWidget* pageView_;
    QHBoxLayout* pageLayout_;
    QPushButton* previousBtn_;
    QPushButton* nextBtn_;
    std::vector<QPushButton*> squares_;
};
