#pragma once
#include <QWidget>

#include <functional>

class QLabel;

// A row of the settings pop menu: the icon at the left and the title beside it. The title
// turns "#6F85FF" while the mouse is over the row (only while its window is key) and
// "#333333" otherwise. A click on an enabled row calls `clicked`.
class QXPalletCell : public QWidget {
public:
    explicit QXPalletCell(QWidget* parent = nullptr);

    QLabel* titleLab = nullptr;
    QLabel* img = nullptr;
    std::function<void()> clicked;

    // Shows the image of that name (kept in the view's "imageName" property) and the title.
    void setRow(const QString& imageName, const QString& title);
    static constexpr const char* kHoverColor = "#6F85FF";
    static constexpr const char* kNormalColor = "#333333";
    static constexpr const char* kDisabledColor = "#B4B4BC";

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setTitleColor(const char* hex);
};
