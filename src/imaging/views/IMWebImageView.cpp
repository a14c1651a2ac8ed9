#include "imaging/views/IMWebImageView.h"
#include "imaging/IMCallbackQueue.h"

#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageError.h"
#include "imaging/views/IMAnimatedImageView.h"
#include "imaging/views/IMImageIndicator.h"
#include "imaging/views/IMImageTransition.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <map>
#include <mutex>

namespace qx::imaging {

namespace {

struct KeyState {
    std::weak_ptr<IMImageCombinedOperation> operation;
    std::optional<URL> url;
    IMImageProgressPtr progress;
};

// Per-widget state, dropped with the widget.
class SideTable {
public:
    static SideTable& shared() {
        static SideTable* table = new SideTable;
        return *table;
    }
    KeyState get(QObject* view, const std::string& key) {
        std::lock_guard guard(lock_);
        auto v = views_.find(view);
        if (v == views_.end()) return {};
        auto k = v->second.find(key);
        return k == v->second.end() ? KeyState{} : k->second;
    }
    void set(QObject* view, const std::string& key, KeyState state) {
        bool fresh = false;
        {
            std::lock_guard guard(lock_);
            fresh = views_.find(view) == views_.end();
            views_[view][key] = std::move(state);
        }
        if (fresh)
            QObject::connect(view, &QObject::destroyed, [this, view] {
                std::lock_guard guard(lock_);
                views_.erase(view);
                latest_.erase(view);
                latestKey_.erase(view);
            });
    }

    // Changes one key's state in place (registering the view on first use).
    void update(QObject* view, const std::string& key, const std::function<void(KeyState&)>& f) {
        KeyState state = get(view, key);
        f(state);
        set(view, key, std::move(state));
    }

