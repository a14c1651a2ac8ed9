#include "platform/ui/Alert.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Sheet.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXSecondaryWindow.h"
#include "widgets/QXSheetStyle.h"
#include "widgets/QXWindowCorners.h"

#include "WidgetTestSupport.h"
#include "ui_support/SheetBackground.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <string>

using namespace std::chrono_literals;

namespace {

class PromptTest : public ClockTest {};

// The program's two kinds of sheet shown at once on one window: a prompt ("退出登录？", "确定"
// and "取消") and a name sheet titled "重命名".
struct BothSheets {
    QXPromptWindowController prompt;
    QXCommonAddWindowController name;
    explicit BothSheets(QWidget* parent) {
        prompt.setContent("退出登录？", "确定", "取消");
        prompt.beginSheetModalForWindow(parent, [](qx::ui::ModalResponse) {});
        name.setTitle(QStringLiteral("重命名"));
        name.beginSheetModalForWindow(parent, [](qx::ui::ModalResponse) {});
    }
};

TEST_F(PromptTest, ConfirmEndsWithOneAndCallsTheBlockOnce) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXPromptWindowController prompt;
    prompt.setContent("确定删除这条便签吗？", "删除", "取消");
    prompt.beginSheetModalForWindow(parent.get(),
                                    [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    std::vector<long> calls;
    prompt.promptController()->doublePromptBlock = [&](long v) { calls.push_back(v); };
    ASSERT_TRUE(prompt.window()->isVisible());
    EXPECT_TRUE(qx::ui::Sheet::isSheet(prompt.window()));
    QTest::mouseClick(prompt.promptController()->completeBtn(), Qt::LeftButton);
    QTest::mouseClick(prompt.promptController()->completeBtn(), Qt::LeftButton);
    EXPECT_EQ(codes, std::vector<qx::ui::ModalResponse>{1});
    EXPECT_EQ(calls, std::vector<long>{1});
    EXPECT_FALSE(prompt.window()->isVisible());
}

// With or without a window manager: no title bar (no second close button), a grey edge, a
// Chinese title, and the same button order as the alerts ("取消" left, "确定" right).
TEST_F(PromptTest, SheetsAreFramelessWithAnEdgeAndAChineseTitle) {
    auto parent = keyWindow();
    BothSheets shown(parent.get());
    const std::pair<QWidget*, QString> sheets[] = {{shown.prompt.window(), QStringLiteral("提示")},
                                                   {shown.name.window(), QStringLiteral("重命名")}};
    for (const auto& [sheet, title] : sheets) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_FALSE(sheet->windowFlags() & Qt::WindowTitleHint);
        QXWindowCorners* corners = QXWindowCorners::of(sheet);
        ASSERT_NE(corners, nullptr);
        EXPECT_TRUE(corners->edgeColor().isValid());
        EXPECT_EQ(sheet->windowTitle(), title);
    }
    EXPECT_LT(shown.prompt.promptController()->cancelBtn()->x(),
              shown.prompt.promptController()->completeBtn()->x());
}

// Without a compositor the desktop shows a pixel's colour darkened by its transparency, inside
// the window's shape. At the rounded corners of the sheets and the secondary windows, every pixel
// the shape keeps is light (the white sheet or its grey edge), at 1x and 2x; beyond it, nothing.
TEST_F(PromptTest, NoDarkPixelAtTheRoundedCornersAtOneAndTwoTimes) {
    auto parent = keyWindow();
    BothSheets shown(parent.get());
    QWidget secondary;
    secondary.resize(300, 200);
    auto* body = new QWidget(&secondary); // a secondary window's white content
    body->setGeometry(secondary.rect());
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    QXSecondaryWindow::install(&secondary);
    const std::pair<QWidget*, const char*> windows[] = {{shown.prompt.window(), "prompt"},
                                                        {shown.name.window(), "name"},
                                                        {&secondary, "secondary"}};
    for (const auto& [window, what] : windows) {
        QXWindowCorners* corners = QXWindowCorners::of(window);
        ASSERT_NE(corners, nullptr) << what;
        const QRegion shape = QXWindowCorners::shapeFor(window->size(), corners->radius());
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(std::string(what) + " at " + std::to_string(ratio) + "x");
            QImage image(window->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            window->render(&image);
            const int band = int(std::ceil(corners->radius())) * ratio + ratio;
            int dark = 0, shown = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const bool nearX = x < band || x >= image.width() - band;
                    const bool nearY = y < band || y >= image.height() - band;
                    if (!nearX || !nearY) continue;
                    const QRgb pixel = image.pixel(x, y); // premultiplied: as shown over black
                    if (!shape.contains(QPoint(x / ratio, y / ratio))) {
                        EXPECT_EQ(qAlpha(pixel), 0) << x << "," << y;
                        continue;
                    }
                    ++shown;
                    const QRgb over = qPremultiply(pixel);
                    if (std::min({qRed(over), qGreen(over), qBlue(over)}) < 0xA0) {
                        ++dark;
                        ADD_FAILURE() << "dark pixel " << x << "," << y << ": " << std::hex << over;
                    }
                }
            EXPECT_GT(shown, 0);
            EXPECT_EQ(dark, 0);
        }
    }
}

