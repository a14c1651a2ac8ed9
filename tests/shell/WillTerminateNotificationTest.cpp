// The end of the program's loop tells the rest of the program once, and the image cache acts on
// it: its expired files are removed before the process goes.
#include "ShellFixture.h"

#include "imaging/cache/IMImageCache.h"
#include "imaging/cache/IMImageCacheConfig.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QTimer>

using namespace qx::test;

namespace {

class WillTerminate : public ShellFixture {
protected:
    // A delegate as the program makes it: attached to the application's end of loop.
    void makeProgramDelegate() {
        qx::ui::Application::setDelegate(nullptr);
        delegate.reset(); // one holder of the stop signals at a time
        AppDelegate::Options options;
        options.quit = [this] { ++quitCount; };
        options.trayAvailable = false;
        options.attachToApplication = true;
        delegate = std::make_shared<AppDelegate>(std::move(options));
        qx::ui::Application::setDelegate(delegate);
    }
    // Runs the application's loop and ends it, as the program's quit does.
    static void runLoopToItsEnd() {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

TEST_F(WillTerminate, TheEndOfTheLoopPostsItOnceAndTheImageCacheTrimsExpiredFiles) {
    makeProgramDelegate();
    int posts = 0;
    auto& center = qx::NotificationCenter::defaultCenter();
    auto token = center.addObserver(qx::kApplicationWillTerminateNotification, nullptr, nullptr,
                                    [&](const qx::Notification&) { ++posts; });

    auto config = std::make_shared<qx::imaging::IMImageCacheConfig>();
    config->maxDiskAge = 0; // every file is expired at once
    std::string folder = home.file("image-caches");
    auto cache = qx::imaging::IMImageCache::initWithNamespace("quit", &folder, config);
    const qx::Data bytes{'k', 'e', 'p', 't'};
    const std::string key = "expired.png";
    cache->storeImageDataToDisk(&bytes, &key);
    ASSERT_TRUE(cache->diskImageDataExistsWithKey(&key));

    runLoopToItsEnd();
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(cache->diskImageDataExistsWithKey(&key)) << "trimmed before the process ends";

    // A second end of the same run (the handlers driven again) does not post again.
    delegate->applicationWillTerminate();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(quitCount, 0) << "the loop's end is no further quit";
    center.removeObserver(token);
}

} // namespace
