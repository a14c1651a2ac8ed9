/*
 * Builds the gallery's scenes one after another and hands each to a callback while its view is
 * still on the screen. A scene method makes a window or a panel, enters it in keep_, fills it with
 * widgets and, where timing or layout matters, uses settle_ and advance_ to reach the moment to be
 * pictured. It returns the scene's name and view, with the rectangles worth recording. Toasts and
 * the progress display are given no window, so their scenes first make a host window the key
 * window. Views are hidden after their turn but stay in keep_.
 */
#include "GalleryScenes.h"

#include "layout/LCView.h"
#include "model/QXProjectConfigTools.h"
#include "model/ui/QXButton.h"
#include "platform/ui/Alert.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/layout/View.h"
#include "widgets/CountDownButton.h"
#include "widgets/QXClearButton.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXCustomButton.h"
#include "widgets/QXEnabledButton.h"
#include "widgets/QXNoteThemeView.h"
#include "widgets/QXPageNumberView.h"
#include "widgets/QXPopMenuView.h"
#include "widgets/QXProgressHUD.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"
#include "widgets/QXTextField.h"
#include "widgets/QXTextView.h"
#include "widgets/QXToastView.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Bare declarations without a selector; panel() puts them inside one.
const char* const kPanelStyle = "background:#FFFFFF;";

// A plain panel of the size, white, for the small widgets.
QWidget* panel(int w, int h) {
    auto* view = new QWidget;
    view->setAttribute(Qt::WA_StyledBackground);
    view->setObjectName("galleryPanel");
    // The selector names the panel alone. Without it the style sheet would pass down to the child
    // widgets and give them the white background too.
    view->setStyleSheet(QStringLiteral("#galleryPanel{%1}").arg(kPanelStyle));
    view->resize(w, h);
    return view;
}

// The style is a list of declarations without a selector, which applies to the label itself. The
// label gets no place here: the caller sets its geometry or adds it to a layout.
QLabel* label(const QString& text, QWidget* parent, const QString& style) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(style);
    return l;
}

// A note card of the mock list: a title and a line of text on the theme's colour.
QWidget* noteCard(const QString& title, const QString& body, const QString& color,
                  QWidget* parent) {
    // The card has no size of its own: hostWindow() gives it a fixed rectangle, while scrollView()
    // leaves it to a layout. The border radius and colour are tied to the object name so that the
    // two labels inside do not take them on.
    auto* card = new QWidget(parent);
    card->setObjectName("noteCard");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#noteCard{background:%1;border-radius:8px;}").arg(color));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(4);
    box->addWidget(label(title, card, "color:#333333;font-size:14px;font-weight:600;"));
    box->addWidget(label(body, card, "color:#666666;font-size:12px;"));
    return card;
}

} // namespace

// The callback runs while the scene's windows are shown, and must finish with them before it
// returns, because they are hidden right after. A new scene method is rendered only once it is
// listed in makers, and the list gives the order.
void GalleryScenes::build(const std::function<void(GalleryScene&)>& take) {
    using Make = GalleryScene (GalleryScenes::*)();
    const Make makers[] = {
        &GalleryScenes::toast,      &GalleryScenes::toastOverSheet, &GalleryScenes::hud,
        &GalleryScenes::prompt,     &GalleryScenes::nameEntry,      &GalleryScenes::countDown,
        &GalleryScenes::textInputs, &GalleryScenes::popMenu,        &GalleryScenes::pageNumber,
        &GalleryScenes::scrollView, &GalleryScenes::themeChooser,   &GalleryScenes::buttons,
        &GalleryScenes::cjkText,    &GalleryScenes::layout};
    for (Make make : makers) {
        GalleryScene scene = (this->*make)();
        take(scene);
        // A sheet is a separate top-level window, so it is hidden by itself, before the window it
        // lies over.
        for (QWidget* over : scene.windowsOver)
            over->hide();
        scene.view->hide(); // the next scene's window becomes the key window
    }
}

