// The common notes screen's pictures: the screen over a small account of notes (stored in a
// temporary HOME, no server), a private note's cover, the backup sheet over the screen, and a
// row menu (and its folder submenu) opened on it.
#include "NotesGalleryScenes.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "model/QXFolderModel.h"
#include "screens/notes/QXCommonController.h"
#include "screens/notes/QXCommonRecordController.h"

#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdlib>
#include <tuple>

namespace {

constexpr std::int64_t kDay = 86'400'000'000;
constexpr std::int64_t kNow = 1'741'600'000'000'000; // 2025-03-10

const char* kShoppingBody =
    R"({"version":"101","content":[)"
    R"({"type":0,"text":"周末要买的东西\n","font_size":"20","bold":"1","color":"#333333"},)"
    R"({"type":0,"text":"牛奶、鸡蛋、全麦面包\n","font_size":"16"},)"
    R"({"type":0,"text":"给妈妈的生日礼物：","font_size":"16"},)"
    R"({"type":0,"text":"一条丝巾","font_size":"16","color":"#E5533D","underline":"1"},)"
    R"({"type":0,"text":"\n记得带购物袋，","font_size":"16"},)"
    R"({"type":0,"text":"超市晚上九点关门","font_size":"16","background_color":"#FFF4C2"},)"
    R"({"type":0,"text":"。\n\nReading list: 三体、活着","font_size":"16"}]})";

std::string plainBody(const std::string& text) {
    return R"({"version":"101","content":[{"type":0,"text":")" + text + R"(","font_size":"16"}]})";
}

// A temporary HOME with a stored account and its notes, made once for the run.
bool prepareAccount() {
    static QTemporaryDir home;
    static bool ready = false;
    if (ready) return true;
    if (!home.isValid()) return false;
    setenv("HOME", QDir(home.path()).absolutePath().toLocal8Bit().constData(), 1);
    QXAccountModel account;
    account.user_id = "1001";
    account.username = "13800138000";
    account.session_id = "gallery";
    if (!QXAccountTools::saveAccount(account)) return false;
    struct Sample {
        const char* id;
        const char* title;
        std::string body;
        const char* theme;
        bool pinned;
        bool locked;
        const char* team;
    };
    const Sample samples[] = {
        {"n1", "周末购物清单", kShoppingBody, "theme1", true, false, ""},
        {"n2", "", plainBody("明天上午十点和设计组开会讨论新版首页"), "theme4", false, false, ""},
        {"n3", "团队周报", plainBody("本周完成：登录页改版、同步提速"), "theme7", false, false,
         "t1"},
        {"n4", "", plainBody("银行卡密码"), "theme10", false, true, ""},
        {"n5", "读书笔记", plainBody("《活着》：人是为活着本身而活着"), "theme12", false, false,
         ""},
        {"n6", "", plainBody(""), "theme2", false, false, ""},
    };
    std::int64_t stamp = kNow;
    for (const Sample& s : samples) {
        QXCommonModel note;
        note.note_id = s.id;
        note.title = s.title;
        note.setContent(s.body);
        note.theme = s.theme;
        note.privacy = s.locked ? "on" : "off";
        note.top = s.pinned ? "on" : "off";
        note.top_at = s.pinned ? stamp : 0;
        note.team_id = s.team;
        note.team_role = *s.team ? "team_creater" : "";
        note.create_at = note.update_at = stamp;
        stamp -= kDay;
        if (!note.saveToDB()) return false;
    }
    // Folders for the row menu's folder submenu: one with a sub-folder, newest first.
    const std::tuple<const char*, const char*, const char*> folders[] = {
        {"f1", "工作", ""}, {"f2", "项目", "f1"}, {"f3", "家", ""}};
    std::int64_t made = kNow;
    for (const auto& [id, name, parent] : folders) {
        QXFolderModel folder;
        folder.folder_id = id;
        folder.folder_name = name;
        folder.parent_folder_id = parent;
        folder.folder_create_at = made;
        made += kDay;
        if (!folder.saveToDB()) return false;
    }
    // Backups of the shopping list, newest first.
    const char* versions[] = {kShoppingBody,
                              R"({"version":"101","content":[{"type":0,"text":"牛奶、鸡蛋"}]})",
                              R"({"version":"101","content":[{"type":0,"text":"牛奶"}]})"};
    std::int64_t saved = kNow;
    for (const char* version : versions) {
        QXCommonModel note = *QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'n1'"));
        note.setContent(version);
        QXCommonRecordModel::storeBackup(note.kv_JSONObject(), saved);
        saved -= kDay / 3;
    }
    ready = true;
    return true;
}

// The screen in a window-sized host that keeps the controller alive with it.
struct ScreenHost : QWidget {
    std::unique_ptr<QXCommonController> screen = std::make_unique<QXCommonController>();
    explicit ScreenHost(const std::string& open) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen->view());
        resize(980, 620);
        // The whole list now, while this run's HOME is the one set up here (other scenes set
        // up their own).
        screen->searchCommonData();
        if (!open.empty()) screen->setupCommonTextViewDataCommonModel(open);
    }
    ~ScreenHost() override { delete screen->view(); }
};

// A sheet's or menu's content laid over the screen where the desktop shows it.
void overlay(QWidget* host, QWidget* content, QPoint at) {
    content->setParent(host, Qt::Widget);
    auto* shadow = new QGraphicsDropShadowEffect(content);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    content->setGraphicsEffect(shadow);
    content->move(at);
    content->show();
    content->raise();
}

std::shared_ptr<QWidget> screen(const std::string& open) {
    return std::make_shared<ScreenHost>(open);
}

std::shared_ptr<QWidget> screenWithBackups() {
    auto host = std::make_shared<ScreenHost>("n1");
    auto* sheet = new QXCommonRecordController;
    sheet->setTitle("周末购物清单");
    sheet->setNote_id("n1");
    sheet->setAutoFillBackground(true);
    sheet->resize(640, 460);
    overlay(host.get(), sheet, QPoint((host->width() - 640) / 2, 0));
    return host;
}

std::shared_ptr<QWidget> screenWithRowMenu() {
    auto host = std::make_shared<ScreenHost>("n1");
    QMenu* menu = host->screen->menubarView()->rowMenu("n3").release();
    menu->adjustSize();
    overlay(host.get(), menu, QPoint(150, 150));
    return host;
}

// The row menu with its folder submenu open beside it ("无", then the folders).
std::shared_ptr<QWidget> screenWithFolderMenu() {
    auto host = std::make_shared<ScreenHost>("n1");
    QMenu* menu = host->screen->menubarView()->rowMenu("n2").release();
    menu->adjustSize();
    overlay(host.get(), menu, QPoint(150, 150));
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("文件夹")) {
            QMenu* folders = action->menu();
            folders->adjustSize();
            overlay(host.get(), folders,
                    QPoint(150 + menu->width() - 4, 150 + menu->actionGeometry(action).top()));
        }
    return host;
}

} // namespace

std::vector<NotesGalleryScene> commonScreenScenes() {
    if (!prepareAccount()) return {};
    return {
        {QStringLiteral("common_screen"), screen("n1")},
        {QStringLiteral("common_screen_private"), screen("n4")},
        {QStringLiteral("common_screen_backup_sheet"), screenWithBackups()},
        {QStringLiteral("common_screen_row_menu"), screenWithRowMenu()},
        {QStringLiteral("common_screen_folder_menu"), screenWithFolderMenu()},
    };
}
