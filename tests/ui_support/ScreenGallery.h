#pragma once
#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qx::dispatch {
class ManualClock;
}

// One picture of a screens gallery: `view` is shown, the events settle, `afterShow` runs (opens
// a pop-over, ...; may be empty), then `shot` (the view itself when empty) is grabbed into
// <name>@<ratio>x.png.
struct ScreenGalleryScene {
    QString name;
    std::shared_ptr<QWidget> view;
    std::function<QWidget*()> shot;
    std::function<void()> afterShow;
};

// Makes a batch of scenes; a batch's widgets live until its pictures are taken.
using ScreenGalleryMaker = std::function<std::vector<ScreenGalleryScene>()>;

// The time of a gallery run: a manual clock for the dispatch timers (answered, so a program can
// move it between pictures) and a wall clock fixed at `today` 10:00 local, so the pictures do not
// change with the day they are made on.
std::shared_ptr<qx::dispatch::ManualClock> fixScreenGalleryDay(const QDate& today);

// The main of a screens gallery program (usage: <program> <output folder>): the program's look,
// the time of fixScreenGalleryDay, then every maker's scenes in turn, at the run's device pixel
// ratio (QT_SCALE_FACTOR=2 gives @2x). Answers the process's exit code.
int runScreenGallery(int argc, char** argv, const QDate& today,
                     const std::vector<ScreenGalleryMaker>& makers);