// A notes window: a grey folder column on the left and a list of note cards.
QWidget* GalleryScenes::hostWindow(const QString& title) {
    // Returns the window shown, settled and already key, so a caller can ask for an overlay at
    // once. The pointer is for use only; the window is entered in keep_ here, and callers do not
    // enter it again.
    auto* window = new QWidget;
    keep_.emplace_back(window);
    window->setWindowTitle(title);
    window->setObjectName("host");
    window->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet("#host{background:#FFFFFF;}");
    window->resize(560, 360);
    auto* sidebar = new QWidget(window);
    sidebar->setObjectName("sidebar");
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet("#sidebar{background:#F5F5F5;border-right:1px solid #E8E8E8;}");
    sidebar->setGeometry(0, 0, 150, 360);
    const char* folders[] = {"全部便签", "工作", "生活", "回收站"};
    // Rows are 30 high and start every 36 pixels, at 16, 52, 88 and 124, which leaves gaps of 6.
    // Row 0 alone gets the highlighted style of a chosen folder.
    for (int i = 0; i < 4; ++i) {
        auto* row = label(folders[i], sidebar,
                          i == 0 ? "background:#E6EAFF;color:#6F85FF;border-radius:6px;"
                                   "padding-left:12px;font-size:13px;"
                                 : "color:#333333;padding-left:12px;font-size:13px;");
        row->setGeometry(10, 16 + i * 36, 130, 30);
    }
    auto* heading = label("全部便签", window, "color:#333333;font-size:18px;font-weight:600;");
    heading->setGeometry(170, 14, 200, 30);
    const char* titles[] = {"周末购物清单", "项目周会纪要", "读书笔记"};
    const char* bodies[] = {"牛奶、面包、水果、咖啡豆", "确认发布时间，整理待办事项",
                            "第三章：习惯的力量"};
    const char* colors[] = {"#FFF9E1", "#EBF0FD", "#E8F8F6"};
    // Cards start at 56, 150 and 244 and are 82 high, so the gaps are 12 and the last one ends at
    // 326, inside the window's 360. On the right they end at 540, 20 short of the edge.
    for (int i = 0; i < 3; ++i)
        noteCard(titles[i], bodies[i], colors[i], window)->setGeometry(170, 56 + i * 94, 370, 82);
    window->show();
    // The toast and progress calls take no window as an argument, so this has to come before them;
    // otherwise they would not find this window as the key one.
    qx::ui::KeyWindow::makeKeyAndOrderFront(window);
    settle_();
    return window;
}

GalleryScene GalleryScenes::toast() {
    QWidget* window = hostWindow("toast");
    QXToastView* toast = QXToastView::showTipMessageInWindow("便签已保存");
    settle_();
    GalleryScene scene{"toast", window};
    // The label's geometry is relative to the toast; adding the toast's position gives the
    // rectangle in the window's coordinates.
    scene.rects["toastLabel"] = toast->contentLabel()->geometry().translated(toast->pos());
    return scene;
}

// A request fails while the logout question is up: the toast shows below the sheet.
GalleryScene GalleryScenes::toastOverSheet() {
    QWidget* window = hostWindow("toastOverSheet");
    // Held in a member rather than a local, because the alert's box is still to be painted by the
    // callback after this method has returned.
    alert_ = std::make_shared<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Informational);
    alert_->setMessageText("是否确定退出当前账号？");
    alert_->addButtonWithTitle("确定");
    alert_->addButtonWithTitle("取消");
    alert_->beginSheetModalForWindow(window, [](qx::ui::ModalResponse) {});
    // The sheet must have its final place before the toast is asked for, since the toast is laid
    // out below it.
    settle_();
    QWidget* sheet = alert_->messageBox();
    QXToastView* toast = QXToastView::showTipMessageInWindow("网络连接失败，请检查网络后重试");
    settle_();
    GalleryScene scene{"toastOverSheet", window};
    // Grabbing the window does not include the sheet, so it is listed for the callback to paint
    // over the picture and for build() to hide.
    scene.windowsOver.push_back(sheet);
    scene.rects["toastLabel"] = toast->contentLabel()->geometry().translated(toast->pos());
    // A top-level window's geometry is in screen coordinates, so its corner is mapped into the
    // host window to be comparable with the toast's rectangle.
    scene.rects["sheet"] = QRect(window->mapFromGlobal(sheet->geometry().topLeft()), sheet->size());
    return scene;
}

