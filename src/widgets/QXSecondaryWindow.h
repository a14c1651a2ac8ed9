#pragma once

class QPushButton;
class QWidget;

// The windows opened over the home window (我的分享, 回收站, 个人中心) look the same with and
// without a window manager: frameless with the program's rounded corners and a one-pixel grey
// edge, moved by a press on their background, closed by their own "✕" at the top right (a
// window manager's title bar would add a second one; without one there would be none), and
// kept above the window they were opened from.
class QXSecondaryWindow {
public:
    static constexpr int kCloseBarHeight = 28;
    static constexpr const char* kCloseButtonName = "windowCloseBtn";

    // Makes `window` (a top-level whose layout, if any, is a box layout holding its content)
    // frameless with corners and edge, and puts a band of kCloseBarHeight with the close button
    // above the content. Answers the close button, which closes the window.
    static QPushButton* install(QWidget* window);
    static QPushButton* closeButton(const QWidget* window);
    // The sheets' look: frameless (no title bar, no second close button beside their own
    // "取消"/"✕"), slightly rounded, with the same grey edge; they do not move.
    static void installSheetLook(QWidget* sheet);
    // Gives every alert shown over a window from now on the sheets' look (the program's look,
    // QXAppearance::apply): before, alerts were the only square sheets.
    static void installAlertLook();
    // Keeps `window` above `owner`'s window (transient for it: the window manager stacks it
    // over the owner and does not give it a task-bar entry of its own).
    static void keepAbove(QWidget* window, QWidget* owner);
};
