// qx_account_gallery <folder>: pictures of the folder outline, the recycle bin, the join-team
// sheet, the share sheet and list, the account centre and the new-version prompt, one
// <scene>@<ratio>x.png each. Runs on its own temporary HOME with a local account and local
// rows; the server lists (shares, devices) are filled in directly.
#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXFolderModel.h"
#include "model/QXNoteContent.h"
#include "model/QXRecycleModel.h"
#include "model/QXShareModel.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/account/QXAbountController.h"
#include "screens/account/QXAccountController.h"
#include "screens/account/QXDeviceController.h"
#include "screens/account/QXDeviceListModel.h"
#include "screens/account/QXFolderController.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXJoinTeamController.h"
#include "screens/account/QXJoinTeamWindowController.h"
#include "screens/account/QXMineController.h"
#include "screens/account/QXMineWindowController.h"
#include "screens/account/QXRecycleController.h"
#include "screens/account/QXRecycleWindowController.h"
#include "screens/account/QXShareController.h"
#include "screens/account/QXShareListModel.h"
#include "screens/account/QXShareModifyController.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/account/QXShareWindowController.h"
#include "screens/account/QXUpdateApplicationWindowController.h"
#include "widgets/QXAppearance.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXPageNumberView.h"
#include "widgets/QXPopMenuView.h"
#include "widgets/QXPromptWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Lets the window server map and paint (real time: this program draws for a person).
void letPaint() {
    // Pumps for at least 300 ms, in slices of up to 50 ms, rather than until something is ready.
    // Qt events and the app's own main queue are both served, since a screen may need work from
    // either before its picture is complete.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        qx::dispatch::MainLoop::drain();
    }
}

// Seconds, not microseconds: the places below that need microseconds multiply by 1000000
// themselves.
constexpr std::int64_t kTen = 1796090400LL; // 2026-12-01 10:00 in Shanghai

// Fills the temporary HOME's storage once, before the first scene. The scenes refer to these rows
// by id ("f3", "s1", "r1"), so changing the order of an array here changes which row they show.
void seedLocalRows() {
    QXAccountModel account;
    account.user_id = "gallery";
    account.username = "13800138000";
    account.nickname = "小安";
    account.sms_count = "25";
    account.sms_phonenumber = "13800138000";
    account.session_id = "gallery";
    QXAccountTools::saveAccount(account);

    const char* tops[] = {"工作", "生活", "读书笔记", "旅行计划"};
    for (int i = 0; i < 4; ++i) {
        QXFolderModel f;
        f.folder_id = "f" + std::to_string(i);
        f.folder_name = tops[i];
        // Each folder is one second later than the one before, which gives the four distinct
        // creation times. The value stays in seconds, unlike delete_at below.
        f.folder_create_at = kTen + i;
        f.saveToDB();
    }
    // The second name carries a quote, a percent sign and an ampersand, characters that queries or
    // widget labels may treat specially. It gets id "s1", the folder that the
    // folder_popover_marked scene passes as marked.
    const std::pair<const char*, const char*> subs[] = {
        {"f0", "周报"}, {"f0", "项目甲 ' % &"}, {"f3", "京都"}};
    int n = 0;
    for (const auto& [parent, name] : subs) {
        QXFolderModel f;
        f.folder_id = "s" + std::to_string(n);
        f.parent_folder_id = parent;
        f.folder_name = name;
        // The n++ must stay in this last use of n, after folder_id has read it. The offset of 10
        // puts subfolders after the top folders: "s0" is at kTen + 10, while "f3" is at kTen + 3.
        f.folder_create_at = kTen + 10 + n++;
        f.saveToDB();
    }
    // The four pairs cover a title without content, content without a title, neither title nor
    // words, and a title with a date in it.
    const std::pair<const char*, std::string> notes[] = {
        {"周末采购清单", ""},
        {"",
         QXNoteContent::contentWithText("今天读完了《百年孤独》的第一部分，记下几处喜欢的句子")},
        {"", QXNoteContent::contentWithText("")},
        {"会议纪要 12/01", ""}};
    n = 0;
    for (const auto& [title, content] : notes) {
        QXRecycleModel r;
        r.note_id = "r" + std::to_string(n);
        r.note_type = "common_note";
        r.title = title;
        r.content = content;
        // Deletions are five minutes apart, in microseconds: "r0" at 10:00, "r1" at 10:05, "r3" at
        // 10:15. The n++ comes after note_id has used n.
        r.delete_at = (kTen + 300 * n++) * 1000000;
        r.saveToDB();
    }
}

