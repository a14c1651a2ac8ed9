/*
 * Builds the home screen, a narrow button column beside a stack of three note pages, with the
 * handlers that switch between them. loadView makes the widgets; viewDidLoad then fills the stack,
 * sets up the first refresh and the team reload observer, and puts off the account and version
 * requests until pending paints are done. Page index and list kind share the numbers 0, 1 and 2,
 * so a tab press, a team reload and the end of a refresh can go through requeryList. Delayed
 * callbacks hold a weak anchor instead of the controller, and the destructor clears that anchor
 * first.
 */
#include "shell/QXHomeController.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/AfterPendingPaints.h"
#include "platform/ui/Images.h"
#include "platform/ui/Layer.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/QXHomeControllerPrivate.h"
#include "widgets/QXIconButton.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>

namespace {

// The column's side margins of 7 leave 50 - 7 - 7 = 36 pixels, the fixed width of a side button,
// so these three values change together.
constexpr int kSideBarWidth = 50;

QPushButton* makeSideButton(QWidget* parent, const char* name, const char* image,
                            const QString& toolTip) {
    auto* button = new QXIconButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(24, 24));
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(toolTip);
    button->setIcon(qx::ui::Images::iconNamed(image));
    // A QIcon does not tell which image it was made from, so the name is kept beside it;
    // setTabImages updates both together.
    button->setProperty("imageName", QString::fromLatin1(image));
    return button;
}

} // namespace

QXHomeController::QXHomeController()
    : qx::ui::ViewController("QXHomeController"), anchor_(std::make_shared<Anchor>()) {
    anchor_->controller = this;
}

// The order matters: callbacks are cut off first, then the widgets go, and the member controllers
// are destroyed after this body. The pallet and the tab view are held by QPointer, so if their
// parent has already deleted them the delete here gets null and does nothing.
QXHomeController::~QXHomeController() {
    // Chains, timers and callbacks still under way find the controller gone.
    anchor_->controller = nullptr;
    // A callback that has already locked the anchor keeps it alive past this reset, which is why
    // its pointer was set to null beforehand.
    anchor_.reset();
    if (firstRefreshTimer_) firstRefreshTimer_->cancel();
    if (joinTeamToken_) qx::NotificationCenter::defaultCenter().removeObserver(joinTeamToken_);
    if (palletView_) delete palletView_.data();
    // Destroying the filter also uninstalls it from the windows it watches, so a later Close event
    // cannot reach windowWillClose through the bare pointer it captured.
    delete willCloseFilter_;
    // The screens' views go before their controllers, so no view outlives the controller it
    // calls.
    delete tabView_.data();
}

QWidget* QXHomeController::loadView() {
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("QXHomeController"));
    view->resize(1000, 680);
    qx::ui::Layer::setBackgroundColor(view, QColor(Qt::white));

    auto* sideBar = new QWidget(view);
    sideBar->setObjectName(QStringLiteral("homeSideBar"));
    sideBar->setFixedWidth(kSideBarWidth);
    qx::ui::Layer::setBackgroundColor(sideBar, QColor(0xF2, 0xF3, 0xF7));
    auto* column = new QVBoxLayout(sideBar);
    column->setContentsMargins(7, 44, 7, 14);
    column->setSpacing(14);
    // The selected image on this button and the plain ones on the other tabs match the starting
    // state, page 0 and selectIndex_ 0.
    commonBtn = makeSideButton(sideBar, "commonBtn", "home_common_sel", QStringLiteral("笔记"));
    todoBtn = makeSideButton(sideBar, "todoBtn", "home_todo_nor", QStringLiteral("待办"));
    timelineBtn =
        makeSideButton(sideBar, "timelineBtn", "home_timeline_nor", QStringLiteral("时间轴"));
    remindBtn = makeSideButton(sideBar, "remindBtn", "home_remind_nor", QStringLiteral("提醒"));
    refreshBtn = makeSideButton(sideBar, "refreshBtn", "home_refresh", QStringLiteral("刷新"));
    teamBtn = makeSideButton(sideBar, "teamBtn", "home_team", QStringLiteral("加入团队"));
    mineBtn = makeSideButton(sideBar, "mineBtn", "home_mine", QStringLiteral("账户"));
    setBtn = makeSideButton(sideBar, "setBtn", "home_setting", QStringLiteral("设置"));
    for (QPushButton* b : {commonBtn, todoBtn, timelineBtn, remindBtn})
        column->addWidget(b);
    column->addStretch(1);
    for (QPushButton* b : {refreshBtn, teamBtn, mineBtn, setBtn})
        column->addWidget(b);

    // It stays without a layout here; setupSubViews gives it one when it puts the tab view in.
    contentView = new QWidget(view);
    contentView->setObjectName(QStringLiteral("homeContentView"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sideBar);
    row->addWidget(contentView, 1);

    // These lambdas capture the bare controller and have no context object, so each connection
    // lasts as long as its button. No click may arrive after the controller is destroyed.
    QObject::connect(commonBtn, &QPushButton::clicked, [this] { commonEvent(); });
    QObject::connect(todoBtn, &QPushButton::clicked, [this] { todoEvent(); });
    QObject::connect(timelineBtn, &QPushButton::clicked, [this] { timelineEvent(); });
    QObject::connect(remindBtn, &QPushButton::clicked, [this] { remindEvent(); });
    QObject::connect(refreshBtn, &QPushButton::clicked, [this] { refreshEvent(); });
    QObject::connect(teamBtn, &QPushButton::clicked, [this] { teamEvent(); });
    QObject::connect(mineBtn, &QPushButton::clicked, [this] { mineAccountEvent(); });
    QObject::connect(setBtn, &QPushButton::clicked, [this] { setEvent(); });
    return view;
}

