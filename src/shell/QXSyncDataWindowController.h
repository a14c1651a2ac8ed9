#pragma once
#include "platform/ui/WindowController.h"
#include "shell/QXSyncDataController.h"

#include <memory>

// The first-sync window; its content is the first-sync controller's view, whose loading starts
// the sync.
class QXSyncDataWindowController : public qx::ui::WindowController {
public:
    // `runsSync` as for QXSyncDataController.
    explicit QXSyncDataWindowController(bool runsSync = true);
    ~QXSyncDataWindowController() override;

    QXSyncDataController* syncDataController() const { return syncDataController_.get(); }

protected:
    QWidget* loadWindow() override;

private:
    std::unique_ptr<QXSyncDataController> syncDataController_;
};
