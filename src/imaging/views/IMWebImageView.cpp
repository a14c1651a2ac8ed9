/*
 * Loads images by URL into labels, buttons, animated views and other objects, and keeps late
 * answers of cancelled loads off the view. The im_setImageWithURL overloads end in
 * im_internalSetImageWithURL, which numbers the load, cancels the key's earlier one, shows the
 * placeholder and asks an image manager. The answer goes to the main thread, is checked for a
 * cancel, and reaches the view through im_setImage, with or without a transition. Loads of one
 * view share its side table: the latest load number and, per key, the operation and load state.
 * The number has to be taken before the earlier load is cancelled.
 */
#include "imaging/views/IMWebImageView.h"
#include "imaging/IMCallbackQueue.h"

#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageError.h"
#include "imaging/views/IMAnimatedImageView.h"
#include "imaging/views/IMImageIndicator.h"
#include "imaging/views/IMImageTransition.h"
#include "imaging/views/IMViewLoadTable.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <QLayout>

#include <algorithm>
#include <mutex>

namespace qx::imaging {

using views_detail::operationKey;

namespace {

// The operation key of a button's alternate image.
constexpr const char* kAlternateImageKey = "alternateImage";

// At once on the main thread, else at its next turn (the main callback queue's safe policy).
void onMain(std::function<void()> block) {
    IMCallbackQueue::mainQueue()->async(std::move(block));
}

// A null image or one without a bitmap gives a null pixmap, which clears a label and leaves a
// button's state without a picture.
QPixmap pixmapOf(const IMImagePtr& image) {
    if (!image || !image->hasBitmap()) return {};
    Data pixels = image->premultipliedRGBAPixels();
    // This QImage only borrows the bytes of the local buffer, with rows of width * 4 bytes and no
    // padding. The copy() below gives the pixmap pixels of its own before the buffer goes away.
    QImage qimage(pixels.data(), image->width(), image->height(), image->width() * 4,
                  QImage::Format_RGBA8888_Premultiplied);
    QPixmap pixmap = QPixmap::fromImage(qimage.copy());
    // The ratio turns pixels into points: 200 x 100 pixels at scale 2 show as 100 x 50. A scale
    // below 1 counts as 1.
    pixmap.setDevicePixelRatio(std::max(1.0, image->scale()));
    return pixmap;
}

// Puts the image in one state of the button's icon; the other state's pixmap stays.
void setButtonImage(QAbstractButton* button, const IMImagePtr& image, QIcon::State state) {
    // Starting from an empty icon drops the old pixmap of the state being set, so a null image
    // clears that state instead of leaving the former picture.
    QIcon icon;
    QIcon::State other = state == QIcon::On ? QIcon::Off : QIcon::On;
    QPixmap kept = button->icon().pixmap(button->iconSize(), QIcon::Normal, other);
    // QIcon::pixmap falls back to another state's picture when the asked one has none.
    // availableSizes tells whether the other state has its own; without it, an On image could be
    // copied into Off and stay there as if it had been set.
    if (!kept.isNull() && button->icon().availableSizes(QIcon::Normal, other).size())
        icon.addPixmap(kept, QIcon::Normal, other);
    QPixmap pixmap = pixmapOf(image);
    if (!pixmap.isNull()) icon.addPixmap(pixmap, QIcon::Normal, state);
    button->setIcon(icon);
}

// The view's own setter: a label's pixmap, a button's image (its icon's Off state), an
// animated view's image; other views have none.
IMSetImageBlock classSetter(QObject* view) {
    // The setters hold the view by QPointer, because a load or a transition can outlive it; once
    // the view is gone they do nothing.
    if (auto* label = qobject_cast<QLabel*>(view))
        return [weak = QPointer<QLabel>(label)](const IMImagePtr& image, const std::optional<Data>&,
                                                IMCacheType, const std::optional<URL>&) {
            if (weak) weak->setPixmap(pixmapOf(image));
        };
    if (auto* button = qobject_cast<QAbstractButton*>(view))
        return [weak = QPointer<QAbstractButton>(button)](const IMImagePtr& image,
                                                          const std::optional<Data>&, IMCacheType,
                                                          const std::optional<URL>&) {
            if (weak) setButtonImage(weak, image, QIcon::Off);
        };
    if (auto* animated = dynamic_cast<IMAnimatedImageView*>(view))
        return [weak = QPointer<IMAnimatedImageView>(animated)](
                   const IMImagePtr& image, const std::optional<Data>&, IMCacheType,
                   const std::optional<URL>&) {
            if (weak) weak->setImage(image);
        };
    // im_setImage tests for an empty setter: such a view shows nothing by itself, but the callback
    // still runs.
    return nullptr;
}

// Drops the encoded data and the finished flag, which the shorter completion has no place for. An
// empty completion stays empty, so the core's tests for one still work after the wrapping.
IMImageManagerCompletion adapt(IMExternalCompletion completed) {
    if (!completed) return nullptr;
    return [completed](IMImagePtr image, std::optional<Data>, std::optional<Error> error,
                       IMCacheType type, bool, const std::optional<URL>& url) {
        completed(std::move(image), std::move(error), type, url);
    };
}

// A download uses the transition, and so does a disk hit read in the background; a memory
// hit, or a disk hit the caller asked to read at once, is shown at once, unless forced.
bool usesTransition(IMLoadOptions options, IMCacheType type) {
    if (options & IMLoadOptionForceTransition) return true;
    if (type == IMCacheTypeNone) return true;
    // A disk hit with no options uses the transition; the same hit under QueryDiskDataSync does
    // not.
    if (type == IMCacheTypeDisk)
        return !(options & (IMLoadOptionQueryMemoryDataSync | IMLoadOptionQueryDiskDataSync));
    return false;
}

// The operation of one view load, known once the manager has answered the call (a memory hit
// may complete inside it, before). Read on the main thread, written on the loading one.
class LoadOperationSlot {
public:
    // Called after loadImageWithURL has returned, so a completion that runs inside that call finds
    // the slot still empty.
    void set(const IMImageCombinedOperationPtr& operation) {
        std::lock_guard guard(lock_);
        operation_ = operation;
    }
    // An empty slot, or an operation already gone, counts as not cancelled; a memory hit answered
    // inside the manager's call is therefore shown.
    bool isCancelled() const {
        std::lock_guard guard(lock_);
        auto operation = operation_.lock();
        return operation && operation->isCancelled();
    }

private:
    mutable std::mutex lock_;
    // Weak because the completion block holds the slot: an operation that holds its completion
    // would otherwise keep itself alive through it.
    std::weak_ptr<IMImageCombinedOperation> operation_;
};

// A load cancelled (by a newer load of the view, or by its caller) leaves the view alone, also
// when its answer was on its way to the main thread when the cancel came.
bool wasCancelled(const std::optional<Error>& error, const LoadOperationSlot& slot) {
    // The error shows a cancel that the load itself reported. The slot catches the other case,
    // where a good answer was already queued for the main thread when the operation was cancelled.
    if (error && error->domain == IMImageErrorDomain && error->code == IMImageErrorCancelled)
        return true;
    return slot.isCancelled();
}

} // namespace

void im_setNeedsLayout(QObject* view) {
    auto* widget = qobject_cast<QWidget*>(view);
    if (!widget) return;
    // Tells the parent's layout that the size hint may have changed; the lines below do the same
    // for the widget's own layout and ask for a repaint.
    widget->updateGeometry();
    if (QLayout* layout = widget->layout()) layout->invalidate();
    widget->update();
}

void im_setImage(QObject* view, const IMImagePtr& image, const std::optional<Data>& data,
                 IMLoadOptions options, const IMSetImageBlock& setImage,
                 const IMImageTransitionPtr& transition, IMCacheType cacheType,
                 const std::optional<URL>& imageURL, std::function<void()> callback) {
    if (!view) return;
    // The caller's block replaces the class setter, it does not run in addition to it. This is how
    // the alternate image reaches the On state of a button.
    IMSetImageBlock setter = setImage ? setImage : classSetter(view);
    auto* widget = qobject_cast<QWidget*>(view);
    // Without a transition, or for an object that is no widget, the setter and then the callback
    // run before this function returns.
    if (!transition || !widget) {
        if (setter) setter(image, data, cacheType, imageURL);
        if (callback) callback();
        return;
    }
    // The transition goes on only while no newer load of the view has begun.
    std::uint64_t serial = views_detail::latestSerial(view);
    // The transition may still be running when the view is destroyed, so its check must not hold a
    // plain pointer.
    QPointer<QObject> weakView(view);
    bool wait = (options & IMLoadOptionWaitForTransition) != 0;
    im_runTransition(
        widget, transition,
        [setter](const IMImagePtr& i, const std::optional<Data>& d, IMCacheType t,
                 const std::optional<URL>& u) {
            if (setter) setter(i, d, t, u);
        },
        image, data, cacheType, imageURL,
        [weakView, serial] { return views_detail::isLatest(weakView, serial); },
        wait ? callback : nullptr);
    // The callback is handed over in one place only: to im_runTransition under WaitForTransition,
    // else here, right after the start. Doing both would complete the load twice.
    if (!wait && callback) callback();
}

void im_setImage(QObject* view, const IMImagePtr& image, const std::optional<Data>& data,
                 const IMSetImageBlock& setImage, IMCacheType cacheType,
                 const std::optional<URL>& imageURL) {
    im_setImage(view, image, data, 0, setImage, nullptr, cacheType, imageURL, nullptr);
}

// Steps run in a fixed order: number the load, cancel the key's old one, reset the state, show the
// placeholder, start the indicator, then ask the manager. The manager may answer inside its call,
// so whatever the completion relies on has to be ready before it.
IMImageCombinedOperationPtr
im_internalSetImageWithURL(QObject* view, const std::optional<URL>& url, IMImagePtr placeholder,
                           IMLoadOptions options, const IMLoadContext* context,
                           IMSetImageBlock setImage, IMImageLoaderProgressBlock progress,
                           IMImageManagerCompletion completed) {
    // The completion is not called in this case.
    if (!view) return nullptr; // nothing to load into
    // Works on a copy, since the key is written and the manager removed below; the caller's
    // context stays as it was.
    IMLoadContext ctx = context ? *context : IMLoadContext();
    std::optional<std::string> givenKey;
    if (auto key = ctx.get(IMLoadContextSetImageOperationKey).string()) givenKey = *key;
    std::string key = operationKey(view, givenKey);
    // Writes the resolved key back, so the manager's context names the key even when the caller
    // gave none.
    ctx.set(IMLoadContextSetImageOperationKey, key);
    // Must come before the cancel. Cancelling can run the old load's completion at once: if that
    // load was number 4 and this one is 5, the old one sees it is no longer the latest and leaves
    // the indicator alone.
    std::uint64_t serial = views_detail::beginLoad(view, key);
    // Only the operation under the same key is cancelled, so a button's image and alternate image
    // can load side by side.
    if (!(options & IMLoadOptionNoAutoCancel)) im_cancelImageLoadOperationWithKey(view, key);
    // The key's state keeps the URL of this load; the progress feed holds it, not the view.
    IMImageLoadStatePtr loadState = views_detail::startLoadState(view, key, url);
    // The custom manager is used here and then taken out, so the context passed on to that manager
    // does not carry it.
    auto manager = IMContextObject<IMImageManager>(&ctx, IMLoadContextCustomManager);
    ctx.remove(IMLoadContextCustomManager);
    if (!manager) manager = IMImageManager::sharedManager();
    QPointer<QObject> weakView(view);
    auto* widget = qobject_cast<QWidget*>(view);
    QPointer<QWidget> weakWidget(widget);
    // Comes before the placeholder, so that a transition of an earlier load is not still running
    // over it.
    onMain([weakView] { im_stopTransitions(weakView); });
    // A null placeholder is set too and so clears a view that has a setter. Under DelayPlaceholder
    // the former picture stays until an image arrives or the load ends without one.
    if (!(options & IMLoadOptionDelayPlaceholder))
        onMain([weakView, setImage, placeholder, url] {
            if (weakView)
                im_setImage(weakView, placeholder, std::nullopt, setImage, IMCacheTypeNone, url);
        });
    // By now the key's earlier load is cancelled (unless NoAutoCancel) and its stored URL is none,
    // so passing no URL also serves to reset a view. The indicator is stopped because an earlier
    // load may have left it running.
    if (!url) {
        if (widget) im_stopImageIndicator(widget);
        if (completed)
            onMain([completed] {
                completed(nullptr, std::nullopt,
                          IMMakeImageError(IMImageErrorInvalidURL, "Image url is nil"),
                          IMCacheTypeNone, true, std::nullopt);
            });
        return nullptr;
    }
    // Progress exists only once somebody has asked for it. The reset also matters at the end: the
    // completion takes 0 of 0 as "nothing was counted", and old counts would hide a cache hit.
    if (auto loadProgress = loadState->progress()) {
        loadProgress->setTotalUnitCount(0);
        loadProgress->setCompletedUnitCount(0);
    }
    // Has to precede the manager's call: a memory hit may complete inside it, and a start after
    // that stop would leave the indicator running.
    if (widget) im_startImageIndicator(widget);
    // Runs on the loader's thread: the view is reached only through its weak pointer, on the
    // main thread. The progress object is looked up at each report, so one asked for after
    // the start counts too.
    IMImageLoaderProgressBlock feed = [loadState, weakWidget,
                                       progress](std::int64_t received, std::int64_t expected,
                                                 const std::optional<URL>& u) {
        // A report of 512 out of 2048 stores those counts and moves the indicator to 0.25. With an
        // expected size of -1 the counts are stored as they come and the indicator gets 0.
        if (auto loadProgress = loadState->progress()) {
            loadProgress->setTotalUnitCount(expected);
            loadProgress->setCompletedUnitCount(received);
        }
        // An unknown or empty expected size reads as nothing done yet: 0, not no report.
        im_updateImageIndicatorProgress(
            weakWidget,
            expected > 0 ? std::clamp(double(received) / double(expected), 0.0, 1.0) : 0.0);
        // The caller's block gets the raw numbers, on the loader's thread.
        if (progress) progress(received, expected, u);
    };
    // Made before the call, because the completion needs something to ask about a cancel while the
    // operation is not yet known.
    auto slot = std::make_shared<LoadOperationSlot>();
    auto operation = manager->loadImageWithURL(
        url, options, &ctx, std::move(feed),
        [weakView, weakWidget, loadState, setImage, placeholder, options, completed, slot,
         serial](IMImagePtr image, std::optional<Data> data, std::optional<Error> error,
                 IMCacheType type, bool finished, const std::optional<URL>& imageURL) {
            // Copies what it captures, as the block may run after the manager's completion has
            // returned.
            onMain([=] {
                // The caller's completion is skipped as well, so no cleanup should depend on it.
                if (!weakView) return; // a destroyed view gets nothing
                if (wasCancelled(error, *slot)) {
                    // Nothing on the view: no image or placeholder, no progress (the key's
                    // state belongs to the newer load), and the indicator only while no newer
                    // load has started it again.
                    if (finished && weakWidget && views_detail::isLatest(weakView, serial))
                        im_stopImageIndicator(weakWidget);
                    // The caller still hears of the end of a cancelled load, but not of its
                    // partial images.
                    if (completed && finished)
                        completed(image, data, error, type, finished, imageURL);
                    return;
                }
                auto loadProgress = loadState->progress();
                // A load that counted nothing (a cache hit) ends at 1 of 1.
                if (finished && !error && loadProgress && loadProgress->totalUnitCount() == 0 &&
                    loadProgress->completedUnitCount() == 0) {
                    loadProgress->setTotalUnitCount(1);
                    loadProgress->setCompletedUnitCount(1);
                }
                // Partial images arrive with finished false and leave the indicator on.
                if (finished && weakWidget) im_stopImageIndicator(weakWidget);
                // Partial images reach the completion only under NoAutoSetImage, where showing
                // them is the caller's task.
                bool callCompletion = finished || (options & IMLoadOptionNoAutoSetImage);
                // True when the view needs no change here: either the caller shows the image
                // itself, or there is no image and the placeholder has been on the view since the
                // start. A failure with no options is thus kept; a failure under DelayPlaceholder
                // is not, and the placeholder goes on now.
                bool keepImage = (image && (options & IMLoadOptionNoAutoSetImage)) ||
                                 (!image && !(options & IMLoadOptionDelayPlaceholder));
                // Under WaitForTransition this runs when the transition ends, so the view is
                // checked again. Layout is renewed only if the picture was changed, and before the
                // caller's completion.
                auto complete = [=] {
                    if (!weakView) return;
                    if (!keepImage) im_setNeedsLayout(weakView);
                    if (completed && callCompletion)
                        completed(image, data, error, type, finished, imageURL);
                };
                if (keepImage) return complete();
                // No image here means DelayPlaceholder: the placeholder is set at the end, by
                // the same rule of transitions as an image.
                IMImageTransitionPtr transition;
                // Only the final result is animated; partial images are replaced directly.
                if (finished && weakWidget && usesTransition(options, type))
                    transition = im_imageTransition(weakWidget);
                // The data belongs to the loaded image, so it is left out when the placeholder is
                // set in its place.
                im_setImage(weakView, image ? image : placeholder, image ? data : std::nullopt,
                            options, setImage, transition, type, imageURL, complete);
            });
        });
    // From here on a cancel of the operation is seen by an answer still waiting for the main
    // thread.
    slot->set(operation);
    // Stores the operation under the key used for the cancel above, so the next load of that key
    // finds it.
    im_setImageLoadOperation(view, operation, key);
    return operation;
}

// Chooses by the object's real class, so a label passed as a QObject is treated as in the QLabel
// overload.
void im_cancelCurrentImageLoad(QObject* view) {
    // Image views, animated views and buttons load their image under the default key; other
    // views' current load is the latest.
    if (qobject_cast<QLabel*>(view) || qobject_cast<QAbstractButton*>(view) ||
        dynamic_cast<IMAnimatedImageView*>(view))
        im_cancelImageLoadOperationWithKey(view, std::nullopt);
    else
        im_cancelLatestImageLoad(view);
}

// Reads the default key, not the latest one: a load that was given a key of its own in the context
// does not show up here. The URL is stored when the load starts, so it is no sign that the image
// arrived.
std::optional<URL> im_currentImageURL(QLabel* label) {
    return label ? im_imageURL(label, operationKey(label, std::nullopt)) : std::nullopt;
}
void im_cancelCurrentImageLoad(QLabel* label) {
    if (label) im_cancelImageLoadOperationWithKey(label, std::nullopt);
}
std::optional<URL> im_currentImageURL(IMAnimatedImageView* view) {
    return view ? im_imageURL(view, operationKey(view, std::nullopt)) : std::nullopt;
}
void im_cancelCurrentImageLoad(IMAnimatedImageView* view) {
    if (view) im_cancelImageLoadOperationWithKey(view, std::nullopt);
}
// After loading A as the image and then B as the alternate image, this still gives A, while
// im_imageURL(button) follows the latest key and gives B.
std::optional<URL> im_currentImageURL(QAbstractButton* button) {
    return button ? im_imageURL(button, operationKey(button, std::nullopt)) : std::nullopt;
}
void im_cancelCurrentImageLoad(QAbstractButton* button) {
    if (button) im_cancelImageLoadOperationWithKey(button, std::nullopt);
}
std::optional<URL> im_currentAlternateImageURL(QAbstractButton* button) {
    return button ? im_imageURL(button, std::string(kAlternateImageKey)) : std::nullopt;
}
void im_cancelCurrentAlternateImageLoad(QAbstractButton* button) {
    if (button) im_cancelImageLoadOperationWithKey(button, std::string(kAlternateImageKey));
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
    return im_internalSetImageWithURL(label, url, std::move(placeholder), options, context, nullptr,
                                      std::move(progress), adapt(std::move(completed)));
}

// Sets the animated image class in a copy of the context, replacing a value the caller may have
// put there. With no set-image block given, the view's class setter shows the result.
IMImageCombinedOperationPtr
im_setImageWithURL(IMAnimatedImageView* view, const std::optional<URL>& url, IMImagePtr placeholder,
                   IMLoadOptions options, const IMLoadContext* context,
                   IMImageLoaderProgressBlock progress, IMExternalCompletion completed) {
    IMLoadContext ctx = context ? *context : IMLoadContext();
    ctx.set(IMLoadContextAnimatedImageClass, std::string("IMAnimatedImage"));
    return im_internalSetImageWithURL(view, url, std::move(placeholder), options, &ctx, nullptr,
                                      std::move(progress), adapt(std::move(completed)));
}

IMImageCombinedOperationPtr im_setImageWithURL(QAbstractButton* button,
                                               const std::optional<URL>& url,
                                               IMImagePtr placeholder, IMLoadOptions options,
                                               const IMLoadContext* context,
                                               IMExternalCompletion completed) {
    return im_setImageWithURL(button, url, std::move(placeholder), options, context, nullptr,
                              std::move(completed));
}

// Passes no set-image block, so the class setter puts the result in the icon's Off state.
IMImageCombinedOperationPtr
im_setImageWithURL(QAbstractButton* button, const std::optional<URL>& url, IMImagePtr placeholder,
                   IMLoadOptions options, const IMLoadContext* context,
                   IMImageLoaderProgressBlock progress, IMExternalCompletion completed) {
    return im_internalSetImageWithURL(button, url, std::move(placeholder), options, context,
                                      nullptr, std::move(progress), adapt(std::move(completed)));
}

IMImageCombinedOperationPtr
im_setAlternateImageWithURL(QAbstractButton* button, const std::optional<URL>& url,
                            IMImagePtr placeholder, IMLoadOptions options,
                            const IMLoadContext* context, IMExternalCompletion completed) {
    return im_setAlternateImageWithURL(button, url, std::move(placeholder), options, context,
                                       nullptr, std::move(completed));
}

// The fixed key replaces one given in the context, which keeps this load apart from the button's
// image load. The load number is shared by the whole view, though: starting an alternate load
// makes a running image load no longer the latest and stops the button's transitions.
IMImageCombinedOperationPtr
im_setAlternateImageWithURL(QAbstractButton* button, const std::optional<URL>& url,
                            IMImagePtr placeholder, IMLoadOptions options,
                            const IMLoadContext* context, IMImageLoaderProgressBlock progress,
                            IMExternalCompletion completed) {
    IMLoadContext ctx = context ? *context : IMLoadContext();
    ctx.set(IMLoadContextSetImageOperationKey, std::string(kAlternateImageKey));
    return im_internalSetImageWithURL(
        button, url, std::move(placeholder), options, &ctx,
        [weak = QPointer<QAbstractButton>(button)](const IMImagePtr& image,
                                                   const std::optional<Data>&, IMCacheType,
                                                   const std::optional<URL>&) {
            // Needs its own setter, since the button's class setter would write to the Off state.
            if (weak) setButtonImage(weak, image, QIcon::On);
        },
        std::move(progress), adapt(std::move(completed)));
}

void QXWebImageTools::xl_setImageWithUrlString(const std::string* urlString, IMImagePtr placeHolder,
                                               QLabel* imageView) {
    std::optional<URL> url;
    // A null string leaves the URL empty, as does text that does not parse. The label then shows
    // the placeholder, and the error goes nowhere because no completion is passed.
    if (urlString) url = URL::parse(*urlString);
    im_setImageWithURL(imageView, url, std::move(placeHolder),
                       IMLoadOptionRetryFailedURL | IMLoadOptionLowPriority);
}

void QXWebImageTools::xl_clearImageCache() {
    // Only the memory cache is cleared here. The cancel below reaches loads of the shared manager,
    // not those given a custom one.
    IMImageCache::sharedImageCache()->clearMemory();
    IMImageManager::sharedManager()->cancelAll();
}

} // namespace qx::imaging