TEST_F(PromptTest, CancelEndsTheSheetWithoutTheBlock) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXPromptWindowController prompt;
    prompt.setContent("退出登录？", "确定", "取消");
    prompt.beginSheetModalForWindow(parent.get(),
                                    [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    int calls = 0;
    prompt.promptController()->doublePromptBlock = [&](long) { ++calls; };
    QTest::mouseClick(prompt.promptController()->cancelBtn(), Qt::LeftButton);
    EXPECT_EQ(codes, std::vector<qx::ui::ModalResponse>{1});
    EXPECT_EQ(calls, 0);
}

TEST_F(PromptTest, EmptyCancelTitleHidesItAndCentresConfirm) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXPromptWindowController two, one;
    two.setContent("文本", "确定", "取消");
    one.setContent("文本", "知道了", "");
    two.beginSheetModalForWindow(parent.get(),
                                 [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    one.beginSheetModalForWindow(parent.get(),
                                 [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    auto* c1 = one.promptController();
    EXPECT_FALSE(c1->cancelBtn()->isVisible());
    EXPECT_EQ(c1->constantCompleteBtnCenterX(), 0);
    EXPECT_NEAR(c1->completeBtn()->geometry().center().x(), c1->width() / 2, 1);
    auto* c2 = two.promptController();
    EXPECT_TRUE(c2->cancelBtn()->isVisible());
    EXPECT_GT(c2->completeBtn()->x(), c2->cancelBtn()->x() + c2->cancelBtn()->width());
}

TEST_F(PromptTest, HeightFollowsTheText) {
    QXPromptWindowController shortOne, longOne;
    shortOne.setContent("一行", "确定", "取消");
    longOne.setContent("第一行\n第二行\n第三行", "确定", "取消");
    QFont font;
    font.setPixelSize(14);
    int lineHeight = QFontMetrics(font).lineSpacing();
    EXPECT_GE(shortOne.window()->height(), 120 + lineHeight - 1);
    EXPECT_LT(shortOne.window()->height(), 120 + 2 * lineHeight);
    EXPECT_GE(longOne.window()->height() - shortOne.window()->height(), 2 * lineHeight - 2);
}

class NameSheetTest : public ClockTest {};

TEST_F(NameSheetTest, ConfirmOnlyWithTextAndReturnConfirmsOnce) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXCommonAddWindowController sheet;
    sheet.setTitle("新增便签");
    EXPECT_EQ(sheet.addController(), nullptr);
    sheet.beginSheetModalForWindow(parent.get(),
                                   [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    auto* c = sheet.addController();
    ASSERT_TRUE(c);
    QStringList names;
    c->commonAddBlock = [&](const QString& name) { names << name; };
    EXPECT_EQ(c->titleLab()->text(), "新增便签");
    EXPECT_FALSE(c->completeBtn()->isEnabled());
    EXPECT_EQ(qx::ui::Layer::opacity(c->completeBtn()), 0.5);

    QTest::keyClick(c->nameTF(), Qt::Key_Return); // empty: nothing, the sheet stays
    EXPECT_TRUE(sheet.window()->isVisible());
    EXPECT_TRUE(codes.empty());

    typeText(c->nameTF(), "购物");
    EXPECT_TRUE(c->completeBtn()->isEnabled());
    EXPECT_EQ(qx::ui::Layer::opacity(c->completeBtn()), 1.0);
    QTest::keyClick(c->nameTF(), Qt::Key_Return, Qt::ShiftModifier);
    typeText(c->nameTF(), "清单");
    EXPECT_EQ(c->nameTF()->toPlainText(), "购物\n清单");
    EXPECT_TRUE(sheet.window()->isVisible());

    QTest::keyClick(c->nameTF(), Qt::Key_Return);
    c->completeBtnEvent(); // a click landing after Return confirms nothing more
    EXPECT_EQ(names, QStringList{"购物\n清单"});
    EXPECT_EQ(codes, std::vector<qx::ui::ModalResponse>{1});
}

TEST_F(NameSheetTest, CloseCallsNothing) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXCommonAddWindowController sheet;
    sheet.setTitle("重命名");
    sheet.setName("旧名字");
    sheet.beginSheetModalForWindow(parent.get(),
                                   [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    int calls = 0;
    sheet.addController()->commonAddBlock = [&](const QString&) { ++calls; };
    QTest::mouseClick(sheet.addController()->closeBtn(), Qt::LeftButton);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(codes, std::vector<qx::ui::ModalResponse>{1});
}

TEST_F(NameSheetTest, StartNameEnablesConfirmWhenTheFieldTakesFocus) {
    auto parent = keyWindow();
    std::vector<qx::ui::ModalResponse> codes;
    QXCommonAddWindowController sheet;
    sheet.setName("旧名字");
    sheet.beginSheetModalForWindow(parent.get(),
                                   [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    auto* c = sheet.addController();
    EXPECT_EQ(c->nameTF()->toPlainText(), "旧名字");
    advance(250ms);
    EXPECT_TRUE(c->completeBtn()->isEnabled());
    EXPECT_EQ(qx::ui::Layer::opacity(c->completeBtn()), 1.0);
}

// A rename typed at once: Ctrl+A and the new name reach the field before it takes the focus
// itself, and that late focus keeps the selection and caret the keys made.
TEST_F(NameSheetTest, SelectAllTypedAtOnceOnTheStartNameReplacesIt) {
    auto parent = keyWindow();
    QXCommonAddWindowController sheet;
    sheet.setName("line");
    sheet.beginSheetModalForWindow(parent.get(), [](qx::ui::ModalResponse) {});
    auto* c = sheet.addController();
    c->nameTF()->setFocus();
    QTest::keyClick(c->nameTF(), Qt::Key_A, Qt::ControlModifier);
    advance(250ms);
    typeText(c->nameTF(), "renamed");
    EXPECT_EQ(c->nameTF()->toPlainText(), "renamed");
    // Untouched before it takes the focus, the caret stands after the start name.
    QXCommonAddWindowController other;
    other.setName("line");
    other.beginSheetModalForWindow(parent.get(), [](qx::ui::ModalResponse) {});
    advance(250ms);
    typeText(other.addController()->nameTF(), "2");
    EXPECT_EQ(other.addController()->nameTF()->toPlainText(), "line2");
}

// The keys of a fast typist, sent as the platform sends them between the sheet's showing and
// its activation: addressed to the window that still has the keyboard.
void typeIntoWindow(QWindow* window, const char* keys) {
    for (const char* key = keys; *key; ++key)
        QTest::keyClick(window, *key);
}

// A window with a note open (its text field has the keyboard) and a button.
struct NoteWindow {
    std::unique_ptr<QWidget> window;
    QPlainTextEdit* note = nullptr;
    QPushButton* button = nullptr;
    std::shared_ptr<int> clicks = std::make_shared<int>(0);
};

NoteWindow noteWindow(std::unique_ptr<QWidget> window) {
    NoteWindow w{std::move(window)};
    w.note = new QPlainTextEdit(w.window.get());
    w.note->setGeometry(0, 60, 400, 240);
    w.note->setPlainText(QStringLiteral("读书笔记"));
    w.note->moveCursor(QTextCursor::End);
    w.button = new QPushButton(QStringLiteral("+"), w.window.get());
    w.button->setGeometry(10, 10, 40, 30);
    QObject::connect(w.button, &QPushButton::clicked, [clicks = w.clicks] { ++*clicks; });
    w.note->show();
    w.button->show();
    w.note->setFocus();
    return w;
}

// A sheet is modal to its window from the moment it is asked for: keys typed before it has
// the keyboard go into its field (Return confirms the name), never into the note behind; the
// window takes no click meanwhile; once the sheet is gone the window has its keys again.
TEST_F(NameSheetTest, KeysTypedBeforeTheSheetHasTheKeyboardGoIntoIt) {
    NoteWindow behind = noteWindow(keyWindow());
    QWindow* window = behind.window->windowHandle();
    ASSERT_NE(window, nullptr);
    typeIntoWindow(window, "q");
    ASSERT_EQ(behind.note->toPlainText(), QStringLiteral("读书笔记q"));

    std::vector<qx::ui::ModalResponse> codes;
    QXCommonAddWindowController sheet;
    sheet.setTitle("新增便签");
    sheet.beginSheetModalForWindow(behind.window.get(),
                                   [&](qx::ui::ModalResponse code) { codes.push_back(code); });
    QStringList names;
    sheet.addController()->commonAddBlock = [&](const QString& name) { names << name; };
    typeIntoWindow(window, "trip");
    QTest::mouseClick(window, Qt::LeftButton, {}, behind.button->geometry().center());
    EXPECT_EQ(sheet.addController()->nameTF()->toPlainText(), QStringLiteral("trip"));
    QTest::keyClick(window, Qt::Key_Return);

    EXPECT_EQ(names, QStringList{QStringLiteral("trip")});
    EXPECT_EQ(codes, std::vector<qx::ui::ModalResponse>{1});
    EXPECT_FALSE(sheet.window()->isVisible());
    EXPECT_EQ(behind.note->toPlainText(), QStringLiteral("读书笔记q"));
    EXPECT_EQ(*behind.clicks, 0);

    typeIntoWindow(window, "x");
    QTest::mouseClick(window, Qt::LeftButton, {}, behind.button->geometry().center());
    EXPECT_EQ(behind.note->toPlainText(), QStringLiteral("读书笔记qx"));
    EXPECT_EQ(*behind.clicks, 1);
}

// A prompt has no field: Return typed before it has the keyboard answers its default button,
// and the note behind gets no line break.
TEST_F(PromptTest, ReturnTypedBeforeThePromptHasTheKeyboardAnswersIt) {
    NoteWindow behind = noteWindow(keyWindow());
    QXPromptWindowController prompt;
    prompt.setContent("是否确认删除", "确定", "取消");
    std::vector<long> calls;
    prompt.beginSheetModalForWindow(behind.window.get(), [](qx::ui::ModalResponse) {});
    prompt.promptController()->doublePromptBlock = [&](long v) { calls.push_back(v); };
    QTest::keyClick(behind.window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(calls, std::vector<long>{1});
    EXPECT_FALSE(prompt.window()->isVisible());
    EXPECT_EQ(behind.note->toPlainText(), QStringLiteral("读书笔记"));
}

// The delayed focus finds nothing when the sheet went away first.
TEST_F(NameSheetTest, DelayedFocusAfterTheSheetIsGone) {
    {
        QXCommonAddWindowController sheet;
        sheet.window();
    }
    advance(250ms);
    SUCCEED();
}

// Every sheet is a frameless, translucent window (for its rounded corners): it still draws a
// white panel inside its outline, where a translucent window draws nothing of its own (grey text
// on black on the desktop).
TEST_F(PromptTest, EverySheetDrawsAWhitePanelInItsTranslucentWindow) {
    auto parent = keyWindow(600, 400);
    QXPromptWindowController prompt;
    prompt.setContent(QStringLiteral("是否确认删除？"), QStringLiteral("确定"),
                      QStringLiteral("取消"));
    prompt.beginSheetModalForWindow(parent.get(), [](qx::ui::ModalResponse) {});
    QXCommonAddWindowController name;
    name.setTitle(QStringLiteral("新增便签"));
    name.beginSheetModalForWindow(parent.get(), [](qx::ui::ModalResponse) {});
    // A sheet of the program's look whose only content is a label: the white is its own.
    QDialog bare;
    QXSheetStyle::styleSheetWindow(&bare);
    bare.resize(300, 140);
    auto* column = new QVBoxLayout(&bare);
    column->addWidget(new QLabel(QStringLiteral("最多输入10000字"), &bare));
    qx::ui::Sheet::beginSheet(&bare, parent.get());
    qx::ui::Alert alert;
    alert.setMessageText(QStringLiteral("是否确认删除？"));
    alert.addButtonWithTitle(QStringLiteral("确定"));
    alert.addButtonWithTitle(QStringLiteral("取消"));
    alert.beginSheetModalForWindow(parent.get(), [](qx::ui::ModalResponse) {});
    const std::pair<QWidget*, const char*> sheets[] = {{prompt.window(), "prompt"},
                                                       {name.window(), "name sheet"},
                                                       {&bare, "styled sheet"},
                                                       {alert.messageBox(), "alert"}};
    for (const auto& [sheet, what] : sheets) {
        SCOPED_TRACE(what);
        expectWhiteSheet(sheet);
    }
    EXPECT_TRUE(prompt.window()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(bare.testAttribute(Qt::WA_TranslucentBackground));
}

} // namespace