// setupSubViews comes first because the refresh and the reload notification end in requeryList,
// which needs the tab controllers it creates.
void QXHomeController::viewDidLoad() {
    setupSubViews();
    // The first refresh, one second after load on the dispatch clock; cancelled with the
    // controller.
    std::weak_ptr<Anchor> weak = anchor_;
    firstRefreshTimer_ =
        qx::dispatch::Timer::create(qx::dispatch::Queue::main(), std::chrono::seconds(1),
                                    qx::dispatch::Duration::zero(), [weak] {
                                        if (auto anchor = weak.lock(); anchor && anchor->controller)
                                            anchor->controller->refreshData();
                                    });
    firstRefreshTimer_->resume();
    registerNotifications();
    // The window draws its first frame before the start-up requests go out: a quick reply's
    // completion (the account archive written again) would otherwise run ahead of that frame.
    qx::ui::runAfterPendingPaints([weak] {
        if (auto anchor = weak.lock(); anchor && anchor->controller) {
            anchor->controller->loadAccountData();
            anchor->controller->updateApplicationWindowController();
        }
    });
}

// tabView() has to run before the buttons are enabled: its first call creates the tab controllers
// that are tested below. Run later, the four tab buttons would be disabled for want of a
// controller.
void QXHomeController::setupSubViews() {
    QStackedWidget* tabs = tabView();
    // The tab view's four edges are those of the content view.
    auto* fill = new QVBoxLayout(contentView);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(tabs);
    // Buttons of screens this program does not hold are shown disabled.
    const QXScreenRegistry& registry = QXScreenRegistry::shared();
    commonBtn->setEnabled(commonController_ != nullptr);
    todoBtn->setEnabled(todoController_ != nullptr);
    timelineBtn->setEnabled(timelineController_ != nullptr);
    // Reminders have no screen of their own: remindEvent shows the timeline page, so this button
    // depends on the timeline controller.
    remindBtn->setEnabled(timelineController_ != nullptr);
    // For the secondary windows only the presence of a factory is tested; the window itself is
    // built when it is first asked for.
    teamBtn->setEnabled(static_cast<bool>(registry.joinTeamWindowController));
    mineBtn->setEnabled(static_cast<bool>(registry.mineWindowController));
    // The refresh and settings buttons are left out because they need no registered screen to
    // work.
    for (QPushButton* b : {commonBtn, todoBtn, timelineBtn, remindBtn, teamBtn, mineBtn})
        if (!b->isEnabled()) qx::ui::Layer::setOpacity(b, 0.35);
}

QStackedWidget* QXHomeController::tabView() {
    if (tabView_) return tabView_;
    // The member is set before createTabScreens runs, since that method adds its pages through
    // tabView_. The stack starts without a parent and gets one when setupSubViews puts it in a
    // layout.
    tabView_ = new QStackedWidget();
    tabView_->setObjectName(QStringLiteral("tabView"));
    qx::ui::Layer::setBackgroundColor(tabView_, QColor(Qt::white));
    createTabScreens();
    return tabView_;
}

