// Constraint layout against Qt's own box layout, in one run: a window of 1,000 rows (left and
// right to the window, top to the previous row's bottom + 4, height 20) laid out the first time
// and then resized 100 times, against the same rows in a QVBoxLayout with spacing 4. Both
// windows are shown (offscreen), so every resize lays out synchronously through Qt's resize
// event, as it does on screen. Prints `ratio NAME VALUE` (ours / baseline) and `rate` lines;
// each figure is the median of rounds that alternate which side goes first.

#include "layout/LCView.h"
#include "platform/foundation/NumberText.h"
#include "platform/ui/layout/View.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 1000;
constexpr int kResizes = 100;
constexpr int kRounds = 5;
constexpr int kHeight = 4 + kRows * 24;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rows laid out by constraints; answers the window (not yet laid out).
std::unique_ptr<QWidget> constraintWindow(int rows) {
    auto window = std::make_unique<QWidget>();
    window->resize(600, 4 + rows * 24);
    QWidget* previous = nullptr;
    for (int i = 0; i < rows; ++i) {
        auto* row = new QWidget(window.get());
        LCView(row).lc_makeConstraints([&](LCConstraintMaker& make) {
            make.left()->right()->equalTo(window.get());
            if (previous)
                make.top()->equalTo(LCView(previous).lc_bottom())->offset(4);
            else
                make.top()->equalTo(window.get())->offset(4);
            make.height()->equalTo(20);
        });
        previous = row;
    }
    return window;
}

std::unique_ptr<QWidget> boxWindow(int rows) {
    auto window = std::make_unique<QWidget>();
    window->resize(600, 4 + rows * 24);
    auto* box = new QVBoxLayout(window.get());
    box->setSpacing(4);
    box->setContentsMargins(0, 4, 0, 0);
    for (int i = 0; i < rows; ++i) {
        auto* row = new QWidget;
        row->setFixedHeight(20);
        box->addWidget(row);
    }
    box->addStretch();
    return window;
}

// Shows the window and answers the time of its first layout.
double firstLayout(QWidget& window, bool constraints) {
    const auto start = Clock::now();
    if (constraints)
        qx::ui::View::layoutSubtreeIfNeeded(&window);
    else
        window.layout()->activate();
    const double t = seconds(start);
    window.show();
    return t;
}

double resizes(QWidget& window, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        window.resize(500 + (i % 2) * 200 + i, window.height());
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::vector<double> ourFirst, boxFirst, ourResize, boxResize, small;
    for (int round = 0; round < kRounds; ++round) {
        auto ours = constraintWindow(kRows);
        auto theirs = boxWindow(kRows);
        const bool oursFirst = round % 2 == 0;
        if (oursFirst) ourFirst.push_back(firstLayout(*ours, true));
        boxFirst.push_back(firstLayout(*theirs, false));
        if (!oursFirst) ourFirst.push_back(firstLayout(*ours, true));
        if (oursFirst) ourResize.push_back(resizes(*ours, kResizes));
        boxResize.push_back(resizes(*theirs, kResizes));
        if (!oursFirst) ourResize.push_back(resizes(*ours, kResizes));

        // The check: the last row sits where the constraints put it.
        QWidget* last = ours->findChildren<QWidget*>().back();
        if (last->geometry().top() != kHeight - 24 || last->width() != ours->width()) {
            std::fprintf(stderr, "layout is wrong: last row at %d, width %d of %d\n",
                         last->geometry().top(), last->width(), ours->width());
            return 1;
        }
        auto window200 = constraintWindow(200);
        firstLayout(*window200, true);
        small.push_back(resizes(*window200, kResizes) / kResizes);
        QApplication::processEvents();
    }
    const double ratio = median(ourResize) / median(boxResize);
    std::printf("ratio layout_resize %s\n", qx::numtext::formatFixed(ratio, 2).c_str());
    std::printf("ratio layout_first %s\n",
                qx::numtext::formatFixed(median(ourFirst) / median(boxFirst), 2).c_str());
    std::printf("rate layout_first_solve %s rows/s\n",
                qx::numtext::formatFixed(kRows / median(ourFirst), 0).c_str());
    std::printf("rate layout_resize_200 %s us\n",
                qx::numtext::formatFixed(median(small) * 1e6, 1).c_str());
    std::printf("(1,000 rows: first layout %s ms against %s ms; 100 resizes %s ms against %s ms)\n",
                qx::numtext::formatFixed(median(ourFirst) * 1e3, 1).c_str(),
                qx::numtext::formatFixed(median(boxFirst) * 1e3, 1).c_str(),
                qx::numtext::formatFixed(median(ourResize) * 1e3, 1).c_str(),
                qx::numtext::formatFixed(median(boxResize) * 1e3, 1).c_str());
    return 0;
}
