#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QDate>

#include <optional>

// The five colours a month grid draws its day cells in.
struct MonthCalendarColors {
    QColor backgroundColor;
    QColor textColor;
    QColor selectionColor;
    QColor todayMarkerColor;
    QColor dayMarkerColor;
    // White, black, "#736BFF", green, dark grey.
    static MonthCalendarColors defaults();
};

// Whatever owns day cells and gives them their colours: the single-date calendar and the
// multi-date calendar of the repeat rules.
class MonthCalendarColorSource {
public:
    virtual ~MonthCalendarColorSource() = default;
    virtual MonthCalendarColors calendarColors() const = 0;
};

// One day button of a month grid. It carries a local calendar day (none for a cell outside the
// month, which shows nothing and takes no click) and draws itself in its owner's colours: the
// background, a disc when selected, the day number, a thin line under the cell and a thick bar
// for today (the day the wall clock reads in the local time zone).
class MonthCalendarCell : public QAbstractButton {
public:
    explicit MonthCalendarCell(QWidget* parent = nullptr);

    // The owner must outlive the cell (cells are its children). Nothing is drawn without one.
    void setOwner(const MonthCalendarColorSource* owner);
    const MonthCalendarColorSource* owner() const { return owner_; }

    void setRepresentedDate(std::optional<QDate> day);
    std::optional<QDate> representedDate() const { return day_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isToday() const;

    // The day of the given instant (seconds since 1970) in the local time zone.
    static QDate localDay(double secondsSince1970);
    // The local day the wall clock reads now.
    static QDate today();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const MonthCalendarColorSource* owner_ = nullptr;
    std::optional<QDate> day_;
    bool selected_ = false;
};
