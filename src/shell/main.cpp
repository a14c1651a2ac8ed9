// qxnotes: the notes program.
//
//   qxnotes [-NotesServerBaseURL URL] [-StoreLookupURL URL] [-ObjectStoreEndpoint URL]
//           [-WebSiteBaseURL URL] [--smoke-screenshot FILE]
//
// "-Key value" pairs are user defaults for this run only (never written). With
// --smoke-screenshot the program starts as usual, writes a PNG of its first window once it is
// painted and ends (0; non-zero when no window was painted in time).
#include "cloudstore/QXCloudSettings.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/QXScreenLibraries.h"
#include "screens/account/QXLoginWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/AppDelegate.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSingleInstance.h"
#include "shell/QXSmokeScreenshot.h"
#include "sync/QXServerAddress.h"
#include "sync/QXSyncSettle.h"
#include "widgets/QXAppearance.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr int kSmokeBoundMillis = 30000;

void printUsage(std::FILE* to) {
    std::fputs("usage: qxnotes [-NotesServerBaseURL URL] [-StoreLookupURL URL]\n"
               "               [-ObjectStoreEndpoint URL] [-WebSiteBaseURL URL]\n"
               "               [--smoke-screenshot FILE]\n",
               to);
}

struct Options {
    std::optional<QString> smokeScreenshot;
    bool help = false;
};

// The program's own options (what the argument domain left); an error names what is wrong.
std::optional<Options> parseOptions(const std::vector<std::string>& rest, std::string* error) {
    Options options;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& argument = rest[i];
        if (argument == "--smoke-screenshot") {
            if (i + 1 >= rest.size() || rest[i + 1].empty()) {
                *error = "--smoke-screenshot needs a file name";
                return std::nullopt;
            }
            options.smokeScreenshot = QString::fromStdString(rest[++i]);
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            *error = "unknown argument \"" + argument + "\"";
            return std::nullopt;
        }
    }
    return options;
}

// The addresses given on the command line must be usable, or the run would quietly go to the
// default servers.
bool checkAddressArguments(std::string* error) {
    for (const char* key :
         {QXServerAddress::kNotesServerBaseURLKey, QXServerAddress::kStoreLookupURLKey,
          QXServerAddress::kWebSiteBaseURLKey, QXCloudSettings::kEndpointArgumentKey}) {
        const qx::Value value = qx::UserDefaults::argumentForKey(key);
        if (value.isNil()) continue;
        qx::Error reason;
        if (!value.string() || !QXServerAddress::normalizedAddress(*value.string(), &reason)) {
            *error = std::string("-") + key + ": " + reason.localizedDescription();
            return false;
        }
    }
    return true;
}

QWidget* firstWindow(AppDelegate& delegate) {
    if (QWidget* home = delegate.homeWindow()) return home;
    auto* login = delegate.loginWindowController();
    return login && login->isWindowLoaded() ? login->window() : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qxnotes"));
    // The desktop entry the windows belong to (its icon and name in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("qxnotes"));
    // Our own rule decides when closing a window ends the program (AppDelegate).
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::string> rest;
    qx::UserDefaults::setArgumentDomain(std::vector<std::string>(argv + 1, argv + argc), &rest);
    std::string error;
    auto options = parseOptions(rest, &error);
    if (options && !checkAddressArguments(&error)) options.reset();
    if (!options) {
        std::fprintf(stderr, "qxnotes: %s\n", error.c_str());
        printUsage(stderr);
        return kUsageError;
    }
    if (options->help) {
        printUsage(stdout);
        return 0;
    }

    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    QXAppearance::apply();

    QXSingleInstance instance;
    if (instance.claim() == QXSingleInstance::Claim::AskedOther) {
        std::fputs("qxnotes: already running; its window was brought to the front\n", stdout);
        return 0;
    }

    // The screens the home window hosts and opens: one registration per screen library.
    QXRegisterScreenLibraries(QXScreenRegistry::shared());
    QXShellHooks::install(std::make_shared<QXQtShellHooks>());
    auto delegate = std::make_shared<AppDelegate>();
    qx::ui::Application::setDelegate(delegate);
    instance.setReopenHandler([delegate] { delegate->reopen(); });
    // The delegate ends the program on SIGTERM/SIGINT, its edits stored first.
    delegate->applicationDidFinishLaunching();

    std::unique_ptr<QXSmokeScreenshot> smoke;
    if (options->smokeScreenshot) {
        smoke = std::make_unique<QXSmokeScreenshot>(*options->smokeScreenshot,
                                                    [](int code) { QCoreApplication::exit(code); });
        smoke->watch(firstWindow(*delegate), kSmokeBoundMillis);
    }
    // Which window the launch showed, for the smoke run's report (a script checks it).
    const char* firstKind = delegate->homeWindow() ? "home" : "login";

    const int code = QApplication::exec();
    if (smoke && code == 0)
        std::printf("qxnotes: screenshot of the %s window written to %s\n", firstKind,
                    options->smokeScreenshot->toStdString().c_str());
    smoke.reset();
    // Requests, picture uploads and synchronisation still running end before the process lets
    // go of its database and statics (a worker thread outliving them would crash the exit).
    const bool settled = QXSyncSettle(
        [] {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        },
        250); // about five seconds of 20 ms pumps
    if (!settled) {
        // Work still runs on a worker thread and would use the statics as they are destroyed:
        // the process ends without tearing them down. Everything typed is stored already, and
        // what was still being sent is sent again at the next start.
        std::fputs("qxnotes: requests still running at exit; ending without tearing down\n",
                   stderr);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    qx::ui::Application::setDelegate(nullptr);
    QXShellHooks::install(nullptr);
    return code;
}