// Builds the rows in memory without saving them or asking a server. Between them they cover
// private and public, permanent and limited, expired, and expired with the note deleted. A new
// object is made per call, so ticking rows in one scene does not carry over to the next.
std::vector<std::shared_ptr<QXShareModel>> sampleShares() {
    std::vector<std::shared_ptr<QXShareModel>> shares;
    struct Row {
        const char* title;
        const char* type;
        const char* validity;
        int days;
        bool expired, deleted;
    } rows[] = {{"周末采购清单", "private", "default_duration", 3, false, false},
                {"读书笔记：百年孤独", "public", "permanent", 0, false, false},
                {"旅行计划 · 京都", "public", "default_duration", 0, true, false},
                {"会议纪要 12/01", "private", "default_duration", 0, true, true},
                {"家庭账本", "public", "default_duration", 28, false, false}};
    int n = 0;
    for (const Row& row : rows) {
        auto s = std::make_shared<QXShareModel>();
        s->share_id = "share" + std::to_string(n);
        s->note_title = row.title;
        s->share_type = row.type;
        s->validity_type = row.validity;
        s->remaining_days = row.days;
        s->is_expired = row.expired;
        s->is_note_deleted = row.deleted;
        // One hour back per row, so the list runs from newest to oldest: "share0" at 10:00,
        // "share4" at 06:00.
        s->create_at = (kTen - 3600 * n++) * 1000000;
        s->share_link = "https://share.qxnotes.invalid/s/k3v9x2";
        s->access_pwd = "Ab3x";
        shares.push_back(s);
    }
    return shares;
}

// The name becomes part of the picture's file name. The function builds the scene when called and
// returns the widget to grab; a null result counts as a failure.
struct Scene {
    QString name;
    std::function<QWidget*()> show;
};

// What the current scene must undo once its picture is taken. Helpers append as they create
// things, and main runs the list backwards and empties it before the next scene.
std::vector<std::function<void()>> cleanups;
// Takes ownership of a controller and keeps it alive until the scene's cleanup, so the raw pointer
// returned is good only within that scene. The pointer must be read before the move empties the
// unique_ptr.
template <class T> T* keep(std::unique_ptr<T> object) {
    T* raw = object.get();
    // std::function needs a copyable callable, which a lambda holding a unique_ptr is not, hence
    // the shared_ptr. The lambda is mutable so that reset() can let the object go at its turn in
    // the reverse order, not later when the list is cleared.
    auto shared = std::shared_ptr<T>(std::move(object));
    cleanups.push_back([shared]() mutable { shared.reset(); });
    return raw;
}

// Puts a controller's view in a plain window of the given size. The layout makes the view a child
// of that window, so the controller has to be kept before this is called: its cleanup then runs
// after the window's close.
QWidget* opener(QWidget* content, int width, int height) {
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setStyleSheet(QStringLiteral("background: #E9ECF5;"));
    window->resize(width, height);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(content, 0, Qt::AlignTop | Qt::AlignLeft);
    window->show();
    cleanups.push_back([window] { window->close(); });
    return window;
}

QXFolderController* folderOutline() {
    auto* controller = keep(std::make_unique<QXFolderController>());
    controller->view()->setFixedWidth(QXFolderController::kWidth);
    return controller;
}

