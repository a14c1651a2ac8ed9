// bench_screens: the notes screens against plain Qt and raw SQLite doing the same visible work.
#include "ScreensBench.h"

#include "model/QXAccountTools.h"
#include "model/QXNoteDatabase.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NumberText.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXServerAddress.h"
#include "ui_support/EventPump.h"
#include "widgets/QXAppearance.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

// Runs the chosen figures one after another in a single process, against a notes server started in
// it. Figure objects put their functions into this map before main begins; main then sets up a
// temporary home, the application, the server and a signed-in account, and calls them in name
// order. The map is a function-local static, so it exists at first use whichever source file
// registers first.
std::map<std::string, std::function<void(ScreensBenchContext&)>>& figures() {
    static std::map<std::string, std::function<void(ScreensBenchContext&)>> all;
    return all;
}

} // namespace

// A second figure with the same name would replace the first.
ScreensFigure::ScreensFigure(const char* name, std::function<void(ScreensBenchContext&)> run) {
    figures()[name] = std::move(run);
}

// Does not return, so callers need no path for going on after a failure.
void benchFail(const std::string& what) {
    std::fprintf(stderr, "bench_screens: %s\n", what.c_str());
    std::exit(1);
}

void pumpUntil(const std::function<bool()>& predicate, const char* what) {
    if (!qx::test::pumpEventsUntil(predicate, std::chrono::minutes(1), 5))
        benchFail(std::string("timed out: ") + what);
}

void settle() {
    qx::test::settleEvents();
}

void printRatio(const char* name, const std::vector<double>& ours,
                const std::vector<double>& baseline) {
    // Below 1 the screen is faster: 4 ms against 8 ms is 0.5.
    const double a = median(ours), b = median(baseline);
    std::printf("ratio %s %s\n", name, qx::numtext::formatFixed(a / b, 3).c_str());
    std::printf("# %s median %s ms against %s ms\n", name,
                qx::numtext::formatFixed(a * 1000, 2).c_str(),
                qx::numtext::formatFixed(b * 1000, 2).c_str());
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set in the environment. QApplication reads the variable
    // when it is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir root;
    if (!root.isValid()) benchFail("no temporary folder");
    qx::bench::freshHome(QDir(root.path()).absolutePath().toStdString(), "home");
    QApplication app(argc, argv);
    QXAppearance::apply();
    qx::dispatch::MainLoop::bindToCurrentThread();

    qx::server::NotesServer server;
    if (!server.start()) benchFail("the notes server did not start: " + server.error());
    QXServerAddress::setNotesServerBaseURL(server.baseURL());
    QXServerAddress::setStoreLookupBaseURL(server.baseURL());
    const std::string username = "13800138000", password = "bench-Pass1";
    const std::string userId = server.createAccount(username, password);
    // Set by any answer, a refusal included; the account check after the wait tells the two apart.
    bool signedIn = false;
    QXLoginRequestModel::loadLoginPassword(password, username, "off",
                                           [&](const qx::Value&, bool) { signedIn = true; });
    pumpUntil([&] { return signedIn; }, "sign-in");
    if (!QXAccountTools::account()) benchFail("the sign-in was refused");

    ScreensBenchContext context{server, userId, QXNoteDatabase::databasePath()};
    std::set<std::string> chosen(argv + 1, argv + argc);
    for (auto& [name, run] : figures())
        if (chosen.empty() || chosen.count(name)) run(context);
    // The server must still be there to answer the last requests, so they are drained before it
    // stops.
    pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }, "requests at the end");
    server.stop();
    return 0;
}
