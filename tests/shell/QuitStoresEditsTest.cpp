// Every way the program ends stores what open screens hold before the quit runs, while the
// account is still stored: the tray's "退出", SIGTERM and SIGINT, the last window closed, and
// the session manager ending the session.
#include "ShellFixture.h"

#include "ui_support/EventPump.h"

#include "platform/ui/Application.h"
#include "platform/ui/PendingEdits.h"
#include "platform/ui/StatusItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <csignal>
#include <functional>
#include <string>

using namespace qx::test;

namespace {

class QuitStoresEdits : public ShellFixture {
protected:
    // A delegate as the program makes it (tray, signals, session manager), launched into the
    // home window of a signed-in account, with one open screen holding edits.
    void launchProgramDelegate(bool trayAvailable) {
        ASSERT_TRUE(signIn());
        // One holder of the signals at a time: the fixture's delegate goes first.
        qx::ui::Application::setDelegate(nullptr);
        delegate.reset();
        AppDelegate::Options options;
        options.quit = [this] {
            editsStoredAtQuit = editor ? editor->calls : -1;
            accountStoredAtQuit = editor && editor->accountStoredAtCall;
            ++quitCount;
        };
        options.trayAvailable = trayAvailable;
        options.attachToApplication = true;
        delegate = std::make_shared<AppDelegate>(std::move(options));
        qx::ui::Application::setDelegate(delegate);
        delegate->applicationDidFinishLaunching();
        settle();
        ASSERT_NE(delegate->homeWindow(), nullptr);
        qx::ui::PendingEdits::add(editor);
    }

    std::shared_ptr<RecordingPendingEdits> editor = std::make_shared<RecordingPendingEdits>();
    int editsStoredAtQuit = -1;
    bool accountStoredAtQuit = false;
};

struct QuitPath {
    const char* name;
    bool trayAvailable;
    std::function<void(AppDelegate&)> quit;
};

void raiseAndPump(int signal, const int& quitCount) {
    std::raise(signal);
    // The handler only writes to a pipe: the quit runs on the main loop.
    EXPECT_TRUE(qx::test::pumpEventsUntil([&] { return quitCount > 0; }, std::chrono::seconds(10)));
}

TEST_F(QuitStoresEdits, EveryQuitPathStoresTheEditsBeforeItQuits) {
    const QuitPath paths[] = {
        {"tray menu", true,
         [](AppDelegate& d) {
             ASSERT_NE(d.stateItem(), nullptr);
             QMenu* menu = d.stateItem()->trayIcon()->contextMenu();
             ASSERT_NE(menu, nullptr);
             menu->actions().front()->trigger();
         }},
        {"SIGTERM", true, [this](AppDelegate&) { raiseAndPump(SIGTERM, quitCount); }},
        {"SIGINT", true, [this](AppDelegate&) { raiseAndPump(SIGINT, quitCount); }},
        {"last window closed", false,
         [](AppDelegate& d) {
             d.homeWindow()->close();
             qx::test::settleEvents();
         }},
    };
    for (const QuitPath& path : paths) {
        SCOPED_TRACE(path.name);
        editor = std::make_shared<RecordingPendingEdits>();
        quitCount = 0;
        editsStoredAtQuit = -1;
        launchProgramDelegate(path.trayAvailable);
        path.quit(*delegate);
        EXPECT_EQ(quitCount, 1);
        EXPECT_EQ(editsStoredAtQuit, 1) << "the edits are stored before the quit, once";
        EXPECT_TRUE(accountStoredAtQuit) << "stored while the account is still there";

        // The loop's end after such a quit does not store a second time.
        delegate->applicationWillTerminate();
        EXPECT_EQ(editor->calls, 1);
        delegate->logout();
        settle();
    }
}

TEST_F(QuitStoresEdits, TheSessionManagerAndAnyOtherEndOfTheLoopStoreTheEdits) {
    launchProgramDelegate(true);
    // The session manager asks first and may then kill the program without a further word.
    delegate->commitData();
    EXPECT_EQ(editor->calls, 1);
    EXPECT_TRUE(editor->accountStoredAtCall);
    EXPECT_EQ(quitCount, 0) << "asking to save is not a quit";

    // An end of the loop that did not pass through the delegate's quit stores them too.
    delegate->applicationWillTerminate();
    EXPECT_EQ(editor->calls, 2);
    delegate->applicationWillTerminate();
    EXPECT_EQ(editor->calls, 2) << "once per end";
}

TEST_F(QuitStoresEdits, AClosedScreenIsNotAskedAtTheQuit) {
    launchProgramDelegate(true);
    editor.reset(); // the screen closed: the list only observed it
    auto other = std::make_shared<RecordingPendingEdits>();
    qx::ui::PendingEdits::add(other);
    delegate->terminate();
    EXPECT_EQ(other->calls, 1);
    EXPECT_EQ(quitCount, 1);
}

} // namespace
