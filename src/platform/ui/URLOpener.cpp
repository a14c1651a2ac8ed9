/*
 * Hands an address to the installed opener, or to the desktop when none is installed; one mutex
 * guards the opener shared by all callers.
 */
#include "platform/ui/URLOpener.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>

namespace qx::ui {
namespace {
std::mutex openerMutex;
URLOpener::Opener& installed() {
    static URLOpener::Opener opener;
    return opener;
}
} // namespace

bool URLOpener::openURL(const std::string& url) {
    Opener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = installed();
    }
    // Called on the copy with the mutex released, so an opener may itself call install or openURL.
    if (opener) return opener(url);
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    // An address without a scheme, such as "example.com", counts as relative and is refused.
    if (!address.isValid() || address.isRelative()) return false;
    return QDesktopServices::openUrl(address);
}

URLOpener::Opener URLOpener::install(Opener opener) {
    std::lock_guard lock(openerMutex);
    std::swap(installed(), opener);
    return opener;
}

} // namespace qx::ui
