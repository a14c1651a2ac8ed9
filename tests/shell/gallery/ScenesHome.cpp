// The home window's pictures: each tab, screens not built, the refresh spin, the settings pop
// menu (also scrolled to its last row) and full screen.
#include "shell/gallery/GalleryScene.h"

#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXPalletView.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

std::unique_ptr<QXHomeWindowController> home;
QXScreenRegistry saved;

// Tab screens that show nothing but a blank page; the secondary windows are left out.
template <class P> struct BlankTab : P {
    QWidget* view() override { return new QWidget(); }
};
struct BlankCommon : BlankTab<QXCommonControllerProtocol> {
    void searchCommonData() override {}
};
struct BlankTodo : BlankTab<QXTodoControllerProtocol> {
    void searchTodoData() override {}
};
struct BlankTimeline : BlankTab<QXTimelineControllerProtocol> {
    void searchTimelineData() override {}
};

QWidget* showHome(bool withTabs, const std::function<void(QXHomeController*)>& then = {}) {
    saved = QXScreenRegistry::shared();
    QXScreenRegistry& r = QXScreenRegistry::shared();
    r = QXScreenRegistry{};
    if (withTabs) {
        r.commonController = [] { return std::make_unique<BlankCommon>(); };
        r.todoController = [] { return std::make_unique<BlankTodo>(); };
        r.timelineController = [] { return std::make_unique<BlankTimeline>(); };
    }
    home = std::make_unique<QXHomeWindowController>();
    home->window()->move(60, 60);
    home->showWindow();
    if (then) then(home->homeController());
    return home->window();
}

std::unique_ptr<QLabel> screenPicture;

// The home window as the screen shows it: its corners against the desktop.
QWidget* onScreen(QWidget* window) {
    screenPicture = qx::gallery::pictureWithSheet(window, Qt::black);
    return screenPicture.get();
}

void closeHome() {
    screenPicture.reset();
    home.reset();
    QXScreenRegistry::shared() = saved;
}

const bool registered = [] {
    using qx::gallery::registerScene;
    registerScene({"home_tab_common", [] { return showHome(true); }, closeHome});
    registerScene({"home_tab_todo",
                   [] { return showHome(true, [](QXHomeController* h) { h->todoEvent(); }); },
                   closeHome});
    registerScene({"home_tab_timeline",
                   [] { return showHome(true, [](QXHomeController* h) { h->timelineEvent(); }); },
                   closeHome});
    registerScene({"home_tab_remind",
                   [] { return showHome(true, [](QXHomeController* h) { h->remindEvent(); }); },
                   closeHome});
    registerScene({"home_screens_not_built", [] { return showHome(false); }, closeHome});
    registerScene({"home_refresh_spinning",
                   [] {
                       return showHome(true, [](QXHomeController* h) {
                           h->startRotationAnimationForButton(h->refreshBtn);
                       });
                   },
                   closeHome});
    registerScene({"home_on_screen", [] { return onScreen(showHome(true)); }, closeHome});
    registerScene({"home_pop_menu",
                   [] { return showHome(true, [](QXHomeController* h) { h->setEvent(); }); },
                   closeHome});
    registerScene({"home_pop_menu_scrolled",
                   [] {
                       return showHome(true, [](QXHomeController* h) {
                           h->setEvent();
                           if (QXPalletView* pallet = h->palletView()) {
                               QScrollBar* bar = pallet->scrollView()->verticalScrollBar();
                               bar->setValue(bar->maximum());
                           }
                       });
                   },
                   closeHome});
    registerScene({"home_full_screen",
                   [] {
                       QWidget* window = showHome(true);
                       window->showFullScreen();
                       return window;
                   },
                   closeHome});
    return true;
}();

} // namespace