// The pop-over a note screen opens under its folder button, `marked` filtering its list.
QWidget* folderPopover(const std::string& marked) {
    // The window's close is registered before the pop-over is kept, so in the reverse run the
    // pop-over goes first, while the button it was given still exists.
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setStyleSheet(QStringLiteral("background: #E9ECF5;"));
    window->resize(360, 480);
    auto* button = new QPushButton(QStringLiteral("文件夹"), window);
    button->setGeometry(20, 20, 80, 30);
    window->show();
    cleanups.push_back([window] { window->close(); });
    // The window is shown and painted before the pop-over is made, so that the button already has
    // its place on the screen.
    letPaint();
    auto* popover = keep(std::make_unique<QXFolderPopover>(
        button, [](const std::shared_ptr<QXFolderModel>&, const QString&) {}, marked));
    letPaint();
    // This is the window holding the pop-over's view, which is what the picture should show, not
    // the opener behind the button.
    return popover->controller()->view()->window();
}

// No folders at all: the rows are taken away for the picture and put back after it.
QWidget* emptyFolderPopover() {
    auto rows = QXFolderModel::searchWithWhere();
    for (const auto& row : rows)
        row->deleteToDB();
    // Registered before folderPopover adds its own cleanups, so it runs last: the rows come back
    // once the pop-over is gone. The lambda holds its own copy of the row pointers, which keeps
    // the deleted models alive to be saved again. Without it, later scenes would have no folders
    // to show.
    cleanups.push_back([rows] {
        for (const auto& row : rows)
            row->saveToDB();
    });
    return folderPopover({});
}

// With details the share looks like one the server already knows, with an id, link, password and
// seven days' validity. Without them it is a new permanent share with no id. The same flag is
// passed on to the sheet.
QXShareModifyWindowController* shareSheet(bool details, bool isPrivate) {
    QXShareModel share;
    share.note_title = "周末采购清单";
    share.note_type = "common_note";
    share.validity_type = details ? "default_duration" : "permanent";
    share.validity_duration = details ? "7d" : "";
    share.share_type = isPrivate ? "private" : "public";
    if (details) {
        share.share_id = "share0";
        share.share_link = "https://share.qxnotes.invalid/s/k3v9x2";
        share.access_pwd = "Ab3x";
    }
    auto* sheet = keep(std::make_unique<QXShareModifyWindowController>(share, details));
    sheet->showWindow();
    return sheet;
}

QXShareWindowController* shareList() {
    auto* window = keep(std::make_unique<QXShareWindowController>());
    window->showWindow();
    letPaint();
    // The rows are filled in after letPaint, so that work queued by opening the window runs before
    // them and not on top of them. The pager is fed by hand as well, so its 45 does not come from
    // the five sample rows.
    window->controller()->listModel()->setShares(sampleShares());
    window->controller()->pageNumberView()->pageNumberCount(45, 20, 1);
    return window;
}

// Opens the account centre on one page: the scenes below use 0 for the account, 1 for the about
// page and 2 for the devices. The device list is filled whichever page is shown.
QXMineWindowController* mine(int index) {
    auto* window = keep(std::make_unique<QXMineWindowController>());
    window->setSelectIndex(index);
    window->showWindow();
    letPaint();
    std::vector<QXDeviceListModel::DevicePtr> devices;
    const char* names[][3] = {{"here", "我的 Linux 电脑", "linux"},
                              {"office", "办公室的电脑", "windows"},
                              {"phone", "小安的 iPhone", "iOS"},
                              {"pad", "客厅的平板", "aPad"}};
    for (const auto& d : names) {
        auto device = std::make_shared<QXDeviceModel>();
        device->device_id = d[0];
        device->device_name = d[1];
        device->device_type = d[2];
        device->login_at = std::to_string(kTen * 1000000);
        // The vector is still empty for the first entry only, so "here" becomes the one device
        // marked "on" and the other three are "off".
        device->host = devices.empty() ? "on" : "off";
        devices.push_back(device);
    }
    window->mineController()->deviceController()->listModel()->setDevices(devices);
    return window;
}