void QXHomeController::createTabScreens() {
    const QXScreenRegistry& registry = QXScreenRegistry::shared();
    if (registry.commonController) commonController_ = registry.commonController();
    if (registry.todoController) todoController_ = registry.todoController();
    if (registry.timelineController) timelineController_ = registry.timelineController();
    // A screen not built leaves its tab empty.
    auto page = [](QWidget* screenView) { return screenView ? screenView : new QWidget(); };
    // The order of these three calls fixes the page numbers used by the tab handlers and
    // requeryList. The blank page keeps them steady: without a to-do screen, the timeline is still
    // page 2 and not page 1.
    tabView_->addWidget(page(commonController_ ? commonController_->view() : nullptr));
    tabView_->addWidget(page(todoController_ ? todoController_->view() : nullptr));
    tabView_->addWidget(page(timelineController_ ? timelineController_->view() : nullptr));
    tabView_->setCurrentIndex(0);
}

void QXHomeController::registerNotifications() {
    std::weak_ptr<Anchor> weak = anchor_;
    // The token is kept for the destructor, which removes the observer with it.
    joinTeamToken_ = qx::NotificationCenter::defaultCenter().addObserver(
        kJoinTeamReloadNotification, nullptr, qx::dispatch::Queue::main(),
        [weak](const qx::Notification& notification) {
            if (auto anchor = weak.lock(); anchor && anchor->controller)
                anchor->controller->joinTeamReload(notification);
        });
}

// Takes a list kind or a page index, as both use the same numbers. A screen that was not built is
// skipped, and so is any other number, such as the -1 an empty QStackedWidget gives as its current
// index.
void QXHomeController::requeryList(std::int64_t kind) {
    switch (kind) {
    case 0:
        if (commonController_) commonController_->searchCommonData();
        break;
    case 1:
        if (todoController_) todoController_->searchTodoData();
        break;
    case 2:
        if (timelineController_) timelineController_->searchTimelineData();
        break;
    default:
        break;
    }
}

// Callers pass all four names on each switch, so the previously selected button is reset without
// anyone remembering which it was. The buttons are used unchecked, so the view must be loaded
// before a tab handler is called.
void QXHomeController::setTabImages(const char* common, const char* todo, const char* timeline,
                                    const char* remind) {
    const std::pair<QPushButton*, const char*> images[] = {
        {commonBtn, common}, {todoBtn, todo}, {timelineBtn, timeline}, {remindBtn, remind}};
    for (const auto& [button, name] : images) {
        button->setIcon(qx::ui::Images::iconNamed(name));
        button->setProperty("imageName", QString::fromLatin1(name));
    }
}

// Like the other two list tabs, this records the kind, re-queries that list, then switches page
// and icons. It reads the list again but starts no refresh chain.
void QXHomeController::commonEvent() {
    selectIndex_ = 0;
    requeryList(0);
    tabView()->setCurrentIndex(0);
    setTabImages("home_common_sel", "home_todo_nor", "home_timeline_nor", "home_remind_nor");
}

void QXHomeController::todoEvent() {
    selectIndex_ = 1;
    requeryList(1);
    tabView()->setCurrentIndex(1);
    setTabImages("home_common_nor", "home_todo_sel", "home_timeline_nor", "home_remind_nor");
}

void QXHomeController::timelineEvent() {
    selectIndex_ = 2;
    requeryList(2);
    tabView()->setCurrentIndex(2);
    setTabImages("home_common_nor", "home_todo_nor", "home_timeline_sel", "home_remind_nor");
}

// After a to-do press, selectIndex_ stays 1 while page 2 is shown. refreshChainDidEnd goes by the
// current page, so it still re-queries the timeline.
void QXHomeController::remindEvent() {
    // The timeline tab, with the kind of the refreshed list left as it was.
    tabView()->setCurrentIndex(2);
    setTabImages("home_common_nor", "home_todo_nor", "home_timeline_nor", "home_remind_sel");
}

// Only the named list is read again; the visible tab and its icon stay as they are. A notification
// without an object gives an empty kind, which matches no branch, and reminders share the
// timeline's list.
void QXHomeController::joinTeamReload(const qx::Notification& notification) {
    const std::string kind = notification.object ? notification.object->description() : "";
    if (kind == "common_note")
        requeryList(0);
    else if (kind == "todo_note")
        requeryList(1);
    else if (kind == "remind_note" || kind == "timeline_note")
        requeryList(2);
}
