#pragma once
#include <QWidget>

#include <functional>

class QPushButton;

// The theme chooser of the note menus: one 30 x 30 square per theme of the configuration's
// theme list, in order and filled with the theme's background colour, the current one
// labelled "当前"; rows wrap at the view's width. Choosing a square calls the block with the
// theme's name and marks it current.
class QXNoteThemeView : public QWidget {
public:
    using ThemeBlock = std::function<void(const QString& theme)>;

    QXNoteThemeView(const QRect& frame, const QString& theme, ThemeBlock themeBlock,
                    QWidget* parent = nullptr);

    const QString& theme() const { return theme_; }
    void createListColorBtn();
    // The action of the square with the tag (100 + its index in the theme list).
    void colorBtnEvent(int tag);
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString theme_;
    ThemeBlock themeBlock_;
    std::vector<QPushButton*> buttons_;
};
