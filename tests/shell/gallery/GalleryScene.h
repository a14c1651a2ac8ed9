#pragma once
#include <QColor>
#include <QDate>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace qx::gallery {

// One picture of the gallery: `show` builds and shows what is to be photographed and answers
// the window to grab; `cleanup` (optional) tears it down after the picture was taken.
struct Scene {
    QString name;
    std::function<QWidget*()> show;
    std::function<void()> cleanup;
};

// Registers a scene at start-up: `static const bool r = registerScene({...});` in a Scenes*.cpp.
bool registerScene(Scene scene);

// The day the pictures are made on: the wall clock stands at its 10:00 for the whole run.
inline const QDate kGalleryDay{2025, 3, 10};

// Signs the run's HOME in to the account the home window's pictures show, as a user has it after
// signing in and the first sync: a few common notes, two to-do notes with items and a timeline
// note with reminders (stored on the first call). False when something could not be stored.
bool seedSignedInAccount();
// Signs the run's HOME in to an account that has no notes yet, as a brand-new user's.
bool signInNewAccount();

// A shown picture of `window` with the alert sheet it shows (a window of its own, so a grab of
// the window alone would miss it), taken from the screen as a person sees it: the sheet hung
// from the window's top, the page dimmed. The `desk` colour shows where the screen shows
// nothing (beyond the window's rounded corners).
std::unique_ptr<QLabel> pictureWithSheet(QWidget* window, const QColor& desk);

} // namespace qx::gallery