    // Counts the view's loads; a transition goes on only while its load is the latest.
    std::uint64_t beginLoad(QObject* view, const std::string& key) {
        std::lock_guard guard(lock_);
        latestKey_[view] = key;
        return ++latest_[view];
    }
    std::string latestKey(QObject* view) {
        std::lock_guard guard(lock_);
        auto it = latestKey_.find(view);
        return it == latestKey_.end() ? std::string() : it->second;
    }
    bool isLatest(QObject* view, std::uint64_t serial) {
        std::lock_guard guard(lock_);
        auto it = latest_.find(view);
        return it != latest_.end() && it->second == serial;
    }

private:
    std::mutex lock_;
    std::map<QObject*, std::uint64_t> latest_;
    std::map<QObject*, std::string> latestKey_;
    std::map<QObject*, std::map<std::string, KeyState>> views_;
};

// At once on the main thread, else at its next turn (the main callback queue's safe policy).
void onMain(std::function<void()> block) {
    IMCallbackQueue::mainQueue()->async(std::move(block));
}

QPixmap pixmapOf(const IMImagePtr& image) {
    if (!image || !image->hasBitmap()) return {};
    Data pixels = image->premultipliedRGBAPixels();
    QImage qimage(pixels.data(), image->width(), image->height(), image->width() * 4,
                  QImage::Format_RGBA8888_Premultiplied);
    QPixmap pixmap = QPixmap::fromImage(qimage.copy());
    pixmap.setDevicePixelRatio(std::max(1.0, image->scale()));
    return pixmap;
}

std::string keyFor(QObject* view, const IMLoadContext* context) {
    if (context)
        if (auto key = context->get(IMLoadContextSetImageOperationKey).string()) return *key;
    return view->metaObject()->className();
}

IMImageManagerCompletion adapt(IMExternalCompletion completed) {
    if (!completed) return nullptr;
    return [completed](IMImagePtr image, std::optional<Data>, std::optional<Error> error,
                       IMCacheType type, bool, const std::optional<URL>& url) {
        completed(std::move(image), std::move(error), type, url);
    };
}

} // namespace

double IMImageProgress::fractionCompleted() const {
    std::int64_t total = total_;
    return total > 0 ? std::clamp(double(completed_) / double(total), 0.0, 1.0) : 0.0;
}

void im_cancelImageLoadOperationWithKey(QObject* view, const std::string& key) {
    // Cancelled outside the table's lock: the cancel may call back into it.
    if (auto operation = SideTable::shared().get(view, key).operation.lock()) operation->cancel();
    SideTable::shared().update(view, key, [](KeyState& state) { state.operation.reset(); });
}

std::string im_latestOperationKey(QObject* view) {
    return SideTable::shared().latestKey(view);
}

IMImageProgressPtr im_imageProgress(QObject* view) {
    IMImageProgressPtr progress;
    SideTable::shared().update(view, im_latestOperationKey(view), [&](KeyState& state) {
        if (!state.progress) state.progress = std::make_shared<IMImageProgress>();
        progress = state.progress;
    });
    return progress;
}

void setIm_imageProgress(QObject* view, IMImageProgressPtr progress) {
    if (!progress) return;
    SideTable::shared().update(view, im_latestOperationKey(view),
                               [&](KeyState& state) { state.progress = std::move(progress); });
}

std::optional<URL> im_imageURL(QObject* view, const std::string& key) {
    return SideTable::shared().get(view, key).url;
}

IMImageCombinedOperationPtr
im_internalSetImageWithURL(QObject* view, const std::optional<URL>& url, IMImagePtr placeholder,
                           IMLoadOptions options, const IMLoadContext* context,
                           IMSetImageBlock setImage, IMImageLoaderProgressBlock progress,
                           IMImageManagerCompletion completed) {
    IMLoadContext ctx = context ? *context : IMLoadContext();
    std::string key = keyFor(view, &ctx);
    ctx.set(IMLoadContextSetImageOperationKey, key);
    if (!(options & IMLoadOptionNoAutoCancel)) im_cancelImageLoadOperationWithKey(view, key);
    auto manager = IMContextObject<IMImageManager>(&ctx, IMLoadContextCustomManager);
    ctx.remove(IMLoadContextCustomManager);
    if (!manager) manager = IMImageManager::sharedManager();
    QPointer<QObject> weakView(view);
    std::uint64_t serial = SideTable::shared().beginLoad(view, key);
    // Registers the view (so its count goes when it does) with the URL of this load, and
    // starts its progress, if it has one, from nothing.
    IMImageProgressPtr loadProgress;
    SideTable::shared().update(view, key, [&](KeyState& state) {
        state.url = url;
        loadProgress = state.progress;
    });
    if (loadProgress) {
        loadProgress->setTotalUnitCount(0);
        loadProgress->setCompletedUnitCount(0);
    }
    auto* widget = qobject_cast<QWidget*>(view);
    onMain([weakView] { im_stopTransitions(weakView); });
    if (!(options & IMLoadOptionDelayPlaceholder))
        onMain([weakView, setImage, placeholder, url] {
            if (weakView && setImage) setImage(placeholder, IMCacheTypeNone, url);
        });
    if (!url) {
        if (completed)
            onMain([completed] {
                completed(nullptr, std::nullopt,
                          IMMakeImageError(IMImageErrorInvalidURL, "Image url is nil"),
                          IMCacheTypeNone, true, std::nullopt);
            });
        return nullptr;
    }
    if (widget) im_startImageIndicator(widget);
    QPointer<QWidget> weakWidget(widget);
    // The progress object is looked up at each report: one asked for after the start counts too.
    IMImageLoaderProgressBlock feed = [view, key, weakWidget,
                                       progress](std::int64_t received, std::int64_t expected,
                                                 const std::optional<URL>& u) {
        if (auto loadProgress = SideTable::shared().get(view, key).progress) {
            loadProgress->setTotalUnitCount(expected);
            loadProgress->setCompletedUnitCount(received);
        }
        // An unknown or empty expected size reads as nothing done yet: 0, not no report.
        if (weakWidget)
            im_updateImageIndicatorProgress(
                weakWidget,
                expected > 0 ? std::clamp(double(received) / double(expected), 0.0, 1.0) : 0.0);
        if (progress) progress(received, expected, u);
    };
    auto operation = manager->loadImageWithURL(
        url, options, &ctx, std::move(feed),
        [weakView, weakWidget, setImage, placeholder, options, serial, completed,
         key](IMImagePtr image, std::optional<Data> data, std::optional<Error> error,
              IMCacheType type, bool finished, const std::optional<URL>& imageURL) {
            onMain([=] {
                if (!weakView) return; // a destroyed view gets nothing
                auto loadProgress = SideTable::shared().get(weakView, key).progress;
                // A load that counted nothing (a cache hit) ends at 1 of 1.
                if (finished && !error && loadProgress && loadProgress->totalUnitCount() == 0 &&
                    loadProgress->completedUnitCount() == 0) {
                    loadProgress->setTotalUnitCount(1);
                    loadProgress->setCompletedUnitCount(1);
                }
                if (finished && weakWidget) im_stopImageIndicator(weakWidget);
                bool callCompletion = finished || (options & IMLoadOptionNoAutoSetImage);
                bool keepImage = (image && (options & IMLoadOptionNoAutoSetImage)) ||
                                 (!image && !(options & IMLoadOptionDelayPlaceholder));
                auto complete = [=] {
                    if (completed && callCompletion)
                        completed(image, data, error, type, finished, imageURL);
                };
                // A download fades in, and so does a disk hit read in the background; a memory
                // hit, or a disk hit the caller asked to read at once, is shown at once (unless
                // the caller forces the transition).
                auto transition = weakWidget ? im_imageTransition(weakWidget) : nullptr;
                bool syncQuery =
                    (options & (IMLoadOptionQueryMemoryDataSync | IMLoadOptionQueryDiskDataSync));
                bool transitioned = (options & IMLoadOptionForceTransition) ||
                                    type == IMCacheTypeNone ||
                                    (type == IMCacheTypeDisk && !syncQuery);
                bool animate = transition && image && finished && !keepImage && transitioned;
                if (!animate) {
                    if (!keepImage && setImage)
                        setImage(image ? image : placeholder, type, imageURL);
                    return complete();
                }
                bool wait = (options & IMLoadOptionWaitForTransition) != 0;
                im_runTransition(
                    weakWidget, transition,
                    [setImage](const IMImagePtr& i, const std::optional<Data>&, IMCacheType t,
                               const std::optional<URL>& u) {
                        if (setImage) setImage(i, t, u);
                    },
                    image, data, type, imageURL,
                    [weakView, serial] { return SideTable::shared().isLatest(weakView, serial); },
                    wait ? std::function<void()>(complete) : nullptr);
                if (!wait) complete();
            });
        });
    SideTable::shared().update(view, key, [&](KeyState& state) { state.operation = operation; });
    return operation;
}

IMImageCombinedOperationPtr im_setImageWithURL(QLabel* label, const std::optional<URL>& url,
                                               IMImagePtr placeholder, IMLoadOptions options,
                                               const IMLoadContext* context,
                                               IMExternalCompletion completed) {
    return im_setImageWithURL(label, url, std::move(placeholder), options, context, nullptr,
                              std::move(completed));
}

IMImageCombinedOperationPtr im_setImageWithURL(QLabel* label, const std::optional<URL>& url,
                                               IMImagePtr placeholder, IMLoadOptions options,
                                               const IMLoadContext* context,
                                               IMImageLoaderProgressBlock progress,
                                               IMExternalCompletion completed) {
    QPointer<QLabel> weak(label);
    return im_internalSetImageWithURL(
        label, url, std::move(placeholder), options, context,
        [weak](const IMImagePtr& image, IMCacheType, const std::optional<URL>&) {
            if (weak) weak->setPixmap(pixmapOf(image));
        },
        std::move(progress), adapt(std::move(completed)));
}

IMImageCombinedOperationPtr
im_setImageWithURL(IMAnimatedImageView* view, const std::optional<URL>& url, IMImagePtr placeholder,
                   IMLoadOptions options, const IMLoadContext* context,
                   IMImageLoaderProgressBlock progress, IMExternalCompletion completed) {
    IMLoadContext ctx = context ? *context : IMLoadContext();
    ctx.set(IMLoadContextAnimatedImageClass, std::string("IMAnimatedImage"));
    QPointer<IMAnimatedImageView> weak(view);
    return im_internalSetImageWithURL(
        view, url, std::move(placeholder), options, &ctx,
        [weak](const IMImagePtr& image, IMCacheType, const std::optional<URL>&) {
            if (weak) weak->setImage(image);
        },
        std::move(progress), adapt(std::move(completed)));
}

namespace {

IMImageCombinedOperationPtr
buttonLoad(QAbstractButton* button, const std::optional<URL>& url, IMImagePtr placeholder,
           IMLoadOptions options, const IMLoadContext* context, IMImageLoaderProgressBlock progress,
           IMExternalCompletion completed, QIcon::State state, const char* key) {
    IMLoadContext ctx = context ? *context : IMLoadContext();
    if (key) ctx.set(IMLoadContextSetImageOperationKey, key);
    QPointer<QAbstractButton> weak(button);
    return im_internalSetImageWithURL(
        button, url, std::move(placeholder), options, &ctx,
        [weak, state](const IMImagePtr& image, IMCacheType, const std::optional<URL>&) {
            if (!weak) return;
            // Only this state's pixmap changes; the other state's stays as it was.
            QIcon icon;
            QIcon::State other = state == QIcon::On ? QIcon::Off : QIcon::On;
            QPixmap kept = weak->icon().pixmap(weak->iconSize(), QIcon::Normal, other);
            if (!kept.isNull() && weak->icon().availableSizes(QIcon::Normal, other).size())
                icon.addPixmap(kept, QIcon::Normal, other);
            QPixmap pixmap = pixmapOf(image);
            if (!pixmap.isNull()) icon.addPixmap(pixmap, QIcon::Normal, state);
            weak->setIcon(icon);
        },
        std::move(progress), adapt(std::move(completed)));
}

} // namespace

IMImageCombinedOperationPtr im_setImageWithURL(QAbstractButton* button,
                                               const std::optional<URL>& url,
                                               IMImagePtr placeholder, IMLoadOptions options,
                                               const IMLoadContext* context,
                                               IMExternalCompletion completed) {
    return buttonLoad(button, url, std::move(placeholder), options, context, nullptr,
                      std::move(completed), QIcon::Off, nullptr);
}

IMImageCombinedOperationPtr
im_setImageWithURL(QAbstractButton* button, const std::optional<URL>& url, IMImagePtr placeholder,
                   IMLoadOptions options, const IMLoadContext* context,
                   IMImageLoaderProgressBlock progress, IMExternalCompletion completed) {
    return buttonLoad(button, url, std::move(placeholder), options, context, std::move(progress),
                      std::move(completed), QIcon::Off, nullptr);
}

IMImageCombinedOperationPtr
im_setAlternateImageWithURL(QAbstractButton* button, const std::optional<URL>& url,
                            IMImagePtr placeholder, IMLoadOptions options,
                            const IMLoadContext* context, IMExternalCompletion completed) {
    return buttonLoad(button, url, std::move(placeholder), options, context, nullptr,
                      std::move(completed), QIcon::On, "alternateImage");
}

IMImageCombinedOperationPtr
im_setAlternateImageWithURL(QAbstractButton* button, const std::optional<URL>& url,
                            IMImagePtr placeholder, IMLoadOptions options,
                            const IMLoadContext* context, IMImageLoaderProgressBlock progress,
                            IMExternalCompletion completed) {
    return buttonLoad(button, url, std::move(placeholder), options, context, std::move(progress),
                      std::move(completed), QIcon::On, "alternateImage");
}

void QXWebImageTools::xl_setImageWithUrlString(const std::string* urlString, IMImagePtr placeHolder,
                                               QLabel* imageView) {
    std::optional<URL> url;
    if (urlString) url = URL::parse(*urlString);
    im_setImageWithURL(imageView, url, std::move(placeHolder),
                       IMLoadOptionRetryFailedURL | IMLoadOptionLowPriority);
}

void QXWebImageTools::xl_clearImageCache() {
    IMImageCache::sharedImageCache()->clearMemory();
    IMImageManager::sharedManager()->cancelAll();
}

} // namespace qx::imaging
