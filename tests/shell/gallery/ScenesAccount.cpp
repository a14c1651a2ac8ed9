#include "shell/gallery/GalleryScene.h"

#include "screens/account/QXLoginWindowController.h"

#include <QWidget>

#include <memory>

namespace {
std::unique_ptr<QXLoginWindowController> login;

const bool registered = qx::gallery::registerScene({
    "login_window",
    [] {
        login = std::make_unique<QXLoginWindowController>();
        login->showWindow();
        return login->window();
    },
    [] { login.reset(); },
});
} // namespace