GalleryScene GalleryScenes::hud() {
    QWidget* window = hostWindow("hud");
    QXProgressHUD::showActivityPoint();
    advance_(1200); // the dots part-way through spreading out
    return {"hud", window};
}

GalleryScene GalleryScenes::prompt() {
    auto* controller = new QXPromptWindowController;
    keep_.emplace_back(controller->window());
    controller->setContent("确定要删除这条便签吗？\n删除后可以在回收站中找回。", "删除", "取消");
    // Shown as a plain window instead of a sheet, so this scene needs no host window and the
    // prompt itself is the view.
    controller->window()->show();
    settle_();
    GalleryScene scene{"prompt", controller->window()};
    scene.rects["text"] = controller->promptController()->contentLab()->geometry();
    return scene;
}

GalleryScene GalleryScenes::nameEntry() {
    auto* controller = new QXCommonAddWindowController;
    controller->setTitle("新增便签");
    controller->setName("购物清单");
    QWidget* window = controller->window();
    keep_.emplace_back(window);
    window->show();
    // Lets everything due in the first 250 ms after showing happen before the geometry is read.
    advance_(250);
    GalleryScene scene{"name_entry", window};
    scene.rects["title"] = controller->addController()->titleLab()->geometry();
    return scene;
}

GalleryScene GalleryScenes::countDown() {
    QWidget* view = panel(360, 110);
    keep_.emplace_back(view);
    auto* field = new QXTextField(view);
    field->setPlaceholderText("请输入手机号");
    field->setText("138 0000 0000");
    field->setStyleSheet("QLineEdit{border:1px solid #DDDDDD;border-radius:6px;padding:0 8px;"
                         "font-size:14px;color:#333333;}");
    field->setGeometry(16, 16, 200, 34);
    // The places are background, text colour and border, in that order; a single arg() call with
    // three strings fills them together.
    const QString buttonStyle =
        "QPushButton{background:%1;color:%2;border:%3;border-radius:6px;font-size:14px;}";
    auto* counting = new CountDownButton(view);
    counting->setStyleSheet(buttonStyle.arg("#F2F4FF", "#6F85FF", "1px solid #C9D2FF"));
    counting->setGeometry(228, 16, 116, 34);
    counting->startCountDownWithSecond(60);
    auto* again = new CountDownButton(view);
    again->setStyleSheet(buttonStyle.arg("#6F85FF", "#FFFFFF", "none"));
    again->setGeometry(228, 60, 116, 34);
    // Both buttons start at the same clock time, before the one advance below, so a single picture
    // holds a running countdown and a finished one.
    again->startCountDownWithSecond(1);
    advance_(4000); // 56 s left on the first; the second has finished
    auto* caption = label("验证码已发送", view, "color:#999999;font-size:12px;");
    caption->setGeometry(16, 60, 200, 34);
    view->show();
    return {"countdown", view};
}

GalleryScene GalleryScenes::textInputs() {
    QWidget* view = panel(360, 170);
    keep_.emplace_back(view);
    auto* field = new QXTextField(view);
    field->setMaxCharacterCount(20);
    // Ten characters, half the limit of 20, so the whole text stays. The text view below is left
    // empty so that its placeholder shows.
    field->setText("待办：周五前提交报告");
    field->setStyleSheet("QLineEdit{border:1px solid #DDDDDD;border-radius:6px;padding:0 8px;"
                         "font-size:14px;color:#333333;}");
    field->setGeometry(16, 16, 328, 34);
    auto* text = new QXTextView(view);
    text->setPlaceholder("写点什么吧……");
    text->setStyleSheet("QPlainTextEdit{border:1px solid #DDDDDD;border-radius:6px;"
                        "font-size:14px;color:#333333;background:#FFFFFF;padding:4px;}");
    text->setGeometry(16, 62, 328, 92);
    view->show();
    return {"text_inputs", view};
}

