/*
 * Shows the version above a column of link buttons and opens a web page when one is clicked. A
 * single table supplies the tag, title and path of each link: loadView makes a button per entry
 * and stores the tag on it, a click hands the tag to abountEvent, and pageURL looks it up again to
 * build the address.
 */
#include "screens/account/QXAbountController.h"

#include "model/QXString.h"
#include "platform/ui/URLOpener.h"
#include "screens/account/QXSharePageStyle.h"
#include "sync/QXServerAddress.h"
#include "widgets/QXWidgetColors.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The path starts with a slash because pageURL appends it to the base address as it stands.
struct Page {
    int tag;
    const char* title;
    const char* path;
};
// The order here is the order on screen. Tags must differ, since pageURL and linkButton both stop
// at the first match.
constexpr Page kPages[] = {{101, "联系我们", "/contact.html"},
                           {102, "使用帮助", "/userHelpMac"},
                           {103, "下载中心", "/downloadCenter.html"},
                           {104, "用户协议", "/ios_yonghuxieyi.html"},
                           {105, "隐私政策", "/ios_yinsizhengce.html"}};

} // namespace

QXAbountController::QXAbountController() : ViewController("QXAbountController") {}

std::string QXAbountController::pageURL(int tag) {
    for (const Page& page : kPages)
        if (page.tag == tag) return QXServerAddress::webSiteBaseURL() + page.path;
    return {};
}

// A tag outside the table, such as 106, gives an empty address and opens nothing.
void QXAbountController::abountEvent(int tag) {
    const std::string url = pageURL(tag);
    if (!url.empty()) qx::ui::URLOpener::openURL(url);
}

// Searches by the property that loadView sets, so a tag without a button gives null.
QPushButton* QXAbountController::linkButton(int tag) {
    for (auto* button : view()->findChildren<QPushButton*>())
        if (button->property("tag").toInt() == tag) return button;
    return nullptr;
}

QWidget* QXAbountController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QXAbountView");
    view->setAttribute(Qt::WA_StyledBackground);
    qx::sharestyle::paintWhite(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(36, 40, 36, 28);
    column->setSpacing(10);
    auto* name = new QLabel(QStringLiteral("qxnotes"), view);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color: #333333; font-size: 20px; font-weight: 600;"));
    column->addWidget(name);
    versionLab_ = new QLabel(view);
    versionLab_->setObjectName("versionLab");
    versionLab_->setAlignment(Qt::AlignCenter);
    versionLab_->setStyleSheet(QStringLiteral("color: #999999; font-size: 13px;"));
    versionLab_->setText(
        QStringLiteral("当前版本：%1").arg(QString::fromStdString(QXString::currentVersion())));
    column->addWidget(versionLab_);
    column->addSpacing(24);
    for (const Page& page : kPages) {
        auto* button = new QPushButton(QString::fromUtf8(page.title) + QStringLiteral("  ›"), view);
        button->setProperty("tag", page.tag);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(40);
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-bottom: 1px solid %1;"
                           " color: #333333; background: transparent; font-size: 14px;"
                           " text-align: left; padding-left: 4px; }"
                           "QPushButton:hover { color: %2; }")
                .arg(QXWidgetColors::border().name(), QXWidgetColors::themeColor().name()));
        // The view is the connection's context, so the connection ends with it. The tag is copied
        // into the lambda.
        QObject::connect(button, &QPushButton::clicked, view,
                         [this, tag = page.tag] { abountEvent(tag); });
        column->addWidget(button);
    }
    // The stretch takes the spare height and keeps the fixed-height buttons together at the top.
    column->addStretch();
    return view;
}
