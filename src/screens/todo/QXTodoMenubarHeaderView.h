#pragma once
#include <QWidget>

#include <array>
#include <functional>
#include <string>

// The smart-list header of the to-do list column: four entries, "今日待办", "未来待办", "已过期"
// and "已完成", each reporting its list id and title through `todoMenubarHeaderBlock`. The
// entry chosen last is drawn white on the header's grey; a note row chosen in the column
// clears them all (`todoMenubarCellBackgroundColor`), so at most one thing looks chosen.
class QXTodoMenubarHeaderView : public QWidget {
public:
    static constexpr int kHeight = 160;
    struct Entry {
        const char* listId;
        const char* title;
        const char* icon;
    };
    static const std::array<Entry, 4>& entries();

    explicit QXTodoMenubarHeaderView(QWidget* parent = nullptr);

    std::function<void(const std::string& listId, const std::string& title)> todoMenubarHeaderBlock;

    // The four actions, by entry index 0-3 ("Today", "Future", "Expired", "Done").
    void todoTodayEvent() { choose(0); }
    void todoFutureEvent() { choose(1); }
    void todoExpiredEvent() { choose(2); }
    void todoDoneEvent() { choose(3); }
    void choose(int index);
    // Clears every entry's background.
    void todoMenubarCellBackgroundColor();
    // The entry drawn white, or -1.
    int chosenIndex() const { return chosen_; }
    // Which entry a point of the header falls on, or -1.
    int entryAt(const QPoint& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect entryRect(int index) const;
    int chosen_ = -1;
    int hovered_ = -1;
};
