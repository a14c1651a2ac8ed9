#pragma once
#include "platform/ui/WindowController.h"
#include "shell/QXHomeController.h"

#include <memory>

class QXBaseWindow;

// The home window: a base window whose content is the home controller's view. It lays out the
// window's own title bar whenever the window resizes or enters or leaves full screen.
class QXHomeWindowController : public qx::ui::WindowController {
public:
    QXHomeWindowController();
    ~QXHomeWindowController() override;

    QXHomeController* homeController() const { return homeController_.get(); }
    QXBaseWindow* baseWindow();

    void settingWindowStyle();
    // Places the close, minimise and zoom buttons: x from 5, each next one after the previous
    // one's width plus 2; y 5 in full screen, else centred in the 24-pixel title bar.
    void updateTitleBarOfWindow(bool fullScreen);
    // The y of a title-bar button of height `height`.
    static int titleBarButtonY(bool fullScreen, int height);

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    std::unique_ptr<QXHomeController> homeController_;
};