GalleryScene GalleryScenes::popMenu() {
    QWidget* view = panel(320, 220);
    keep_.emplace_back(view);
    auto* filter = new QPushButton("全部  ▾", view);
    filter->setStyleSheet("QPushButton{border:1px solid #DDDDDD;border-radius:6px;"
                          "background:#FFFFFF;color:#333333;font-size:13px;}");
    filter->setGeometry(16, 16, 140, 30);
    // Same left edge and width as the filter button, which ends at 46, so the menu starts 4 pixels
    // below it. The height is passed as 0; the real one is read from the panel further down.
    auto* menu = new QXPopMenuView(QRect(16, 50, 140, 0),
                                   {"全部", "未失效", "已失效", "便签已删除"}, {}, view);
    view->show();
    menu->show();
    menu->hoverRow(1);
    // The panel's geometry is read straight after this, with no settle in between, so pending
    // layout has to be carried out now.
    qx::ui::View::layoutSubtreeIfNeeded(menu);
    GalleryScene scene{"pop_menu", view};
    scene.rects["panel"] = menu->panel()->geometry();
    return scene;
}

GalleryScene GalleryScenes::pageNumber() {
    QWidget* view = panel(520, 62);
    keep_.emplace_back(view);
    auto* pager = new QXPageNumberView(view);
    // 400 entries at 20 a page make 20 pages. selectItem() counts from 0, which is why 3 selects
    // page 4.
    pager->pageNumberCount(400, 20, 1);
    pager->selectItem(3); // page 4: 1 ... 3 4 5 ... 20
    pager->setGeometry(16, 16, 488, 30);
    view->show();
    return {"page_number", view};
}

GalleryScene GalleryScenes::scrollView() {
    QWidget* view = panel(300, 240);
    keep_.emplace_back(view);
    auto* scroll = new QXScrollView(view);
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(8);
    const char* colors[] = {"#FFF9E1", "#EBF0FD", "#E8F8F6", "#FDEBF4", "#FFF1E8"};
    // Ten cards are more than the view can show: their margins and gaps alone take 336 pixels,
    // against a height of 240, so there is something to scroll. The five colours repeat from the
    // sixth card on.
    for (int i = 0; i < 10; ++i)
        box->addWidget(noteCard(QStringLiteral("便签 %1").arg(i + 1), "今天要做的事情",
                                colors[i % 5], content));
    scroll->setWidget(content);
    scroll->setGeometry(0, 0, 300, 240);
    view->show();
    // A scroll bar limits its value to its range, and the range is known only once the content is
    // laid out. Without this settle the 120 below could be cut down to 0.
    settle_();
    scroll->verticalScrollBar()->setValue(120); // scrolling: the scroller shows
    settle_();
    GalleryScene scene{"scroll_view", view};
    scene.rects["scroller"] = scroll->scroller()->geometry();
    return scene;
}

GalleryScene GalleryScenes::themeChooser() {
    // The themes are loaded before the chooser is made, as it is given its theme by name.
    QXProjectConfigTools::configTools()->loadThemeResource();
    QWidget* view = panel(150, 150);
    keep_.emplace_back(view);
    new QXNoteThemeView(QRect(0, 0, 150, 150), "theme2", {}, view);
    view->show();
    return {"theme_chooser", view};
}

GalleryScene GalleryScenes::buttons() {
    QWidget* view = panel(420, 70);
    keep_.emplace_back(view);
    auto* rounded = new QXCustomButton(view);
    // In -1 every bit is set, so it includes all the corner flags; the second button names only
    // its two left corners.
    rounded->setRectCorners(-1);
    rounded->setRadius(8);
    rounded->setDefaultBackgroundColor(QColor("#6F85FF"));
    rounded->setDefaultTitleColor(Qt::white);
    QFont font;
    // Sized in pixels rather than points, so the text does not change with the screen's resolution
    // setting. The same font serves the first three buttons.
    font.setPixelSize(14);
    rounded->setDefaultFont(font);
    rounded->setDefaultTitle("新建便签");
    rounded->setTextAlignment(1);
    rounded->setGeometry(16, 16, 110, 36);
    auto* tab = new QXCustomButton(view);
    tab->setRectCorners(QXCustomButton::TopLeft | QXCustomButton::BottomLeft);
    tab->setRadius(8);
    tab->setDefaultBackgroundColor(QColor("#EBF0FD"));
    tab->setDefaultTitleColor(QColor("#3D63DD"));
    tab->setDefaultFont(font);
    tab->setDefaultTitle("本周");
    tab->setTextAlignment(1);
    tab->setGeometry(140, 16, 80, 36);
    auto* enabled = new QXEnabledButton("已完成", view);
    QXButton::setTextColor(enabled, QColor("#999999"));
    enabled->setFont(font);
    enabled->setGeometry(232, 16, 70, 36);
    auto* clear = new QXClearButton("清空", view);
    clear->setStyleSheet("QPushButton{border:1px solid #E8E8E8;border-radius:6px;color:#333333;"
                         "font-size:14px;background:#FFFFFF;}");
    clear->setGeometry(314, 16, 90, 36);
    view->show();
    return {"buttons", view};
}

