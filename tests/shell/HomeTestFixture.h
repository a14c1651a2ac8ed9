#pragma once
// The home window's tests: recorder screens in the screen registry, a recording application
// delegate, a signed-in account and the home window itself.
#include "ui_support/AppTestFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "platform/foundation/Object.h"
#include "platform/ui/AfterPendingPaints.h"
#include "platform/ui/Application.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/QXHomeWindowController.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"

#include <algorithm>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// What the recorder screens saw.
struct ScreenLog {
    int commonSearches = 0;
    int todoSearches = 0;
    int timelineSearches = 0;
    int mineBuilt = 0;
    int shareBuilt = 0;
    int recycleBuilt = 0;
    int joinTeamBuilt = 0;
    int updateBuilt = 0;
    std::vector<std::int64_t> mineSelectIndex;
    std::function<void(std::int64_t)> recycleBlock;
    // Runs inside searchCommonData (the refresh chain's tests look at the spin from there).
    std::function<void()> onCommonSearch;
};

template <class Protocol> class RecorderTab : public Protocol {
public:
    explicit RecorderTab(std::shared_ptr<ScreenLog> log, int* counter)
        : log_(std::move(log)), counter_(counter) {}
    QWidget* view() override {
        if (!view_) view_ = new QWidget(); // the tab view takes it
        return view_;
    }

protected:
    void record() { ++*counter_; }
    std::shared_ptr<ScreenLog> log_;
    int* counter_;
    QWidget* view_ = nullptr;
};

struct RecorderCommon : RecorderTab<QXCommonControllerProtocol> {
    using RecorderTab::RecorderTab;
    void searchCommonData() override {
        record();
        if (log_->onCommonSearch) log_->onCommonSearch();
    }
};
struct RecorderTodo : RecorderTab<QXTodoControllerProtocol> {
    using RecorderTab::RecorderTab;
    void searchTodoData() override { record(); }
};
struct RecorderTimeline : RecorderTab<QXTimelineControllerProtocol> {
    using RecorderTab::RecorderTab;
    void searchTimelineData() override { record(); }
};

// A window controller of a secondary screen: an empty window of its own.
template <class Protocol> class RecorderWindow : public Protocol {
public:
    explicit RecorderWindow(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->resize(300, 200);
    }
    ~RecorderWindow() override { delete window_.data(); }
    QWidget* window() override { return window_; }

protected:
    std::shared_ptr<ScreenLog> log_;
    QPointer<QWidget> window_;
};

struct RecorderMine : RecorderWindow<QXMineWindowControllerProtocol> {
    using RecorderWindow::RecorderWindow;
    void setSelectIndex(std::int64_t index) override { log_->mineSelectIndex.push_back(index); }
};
struct RecorderShare : RecorderWindow<QXShareWindowControllerProtocol> {
    using RecorderWindow::RecorderWindow;
};
struct RecorderRecycle : RecorderWindow<QXRecycleWindowControllerProtocol> {
    using RecorderWindow::RecorderWindow;
    void setRecycleBlock(std::function<void(std::int64_t)> block) override {
        log_->recycleBlock = std::move(block);
    }
};
struct RecorderJoinTeam : RecorderWindow<QXJoinTeamWindowControllerProtocol> {
    using RecorderWindow::RecorderWindow;
};
struct RecorderUpdate : RecorderWindow<QXUpdateApplicationWindowControllerProtocol> {
    using RecorderWindow::RecorderWindow;
};

// The application delegate's calls.
struct RecordingDelegate : ui::ApplicationDelegate {
    int logins = 0, syncs = 0, homes = 0, logouts = 0;
    void enterLoginWindowController() override { ++logins; }
    void enterSyncDataWindowController() override { ++syncs; }
    void enterHomeWindowController() override { ++homes; }
    QWidget* homeWindow() override { return nullptr; }
    void logout() override { ++logouts; }
};

// The object of a "JOINTEAMRELOAD" post: a note kind as text.
struct KindText : Object {
    explicit KindText(std::string text) : text(std::move(text)) {}
    std::string className() const override { return "NSString"; }
    std::string description() const override { return text; }
    std::string text;
};

class HomeTestFixture : public AppTestFixture {
protected:
    // The store offers this build's own version: no update sheet unless a test asks for one.
    HomeTestFixture() { serverOptions.storeVersion = QXString::currentVersion(); }

    void SetUp() override {
        AppTestFixture::SetUp();
        savedRegistry_ = QXScreenRegistry::shared();
        installRecorders();
        delegate = std::make_shared<RecordingDelegate>();
        ui::Application::setDelegate(delegate);
    }
    void TearDown() override {
        homeWindow.reset();
        settle();
        QXScreenRegistry::shared() = savedRegistry_;
        AppTestFixture::TearDown();
    }

    void installRecorders() {
        auto log = screens;
        QXScreenRegistry& r = QXScreenRegistry::shared();
        r.commonController = [log] {
            return std::make_unique<RecorderCommon>(log, &log->commonSearches);
        };
        r.todoController = [log] {
            return std::make_unique<RecorderTodo>(log, &log->todoSearches);
        };
        r.timelineController = [log] {
            return std::make_unique<RecorderTimeline>(log, &log->timelineSearches);
        };
        r.mineWindowController = [log] {
            ++log->mineBuilt;
            return std::make_unique<RecorderMine>(log);
        };
        r.shareWindowController = [log] {
            ++log->shareBuilt;
            return std::make_unique<RecorderShare>(log);
        };
        r.recycleWindowController = [log] {
            ++log->recycleBuilt;
            return std::make_unique<RecorderRecycle>(log);
        };
        r.joinTeamWindowController = [log] {
            ++log->joinTeamBuilt;
            return std::make_unique<RecorderJoinTeam>(log);
        };
        r.updateApplicationWindowController = [log] {
            ++log->updateBuilt;
            return std::make_unique<RecorderUpdate>(log);
        };
    }

    // Makes the account on the server and signs in as the sign-in page would; the account is
    // then stored.
    bool signIn() {
        userId = createAccount();
        bool done = false, ok = false;
        QXLoginRequestModel::loadLoginPassword(password, username, "off",
                                               [&](const Value&, bool success) {
                                                   done = true;
                                                   ok = success;
                                               });
        return pumpUntil([&] { return done; }) && ok && QXAccountTools::account() != nullptr;
    }

    // A home window, shown and painted, with the work it keeps for after its first frame (the
    // account request) under way; its first refresh waits for the clock.
    QXHomeController* openHome() {
        homeWindow = std::make_unique<QXHomeWindowController>();
        homeWindow->showWindow();
        bool painted = false;
        ui::runAfterPendingPaints([&painted] { painted = true; });
        EXPECT_TRUE(pumpUntil([&painted] { return painted; }));
        settle();
        return homeWindow->homeController();
    }

    // Waits until the requests the home window makes at load have been answered.
    bool waitForLoadRequests() {
        return pumpUntil([this] {
            const auto log = requestLog();
            return std::find(log.begin(), log.end(), "/lookup") != log.end() &&
                   QXHttpsRequest::requestsInFlight() == 0;
        });
    }

    // Waits until the home controller's chains have all ended.
    bool waitForRefresh(QXHomeController* home) {
        return pumpUntil([home] { return !home->isRefreshing(); });
    }

    std::shared_ptr<ScreenLog> screens = std::make_shared<ScreenLog>();
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<QXHomeWindowController> homeWindow;
    std::string userId;

private:
    QXScreenRegistry savedRegistry_;
};

} // namespace qx::test
