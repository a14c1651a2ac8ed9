/*
 * Measures the time from launching the program with a stored account to the home window's first
 * paint, against a bare QMainWindow shown after a raw sqlite3 read of one page of notes. One
 * sign-in and download fills a HOME that all rounds share, and the user defaults are put back
 * before each round so that every launch starts alike. Both kinds of round collect their figures
 * in one Times, through which ours also hands its window size to the baseline. The medians are
 * printed at the end.
 */
#include "HomePaintFigure.h"

#include "BenchHome.h"
#include "EventWatch.h"
#include "ProcessSettle.h"
#include "ProgramLaunch.h"
#include "RawCommonPage.h"

#include "model/QXNoteDatabase.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

#include <QMainWindow>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

using qx::numtext::formatFixed;

// Rows of the notes list's first page.
constexpr int kPageSize = 50;

// The user defaults as the sign-in left them; every round starts from them (a launch writes
// the window's frame and the activation time).
class DefaultsSnapshot {
public:
    DefaultsSnapshot() : text_(qx::Paths::readFile(qx::UserDefaults::path())) {}
    void restore() const {
        const std::string path = qx::UserDefaults::path();
        // A file that did not exist at the snapshot is removed instead, so a round cannot inherit
        // one written by the round before.
        if (text_)
            qx::Paths::writeFileAtomically(path, *text_, 0600);
        else
            std::filesystem::remove(path);
    }

private:
    std::optional<std::string> text_;
};

// Durations are in seconds, and each list gets one entry per timed round.
struct Times {
    std::vector<double> ours, baseline;
    // The baseline's page read alone, and the requests each launch of ours sent before its
    // first paint and until the round ended.
    std::vector<double> baselineRead, baselineWindow;
    std::vector<double> requestsToPaint, requestsInRound;
    // The baseline window takes this size so that both sides paint the same area; the initial
    // value serves only until a round of ours has stored the real one.
    QSize homeSize{1000, 680};
};

void oursRound(const ShellBenchContext& context, Times& times, bool timed) {
    const int requestsBefore = context.requestsReceived();
    // Declared before the watch, whose matcher holds a reference to it: the watch is destroyed
    // first. While launchProgram() runs this is still null, and no paint matches.
    std::shared_ptr<AppDelegate> delegate;
    EventWatch paint(QEvent::Paint);
    paint.arm(EventWatch::windowOrContents(
        [&delegate] { return delegate ? delegate->homeWindow() : nullptr; }));
    const auto begin = BenchClock::now();
    delegate = launchProgram();
    if (!delegate->homeWindow()) benchFail("the launch with a stored account did not open home");
    if (!shellbench::pumpUntil([&] { return paint.fired(); }))
        benchFail("the home window was never painted");
    // Ends at the moment the paint event arrived, not when the pumping loop noticed it.
    const double seconds = secondsBetween(begin, paint.firstAt());
    paint.disarm();
    // Read before the program is released and settled, so it leaves out requests that arrive later
    // in the round; requestsInRound is taken after settling and includes them.
    const int requestsToPaint = context.requestsReceived() - requestsBefore;
    times.homeSize = delegate->homeWindow()->size();
    releaseProgram(delegate);
    if (!shellbench::settleProcess()) benchFail("requests kept running after a launch");
    if (timed) {
        times.ours.push_back(seconds);
        reportRound(context, "home_first_paint", "ours", seconds);
        times.requestsToPaint.push_back(requestsToPaint);
        times.requestsInRound.push_back(context.requestsReceived() - requestsBefore);
    }
}

