// bench_shell: the shell's figures against the in-process notes server, offscreen.
//
//   bench_shell [--rounds N] [--quick] [--verbose] [--only first_sync_window|home_first_paint]
//
// The server's account holds 10,000 common notes and 1,000 to-do notes with 50,000 items
// (--quick: a tenth of the notes, five items per list, for a try). Each figure runs one
// untimed round of each side, then N rounds (7 by default) alternating which side goes first,
// and prints `ratio NAME VALUE` (ours / baseline, medians) and `rate NAME VALUE UNIT` lines.
// --verbose prints every timed round's time, QX_BENCH_DUMP=1 the path of every request the
// server receives (both on standard error).
#include "FirstSyncFigure.h"
#include "HomePaintFigure.h"
#include "ShellBenchContext.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/MainLoopBridge.h"
#include "shell/QXQtShellHooks.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerAddress.h"

#include <QApplication>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Options {
    int rounds = 7;
    bool quick = false;
    bool verbose = false;
    std::string only;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--rounds" && i + 1 < argc) {
            const auto rounds = qx::numtext::parseInt64(argv[++i]);
            if (!rounds || *rounds < 1 || *rounds > 1000) benchFail("--rounds wants 1 to 1000");
            options.rounds = static_cast<int>(*rounds);
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
            if (options.only != "first_sync_window" && options.only != "home_first_paint")
                benchFail("--only wants first_sync_window or home_first_paint");
        } else {
            benchFail("usage: bench_shell [--rounds N] [--quick] [--verbose] "
                      "[--only first_sync_window|home_first_paint]");
        }
    }
    return options;
}

// The offscreen platform says, for every window, that it cannot raise it or set its mask; the
// rest goes to Qt's own handler.
QtMessageHandler gQtHandler = nullptr;
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (text.startsWith(QStringLiteral("This plugin does not support"))) return;
    if (gQtHandler) gQtHandler(type, where, text);
}

// Removed at every exit, also when a figure gives up half-way.
std::string gRootToRemove;

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const Options options = parseOptions(argc, argv);
    gQtHandler = qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();

    std::string root = std::filesystem::temp_directory_path() / "qx-bench-shell-XXXXXX";
    if (!mkdtemp(root.data())) benchFail("no temporary folder");
    gRootToRemove = root;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gRootToRemove, ignored);
    });
    // Every file of the client follows HOME, which each round points at a folder of its own.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    setenv(QXDeviceHeaders::kDeviceIdVariable, "bench-shell-device", 1);

    static std::atomic<int> requests{0};
    qx::server::NotesServerOptions serverOptions;
    static const bool dump = std::getenv("QX_BENCH_DUMP") != nullptr;
    serverOptions.onRequest = [](const std::string& path) {
        ++requests;
        if (dump) std::fprintf(stderr, "request %s\n", path.c_str());
    };
    qx::server::NotesServer server(serverOptions);
    if (!server.start()) benchFail("server: " + server.error());
    // As the command line gives them: for this run only, whatever HOME holds.
    qx::UserDefaults::setArgumentDomain(
        {std::string("-") + QXServerAddress::kNotesServerBaseURLKey, server.baseURL(),
         std::string("-") + QXServerAddress::kStoreLookupURLKey, server.baseURL()});
    QXShellHooks::install(std::make_shared<QXQtShellHooks>());

    ShellBenchContext context{server, "13800138000",  "bench-pass-1", "", root,
                              {},     options.rounds, nullptr};
    context.requestsReceived = [] { return requests.load(); };
    context.verbose = options.verbose;
    if (options.quick) context.seed = {1000, 100, 5};
    context.userId = server.createAccount(context.username, context.password);
    if (context.userId.empty()) benchFail("the server made no account");
    if (!qx::bench::seedNotes(server, context.userId, context.seed)) benchFail("seeding failed");

    if (options.only.empty() || options.only == "first_sync_window") runFirstSyncFigure(context);
    if (options.only.empty() || options.only == "home_first_paint") runHomePaintFigure(context);

    QXHttpsRequest::resetConnections();
    QXShellHooks::install(nullptr);
    server.stop();
    return 0;
}