// Building the list opens nothing: every window is made when main calls the scene's function. The
// order matters little, since each scene cleans up after itself, and emptyFolderPopover restores
// the folders it removes.
std::vector<Scene> scenes() {
    return {
        {"folder_outline", []() -> QWidget* { return opener(folderOutline()->view(), 320, 420); }},
        {"folder_popover_marked", []() -> QWidget* { return folderPopover("s1"); }},
        {"folder_popover_empty", [] { return emptyFolderPopover(); }},
        {"folder_menu",
         []() -> QWidget* {
             auto* folders = folderOutline();
             opener(folders->view(), 320, 420);
             letPaint();
             // The menu is returned while still open, so main can paint and grab it. The view must
             // be on the screen first for mapToGlobal to give the right spot.
             QMenu* menu =
                 folders->popUpRowMenu("f3", folders->view()->mapToGlobal(QPoint(200, 120)));
             return static_cast<QWidget*>(menu);
         }},
        {"folder_delete_alert",
         []() -> QWidget* {
             // The alert hangs from the window of the outline. That window is painted by its
             // palette, not a style sheet, which the alert (its child) would take on too.
             auto* folders = folderOutline();
             auto* window = new QWidget;
             window->setAttribute(Qt::WA_DeleteOnClose);
             window->setAutoFillBackground(true);
             QPalette palette = window->palette();
             palette.setColor(QPalette::Window, QColor(0xE9, 0xEC, 0xF5));
             window->setPalette(palette);
             window->resize(480, 420);
             auto* layout = new QVBoxLayout(window);
             layout->setContentsMargins(20, 20, 20, 20);
             layout->addWidget(folders->view(), 0, Qt::AlignTop | Qt::AlignLeft);
             window->show();
             cleanups.push_back([window] { window->close(); });
             letPaint();
             // "f3" is a folder with a subfolder, "s2". The action is passed as its label text,
             // just as the add and delete scenes below do.
             folders->folderEditFolder("f3", QStringLiteral("删除该文件夹"));
             letPaint();
             // If no alert came up, the outline's own window is pictured instead, so the scene
             // still yields a file.
             return folders->alert() ? folders->alert()->messageBox() : window;
         }},
        {"folder_add_sheet",
         []() -> QWidget* {
             auto* folders = folderOutline();
             opener(folders->view(), 320, 420);
             letPaint();
             folders->folderHeaderEvent(QStringLiteral("添加"));
             return folders->nameSheet()->window();
         }},
        {"recycle_bin",
         []() -> QWidget* {
             auto* recycle = keep(std::make_unique<QXRecycleWindowController>());
             recycle->showWindow();
             return recycle->window();
         }},
        {"recycle_menu",
         []() -> QWidget* {
             auto* recycle = keep(std::make_unique<QXRecycleWindowController>());
             recycle->showWindow();
             letPaint();
             // "r1" is the note without a title, so the menu opens for a row that has only content
             // to go by.
             return static_cast<QWidget*>(recycle->controller()->popUpRowMenu(
                 "r1", recycle->window()->mapToGlobal(QPoint(200, 150))));
         }},
        {"recycle_delete_prompt",
         []() -> QWidget* {
             auto* recycle = keep(std::make_unique<QXRecycleWindowController>());
             recycle->showWindow();
             letPaint();
             recycle->controller()->recycleMouseRecycleModel("r1", QStringLiteral("删除"));
             return recycle->controller()->prompt()->window();
         }},
        {"join_team",
         []() -> QWidget* {
             auto* join = keep(std::make_unique<QXJoinTeamWindowController>());
             join->showWindow();
             return join->window();
         }},
        {"join_team_refused",
         []() -> QWidget* {
             auto* join = keep(std::make_unique<QXJoinTeamWindowController>());
             join->showWindow();
             join->teamController()->teamCodeTF()->setPlainText(QStringLiteral("12345678"));
             // The hint is shown by hand after the code is typed in, so the refused state appears
             // without asking a server.
             join->teamController()->hintTF()->show();
             return join->window();
         }},
        {"share_editor_new", []() -> QWidget* { return shareSheet(false, false)->window(); }},
        {"share_editor_private",
         []() -> QWidget* {
             auto* sheet = shareSheet(false, false);
             // Starts from the new, permanent, public sheet and switches it through the editor's
             // own events, so the picture shows the state those handlers produce rather than one
             // preset in the model.
             sheet->editor()->expireEvent(QXShareModifyController::kSevenDaysTag);
             sheet->editor()->shareModeEvent(QXShareModifyController::kPrivateTag);
             return sheet->window();
         }},
        {"share_details_private", []() -> QWidget* { return shareSheet(true, true)->window(); }},
        {"share_details_public", []() -> QWidget* { return shareSheet(true, false)->window(); }},
        {"share_list", []() -> QWidget* { return shareList()->window(); }},
        {"share_list_ticked",
         []() -> QWidget* {
             auto* window = shareList();
             // Ticks two rows that differ: "share0" is private and still valid, "share2" is public
             // and expired.
             window->controller()->shareOperate("share0", QStringLiteral("选择"));
             window->controller()->shareOperate("share2", QStringLiteral("选择"));
             return window->window();
         }},
        {"share_filter_menu",
         []() -> QWidget* {
             auto* window = shareList();
             window->controller()->filterEvent();
             return window->window();
         }},
        {"mine_account", []() -> QWidget* { return mine(0)->window(); }},
        {"mine_about", []() -> QWidget* { return mine(1)->window(); }},
        {"mine_devices", []() -> QWidget* { return mine(2)->window(); }},
        {"mine_nickname_sheet",
         []() -> QWidget* {
             auto* window = mine(0);
             window->mineController()->accountController()->updateNicknameEvent();
             return window->mineController()->accountController()->nicknameSheet()->window();
         }},
        {"mine_nickname_sheet_empty",
         []() -> QWidget* {
             // The field emptied: its placeholder shows.
             auto* window = mine(0);
             auto* account = window->mineController()->accountController();
             account->updateNicknameEvent();
             account->nicknameSheet()->addController()->nameTF()->clear();
             return account->nicknameSheet()->window();
         }},
        {"update_prompt",
         []() -> QWidget* {
             auto* prompt = keep(std::make_unique<QXUpdateApplicationWindowController>());
             prompt->showWindow();
             return prompt->window();
         }},
    };
}

} // namespace