void baselineRound(const ShellBenchContext& context, const std::string& file, Times& times,
                   bool timed) {
    std::unique_ptr<QMainWindow> window;
    EventWatch paint(QEvent::Paint);
    paint.arm(EventWatch::windowOrContents([&window] { return window.get(); }));
    const auto begin = BenchClock::now();
    std::string error;
    // The read comes before the window is made, as part of the timed work.
    const auto rows = readFirstCommonPage(file, context.userId, kPageSize, &error);
    if (!rows) benchFail("raw sqlite3 could not read the notes: " + error);
    const auto read = BenchClock::now();
    window = std::make_unique<QMainWindow>();
    window->resize(times.homeSize);
    window->show();
    if (!shellbench::pumpUntil([&] { return paint.fired(); }))
        benchFail("the bare window was never painted");
    const double seconds = secondsBetween(begin, paint.firstAt());
    paint.disarm();
    // Checked after the clock has stopped. With 30 seeded notes the page must hold 30 rows, with
    // 200 it must hold 50.
    if (rows->size() != static_cast<std::size_t>(std::min(kPageSize, context.seed.commonNotes)))
        benchFail("raw sqlite3 read " + std::to_string(rows->size()) + " notes");
    if (timed) {
        times.baseline.push_back(seconds);
        reportRound(context, "home_first_paint", "baseline", seconds);
        times.baselineRead.push_back(secondsBetween(begin, read));
        // Begins where the read ended, so this and baselineRead add up to the round's whole time.
        times.baselineWindow.push_back(secondsBetween(read, paint.firstAt()));
    }
    window.reset();
    qx::test::settleEvents();
}

} // namespace

// The sign-in must come before the snapshot and the database path are taken, since both depend on
// the account it stores.
void runHomePaintFigure(const ShellBenchContext& context) {
    // The stored account and its database, made once by the sign-in and the full download.
    qx::bench::freshHome(context.root, "launch");
    signInAndDownload(context);
    if (!shellbench::settleProcess()) benchFail("requests kept running after the download");
    const DefaultsSnapshot defaults;
    const std::string file = QXNoteDatabase::databasePath();

    Times times;
    // Requests are settled first, so that the defaults are restored only once the previous round's
    // traffic has ended.
    auto startState = [&] {
        if (!shellbench::settleProcess()) benchFail("requests kept running between launches");
        defaults.restore();
    };
    alternateRounds(
        context.rounds,
        [&](bool timed) {
            startState();
            oursRound(context, times, timed);
        },
        [&](bool timed) {
            startState();
            baselineRound(context, file, times, timed);
        });
    // Lets the last round's requests finish before their HOME is deleted.
    startState();
    std::filesystem::remove_all(context.root + "/launch");

    const double ours = qx::bench::median(times.ours);
    const double baseline = qx::bench::median(times.baseline);
    // Medians are seconds per launch, so 0.050 s prints as 20.0 launches/s.
    std::printf("rate home_first_paint %s launches/s\n", formatFixed(1.0 / ours, 1).c_str());
    std::printf("rate home_first_paint_baseline %s launches/s\n",
                formatFixed(1.0 / baseline, 1).c_str());
    // Time over time, so lower is better for ours: 60 ms against 40 ms prints 1.500.
    std::printf("ratio home_first_paint %s\n", formatFixed(ours / baseline, 3).c_str());
    // Ours against the bare window alone: what the home window costs beyond a plain window
    // while it reads no notes at start.
    std::printf("ratio home_first_paint_window_only %s\n",
                formatFixed(ours / qx::bench::median(times.baselineWindow), 3).c_str());
    std::printf("# home_first_paint median of the rounds' ratios %s\n",
                formatFixed(medianOfRoundRatios(times.ours, times.baseline), 3).c_str());
    std::printf("# home_first_paint median %s ms against %s ms (of which the page read %s ms); "
                "window %dx%d; requests per launch: %s before the first paint, %s in the round\n",
                formatFixed(ours * 1000, 2).c_str(), formatFixed(baseline * 1000, 2).c_str(),
                formatFixed(qx::bench::median(times.baselineRead) * 1000, 2).c_str(),
                times.homeSize.width(), times.homeSize.height(),
                formatFixed(qx::bench::median(times.requestsToPaint), 0).c_str(),
                formatFixed(qx::bench::median(times.requestsInRound), 0).c_str());
    std::fflush(stdout);
}