GalleryScene GalleryScenes::cjkText() {
    QWidget* view = panel(320, 60);
    keep_.emplace_back(view);
    auto* text = new QLabel("便签取消当前", view);
    QFont font = text->font();
    font.setPixelSize(24);
    text->setFont(font);
    // The style sheet sets only the colour. A font size in it would take precedence over the 24
    // pixels set through setFont().
    text->setStyleSheet("color:#000000;");
    text->setGeometry(16, 12, 288, 36);
    view->show();
    GalleryScene scene{"cjk_text", view};
    scene.rects["text"] = text->geometry();
    return scene;
}

// A header, a sidebar and a content panel placed by the constraint builder only.
GalleryScene GalleryScenes::layout() {
    using namespace qx::ui;
    auto* window = new QWidget;
    keep_.emplace_back(window);
    window->setObjectName("layoutWindow");
    window->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet("#layoutWindow{background:#FFFFFF;}");
    window->resize(400, 300);
    // A block is given a look but no geometry, so its final rectangle comes from the constraints
    // alone. The name serves both as the object name and as the selector.
    auto block = [&](const char* name, const char* color) {
        auto* v = new QWidget(window);
        v->setObjectName(name);
        v->setAttribute(Qt::WA_StyledBackground);
        v->setStyleSheet(QStringLiteral("#%1{background:%2;border-radius:6px;}").arg(name, color));
        return v;
    };
    QWidget* header = block("header", "#6F85FF");
    QWidget* sidebar = block("sidebar", "#F5F5F5");
    QWidget* content = block("content", "#EBF0FD");
    // Offsets count to the right and down, so an inset from the right edge is negative. With 8 on
    // both sides the width is 400 - 16 = 384.
    LCView(header).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->left()->equalTo(window)->offset(8);
        make.right()->equalTo(window)->offset(-8);
        make.height()->equalTo(44);
    });
    // The top is 8 + 44 + 8 = 60 and the bottom 300 - 8 = 292, which makes the height 232 without
    // stating it.
    LCView(sidebar).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->equalTo(LCView(header).lc_bottom())->offset(8);
        make.left()->equalTo(window)->offset(8);
        make.bottom()->equalTo(window)->offset(-8);
        make.width()->equalTo(120);
    });
    // Top and bottom follow the sidebar, so a change there moves this block too. It runs from 8 +
    // 120 + 8 = 136 to 392, a width of 256.
    LCView(content).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->bottom()->equalTo(sidebar);
        make.left()->equalTo(LCView(sidebar).lc_right())->offset(8);
        make.right()->equalTo(window)->offset(-8);
    });
    window->show();
    // Solves the constraints now; the rectangles below are read from the widgets and would
    // otherwise not be the final ones.
    View::layoutSubtreeIfNeeded(window);
    settle_();
    GalleryScene scene{"layout", window};
    scene.rects["header"] = header->geometry();
    scene.rects["sidebar"] = sidebar->geometry();
    scene.rects["content"] = content->geometry();
    // Worked out by hand from the constraints, not read back from the layout, so they can be
    // compared with the rectangles above. They must be updated together with the window size or an
    // offset.
    scene.expectedRects["header"] = QRect(8, 8, 384, 44);
    scene.expectedRects["sidebar"] = QRect(8, 60, 120, 232);
    scene.expectedRects["content"] = QRect(136, 60, 256, 232);
    return scene;
}
