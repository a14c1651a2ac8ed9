#pragma once
#include "platform/ui/WindowController.h"

#include <chrono>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;

// The first-sync window's content: a progress bar while every local change is pushed and the
// whole account is downloaded after a sign-in; then the home window opens.
//
// Progress values may come faster than a screen can show them, so at most one bar update waits
// on the main queue and it shows the latest value. At the end the bar shows 100 and stays so
// for kEndHold before the window closes (a person sees the sync end). The end opens
// the home window only for the account that was stored when the sync began (a logout or another
// sign-in meanwhile leaves the routes to those). A failed step is told in one toast over the
// home window: the server's own words when the request layer toasted a refusal (that toast
// went with the first-sync window), else the sync's message (no connection, a failed write).
class QXSyncDataController : public qx::ui::ViewController {
public:
    // `runsSync` false shows the window without starting the sync (pictures of the window).
    explicit QXSyncDataController(bool runsSync = true);
    ~QXSyncDataController() override;

    QProgressBar* progressView() const { return progressView_; }
    // A new progress value (a percentage), from any thread.
    void progressDidChange(float progress);
    // Bar updates applied so far (each one repaints the bar).
    int progressUpdatesApplied() const;
    bool isFinished() const;
    // Ends the controller's part in the sync: what the requests report later is ignored (the
    // delegate calls it when a route leaves the first-sync window).
    void cancel();

    static constexpr const char* kFailureMessage = "同步失败，请检查网络连接";
    // How long the full bar is shown before the window closes (on the dispatch clock).
    static constexpr std::chrono::milliseconds kEndHold{350};

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    struct State;
    void startSync();
    void pushDidComplete(bool ok);
    void downloadDidComplete(bool ok);
    // After the hold: the window closes and the next one opens.
    void leave(bool ok);
    void applyLatestProgress();

    bool runsSync_ = true;
    QProgressBar* progressView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    std::shared_ptr<State> state_;
};
