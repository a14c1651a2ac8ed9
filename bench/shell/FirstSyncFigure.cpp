#include "FirstSyncFigure.h"

#include "BenchHome.h"
#include "EventWatch.h"
#include "ProcessSettle.h"
#include "ProgramLaunch.h"

#include "model/QXCommonModel.h"
#include "model/QXTodoChunksModel.h"
#include "platform/foundation/NumberText.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSyncDataController.h"

#include <QProgressBar>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using qx::numtext::formatFixed;

// Every seeded note and item is stored locally.
void checkStored(const ShellBenchContext& context, const char* side) {
    const auto common = QXCommonModel::rowCountWithWhere();
    const auto items = QXTodoChunksModel::rowCountWithWhere();
    if (common != context.seed.commonNotes ||
        items != std::int64_t{context.seed.todoNotes} * context.seed.itemsPerTodo)
        benchFail(std::string(side) + " stored " + std::to_string(common) + " notes and " +
                  std::to_string(items) + " items");
}

struct Times {
    std::vector<double> ours, baseline;
    std::vector<double> barRepaints;
    int homes = 0;
};

// An empty HOME of its own for each round: the database layer keeps one live helper per file
// path, so a path must not come back with a new file under it.
std::string roundHome(const ShellBenchContext& context, Times& times, const char* side) {
    return qx::bench::freshHome(context.root, std::string("first-sync-") + side + "-" +
                                                  std::to_string(++times.homes));
}

// The program in an empty HOME shows the login window (untimed); then the sign-in is sent and
// its completion does what the login page's does: the login window closes and the first-sync
// window opens. The time ends when the home window is shown.
void oursRound(const ShellBenchContext& context, Times& times, bool timed) {
    const std::string home = roundHome(context, times, "ours");
    auto delegate = launchProgram();
    if (!delegate->loginWindowController())
        benchFail("an empty HOME did not open the login window");
    if (!shellbench::settleProcess()) benchFail("requests kept running before the first sync");
    const long toastsBefore = QXQtShellHooks::toastsShown();

    EventWatch homeShown(QEvent::Show);
    AppDelegate* program = delegate.get();
    homeShown.arm([program](QWidget* widget) { return widget == program->homeWindow(); });
    EventWatch barPaints(QEvent::Paint);
    barPaints.arm([](QWidget* widget) {
        return qobject_cast<QProgressBar*>(widget) &&
               widget->objectName() == QStringLiteral("progressView");
    });

    const auto begin = BenchClock::now();
    sendPasswordSignIn(context, [program] {
        if (auto* login = program->loginWindowController(); login && login->isWindowLoaded())
            login->window()->close();
        program->enterSyncDataWindowController();
    });
    if (!shellbench::pumpUntil([&] { return homeShown.fired(); }))
        benchFail("the first-sync window did not open the home window");
    // The full bar's hold is a pause for the person watching, not work: it is not counted.
    const double seconds =
        secondsBetween(begin, homeShown.firstAt()) -
        std::chrono::duration<double>(QXSyncDataController::kEndHold).count();
    barPaints.disarm();

    checkStored(context, "the first-sync window");
    if (QXQtShellHooks::toastsShown() != toastsBefore)
        benchFail("the first sync told of a failure: " + QXQtShellHooks::lastToastMessage());
    if (timed) {
        times.ours.push_back(seconds);
        reportRound(context, "first_sync_window", "ours", seconds);
        times.barRepaints.push_back(barPaints.count());
    }
    releaseProgram(delegate);
    if (!shellbench::settleProcess()) benchFail("requests kept running after the first sync");
    std::filesystem::remove_all(home);
}

// The same sign-in, then the full download the window runs, with no window and no program.
void baselineRound(const ShellBenchContext& context, Times& times, bool timed) {
    const std::string home = roundHome(context, times, "baseline");
    if (!shellbench::settleProcess()) benchFail("requests kept running before the download");
    const auto begin = BenchClock::now();
    signInAndDownload(context);
    const double seconds = secondsBetween(begin, BenchClock::now());
    checkStored(context, "the bare full download");
    if (timed) {
        times.baseline.push_back(seconds);
        reportRound(context, "first_sync_window", "baseline", seconds);
    }
    if (!shellbench::settleProcess()) benchFail("requests kept running after the download");
    std::filesystem::remove_all(home);
}

} // namespace

void runFirstSyncFigure(const ShellBenchContext& context) {
    Times times;
    alternateRounds(
        context.rounds, [&](bool timed) { oursRound(context, times, timed); },
        [&](bool timed) { baselineRound(context, times, timed); });

    const double ours = qx::bench::median(times.ours);
    const double baseline = qx::bench::median(times.baseline);
    const auto rows = static_cast<double>(context.seed.rows());
    std::printf("rate first_sync_window %s rows/s\n", formatFixed(rows / ours, 0).c_str());
    std::printf("rate first_sync_window_baseline %s rows/s\n",
                formatFixed(rows / baseline, 0).c_str());
    std::printf("ratio first_sync_window %s\n", formatFixed(ours / baseline, 3).c_str());
    std::printf("# first_sync_window %s rows; median %s s against %s s; median of the rounds' "
                "ratios %s; bar repaints per round %s\n",
                formatFixed(rows, 0).c_str(), formatFixed(ours, 3).c_str(),
                formatFixed(baseline, 3).c_str(),
                formatFixed(medianOfRoundRatios(times.ours, times.baseline), 3).c_str(),
                formatFixed(qx::bench::median(times.barRepaints), 0).c_str());
    std::fflush(stdout);
}
