/*
 * Builds the account centre's content: a column of four tabs beside a stack of three pages. Three
 * of the tabs go through setSelectIndex, which switches the stack and recolours the buttons; the
 * share tab instead opens a separate window and leaves the selection as it was. The page
 * controllers are created with this controller, while the widgets and the share window are made on
 * first need, so methods that touch a widget load the view first.
 */
#include "screens/account/QXMineController.h"

#include "screens/account/QXAbountController.h"
#include "screens/account/QXAccountController.h"
#include "screens/account/QXDeviceController.h"
#include "screens/account/QXSharePageStyle.h"
#include "screens/account/QXShareWindowController.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QPushButton* makeTab(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setFixedHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The textColor property holds the same colour as the style sheet, but in upper case.
void colourTab(QPushButton* button, bool selected) {
    const QColor color = selected ? QXWidgetColors::themeColor() : QXWidgetColors::text();
    button->setProperty("textColor", color.name().toUpper());
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; padding-left: 24px;"
                       " font-size: 14px; color: %1; background: %2; }")
            .arg(color.name(),
                 selected ? QStringLiteral("#EEF1FF") : QStringLiteral("transparent")));
}

} // namespace

QXMineController::QXMineController()
    : ViewController("QXMineController"), account_(std::make_unique<QXAccountController>()),
      about_(std::make_unique<QXAbountController>()),
      device_(std::make_unique<QXDeviceController>()) {}

// Defined here, where the page controllers are complete types: the header only declares them, and
// the unique_ptr members need the full types to delete them.
QXMineController::~QXMineController() = default;

QWidget* QXMineController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QXMineView");
    view->setAttribute(Qt::WA_StyledBackground);
    qx::sharestyle::paintWhite(view);
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* side = new QWidget(view);
    side->setObjectName("mineSide");
    side->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background on the column itself, off the widgets inside it.
    side->setStyleSheet(QStringLiteral("#mineSide { background: #F7F8FC; }"));
    side->setFixedWidth(160);
    auto* tabs = new QVBoxLayout(side);
    tabs->setContentsMargins(0, 24, 0, 0);
    tabs->setSpacing(4);
    accountBtn_ = makeTab(side, QStringLiteral("账号信息"));
    shareBtn_ = makeTab(side, QStringLiteral("我的分享"));
    deviceBtn_ = makeTab(side, QStringLiteral("登录设备"));
    aboutBtn_ = makeTab(side, QStringLiteral("关于我们"));
    // Coloured once here, as the share tab has no index and setSelectIndex never restyles it.
    colourTab(shareBtn_, false);
    for (QPushButton* tab : {accountBtn_, shareBtn_, deviceBtn_, aboutBtn_})
        tabs->addWidget(tab);
    tabs->addStretch();
    row->addWidget(side);

    tabView_ = new QStackedWidget(view);
    // The order of adding sets the page indexes: account 0, about 1, devices 2. It differs from
    // the order of the tabs on screen, so the click handlers and tabButton must follow this one.
    tabView_->addWidget(account_->view());
    tabView_->addWidget(about_->view());
    tabView_->addWidget(device_->view());
    row->addWidget(tabView_, 1);

    QObject::connect(accountBtn_, &QPushButton::clicked, view, [this] { setSelectIndex(0); });
    QObject::connect(aboutBtn_, &QPushButton::clicked, view, [this] { setSelectIndex(1); });
    QObject::connect(deviceBtn_, &QPushButton::clicked, view, [this] { setSelectIndex(2); });
    QObject::connect(shareBtn_, &QPushButton::clicked, view, [this] { shareEvent(); });
    return view;
}

void QXMineController::viewDidLoad() {
    setSelectIndex(selectIndex_);
}

QPushButton* QXMineController::tabButton(std::int64_t index) const {
    switch (index) {
    case 0:
        return accountBtn_;
    case 1:
        return aboutBtn_;
    case 2:
        return deviceBtn_;
    default:
        return nullptr;
    }
}

// Loads the view first, since the stack and buttons do not exist before that. An index outside 0
// to 2 changes nothing. The devices check has to come before the switch below: afterwards the
// current index would be 2 on a first press as well.
void QXMineController::setSelectIndex(std::int64_t index) {
    view();
    if (index < 0 || index > 2) return;
    // The devices tab pressed while its page is shown reads the list again (showing the page
    // does so by itself).
    if (index == 2 && tabView_->currentIndex() == 2 && device_->view()->isVisible())
        device_->refreshLoginDeviceData();
    selectIndex_ = index;
    tabView_->setCurrentIndex(static_cast<int>(index));
    for (std::int64_t i = 0; i < 3; ++i)
        colourTab(tabButton(i), i == index);
}

// The share window's controller is kept once made, so a later press only shows that window again
// and brings it to the front.
void QXMineController::shareEvent() {
    if (share_) {
        share_->window()->show();
        share_->window()->raise();
        share_->window()->activateWindow();
        return;
    }
    share_ = std::make_unique<QXShareWindowController>();
    QWidget* mine = view()->window();
    QWidget* window = share_->window();
    // A window of its own, centred over the account centre and kept above it (its flags,
    // frameless among them, kept).
    window->setParent(mine, window->windowFlags() | Qt::Window);
    // Moved only after setParent, which resets a widget's position. Half the size is taken off the
    // centre: a window 400 wide starts 200 left of it.
    window->move(mine->geometry().center() - QPoint(window->width() / 2, window->height() / 2));
    share_->showWindow();
}

void QXMineController::closeChildWindows() {
    // Checking isWindowLoaded avoids building a window just to close it.
    if (share_ && share_->isWindowLoaded()) share_->window()->close();
}
