// A toast asked for while a sheet is shown over the window (a request failing while the user
// reads "是否确定退出当前账号？"): the toast shows in the window, below the sheet, so both texts
// can be read, whichever of the two windows is key.
#include "platform/ui/Alert.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Sheet.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXToastView.h"

#include "WidgetTestSupport.h"

#include <QLabel>
#include <QMessageBox>

#include <memory>

namespace {

class ToastOverSheetTest : public ClockTest {};

QRect globalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The sheet kinds of the program: an alert's box and a prompt sheet, each with its question.
struct ShownSheet {
    std::unique_ptr<qx::ui::Alert> alert;
    std::unique_ptr<QXPromptWindowController> prompt;
    QWidget* sheet = nullptr;
    QWidget* text = nullptr;

    ShownSheet(bool isAlert, QWidget* window) {
        if (isAlert) {
            alert = std::make_unique<qx::ui::Alert>();
            alert->setAlertStyle(qx::ui::Alert::Style::Informational);
            alert->setMessageText(QStringLiteral("是否确定退出当前账号？"));
            alert->addButtonWithTitle(QStringLiteral("确定"));
            alert->addButtonWithTitle(QStringLiteral("取消"));
            alert->beginSheetModalForWindow(window, [](qx::ui::ModalResponse) {});
            sheet = alert->messageBox();
            text = sheet->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        } else {
            prompt = std::make_unique<QXPromptWindowController>();
            prompt->setContent("是否确定退出当前账号？", "确定", "取消");
            prompt->beginSheetModalForWindow(window, [](qx::ui::ModalResponse) {});
            sheet = prompt->window();
            text = prompt->promptController()->contentLab();
        }
    }
};

TEST_F(ToastOverSheetTest, TheToastLiesInTheWindowBelowTheSheet) {
    struct Case {
        const char* what;
        bool alert;
        bool sheetIsKey;
    };
    const Case cases[] = {{"alert, key", true, true},
                          {"alert, window key", true, false},
                          {"prompt sheet, key", false, true},
                          {"prompt sheet, window key", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = keyWindow(800, 600);
        ShownSheet shown(c.alert, window.get());
        ASSERT_TRUE(shown.sheet && shown.text);
        settle();
        ASSERT_TRUE(shown.sheet->isVisible());
        QApplication::setActiveWindow(c.sheetIsKey ? shown.sheet : window.get());
        ASSERT_EQ(qx::ui::KeyWindow::keyWindow(), c.sheetIsKey ? shown.sheet : window.get());

        QXToastView* toast = QXToastView::showTipMessageInWindow("网络连接失败，请检查网络后重试");
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->window(), window.get());
        const QRect label = globalRect(toast->contentLabel());
        EXPECT_FALSE(label.intersects(globalRect(shown.text)));
        // Not behind the sheet either (a window of its own, drawn over the window's content).
        EXPECT_FALSE(label.intersects(shown.sheet->geometry()));
        EXPECT_TRUE(globalRect(window.get()).contains(label));
        EXPECT_EQ(label.top(), shown.sheet->geometry().bottom() + 1 + QXToastView::kSheetGap);
        EXPECT_NEAR(label.center().x(), globalRect(window.get()).center().x(), 1);
        toast->hide();
        toast->deleteLater();
    }
}

// The activity toast, whose frame is a band above the window's middle (from 50 down in a window
// 700 high, where the sheet is), keeps clear as well.
TEST_F(ToastOverSheetTest, TheActivityToastKeepsClearToo) {
    auto window = keyWindow(800, 700);
    ShownSheet shown(true, window.get());
    settle();
    QXToastView* toast = QXToastView::showActivityMessageInWindow("加载中");
    const QRect label = globalRect(toast->contentLabel());
    EXPECT_FALSE(label.intersects(shown.sheet->geometry()));
    EXPECT_TRUE(globalRect(window.get()).contains(label));
    QXToastView::hideHUD();
}

// With no sheet shown the toast stays where it always was.
TEST_F(ToastOverSheetTest, WithoutASheetTheToastStaysAtTheTop) {
    auto window = keyWindow(800, 600);
    QXToastView* toast = QXToastView::showTipMessageInWindow("保存成功");
    EXPECT_EQ(toast->contentLabel()->y(), 20);
    EXPECT_EQ(toast->geometry(), QRect(0, 0, 800, 600));
}

} // namespace