// Sets up the environment, then takes the scenes one by one: build, paint, grab, clean up. Exits
// with 2 when no folder is given, 1 when any scene failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Declared before the QApplication, so it is destroyed after it, and the folder is removed
    // only once the application object is gone.
    QTemporaryDir home;
    // HOME and TZ are set before QApplication and before the first row is saved, so that storage
    // opens in the temporary folder and not in the person's own. The fixed zone makes kTen read as
    // 10:00 on any machine.
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("TZ", "Asia/Shanghai", 1);
    QApplication app(argc, argv);
    // The cleanups close a scene's windows before the next one opens, and by default closing the
    // last window would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // The main queue is bound to this thread and bridged to Qt before any rows are saved or
    // screens made, since letPaint drains that queue from here.
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    QXAppearance::apply();
    seedLocalRows();
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    const auto list = scenes();
    for (const Scene& scene : list) {
        QWidget* window = scene.show();
        letPaint();
        // argv[1] is read after QApplication has taken out the options it knows, so Qt's own
        // switches may come before the folder.
        const QString file = QStringLiteral("%1/%2@%3x.png")
                                 .arg(QString::fromLocal8Bit(argv[1]), scene.name)
                                 .arg(ratio);
        // A missing window and a failed save are counted alike, and the run goes on with the next
        // scene. The save does not create folders, so the output folder must already exist.
        if (!window || !window->grab().save(file)) {
            std::fprintf(stderr, "scene %s: nothing to grab\n", qPrintable(scene.name));
            ++failures;
        }
        // Last made, first undone: pop-overs and windows go before the controllers or rows they
        // were built on.
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
            (*it)();
        // Running the cleanups does not remove them, so without this the next scene would run them
        // a second time, on windows already closed.
        cleanups.clear();
        // Gives the closing windows time to leave the screen before the next scene opens its own.
        letPaint();
    }
    std::printf("%zu pictures\n", list.size());
    return failures == 0 ? 0 : 1;
}
