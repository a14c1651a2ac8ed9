#pragma once
#include "imaging/IMImageManager.h"
#include "imaging/views/IMImageTransition.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;

namespace qx::imaging {

class IMAnimatedImageView;

// The progress of a view's load: unit counts, byte counts of the download here. A load resets
// it to 0 of 0 at its start; one that ends well without having counted anything reads 1 of 1.
class IMImageProgress {
public:
    std::int64_t totalUnitCount() const { return total_; }
    std::int64_t completedUnitCount() const { return completed_; }
    void setTotalUnitCount(std::int64_t count) { total_ = count; }
    void setCompletedUnitCount(std::int64_t count) { completed_ = count; }
    // completed / total, 0 while the total is not known.
    double fractionCompleted() const;

private:
    std::atomic<std::int64_t> total_{0}, completed_{0};
};
using IMImageProgressPtr = std::shared_ptr<IMImageProgress>;

// The state of a view's loads of one key: the URL of its last load (kept after the load ends)
// and, once asked for, the load's progress. Read and written from any thread.
class IMImageLoadState {
public:
    std::optional<URL> url() const;
    void setUrl(std::optional<URL> url);
    IMImageProgressPtr progress() const;
    void setProgress(IMImageProgressPtr progress);

private:
    mutable std::mutex lock_;
    std::optional<URL> url_;
    IMImageProgressPtr progress_;
};
using IMImageLoadStatePtr = std::shared_ptr<IMImageLoadState>;

// Loads bound to widgets. Each widget keeps, per operation key, its running load (held weakly:
// a finished load drops out by itself) and its load state, in a side table dropped when the
// widget is destroyed; a new load of a key cancels the previous one (unless NoAutoCancel).
// Results are set on the main thread; a widget destroyed meanwhile gets nothing.
// A set-image callback puts (image, its encoded data, cache type, URL) on the view.
using IMSetImageBlock = std::function<void(const IMImagePtr& image, const std::optional<Data>& data,
                                           IMCacheType cacheType, const std::optional<URL>& url)>;
using IMExternalCompletion =
    std::function<void(IMImagePtr, std::optional<Error>, IMCacheType, const std::optional<URL>&)>;

// Where an operation key is none, the key is the view's class name. Each of these is one step
// under the view's lock, safe from any thread.
void im_setImageLoadOperation(QObject* view, IMImageOperationPtr operation,
                              const std::optional<std::string>& key); // none is ignored
IMImageOperationPtr im_imageLoadOperationForKey(QObject* view,
                                                const std::optional<std::string>& key);
// Cancels the key's operation (outside the lock) and then forgets it.
void im_cancelImageLoadOperationWithKey(QObject* view, const std::optional<std::string>& key);
// Forgets the key's operation without cancelling it.
void im_removeImageLoadOperationWithKey(QObject* view, const std::optional<std::string>& key);
IMImageLoadStatePtr im_imageLoadStateForKey(QObject* view, const std::optional<std::string>& key);
// Setting none removes the state.
void im_setImageLoadState(QObject* view, IMImageLoadStatePtr state,
                          const std::optional<std::string>& key);
void im_removeImageLoadStateForKey(QObject* view, const std::optional<std::string>& key);

// The key of the view's most recent load ("" before any). Setting a different key ends the
// later phases of the view's running transitions, as a newer load does.
std::string im_latestOperationKey(QObject* view);
void setIm_latestOperationKey(QObject* view, const std::string& key);
// The URL of the latest key's last load; of the given key's.
std::optional<URL> im_imageURL(QObject* view);
std::optional<URL> im_imageURL(QObject* view, const std::string& key);
// The progress of the latest key's load, made (and kept) on first use; setting none does
// nothing.
IMImageProgressPtr im_imageProgress(QObject* view);
void setIm_imageProgress(QObject* view, IMImageProgressPtr progress);
// Cancel the latest key's load; the current load is the latest one, except for image views,
// animated views and buttons, whose current load is their default key's (by the object's class).
void im_cancelLatestImageLoad(QObject* view);
void im_cancelCurrentImageLoad(QObject* view);
// Asks the widget's layout to be done again (the image's size may have changed).
void im_setNeedsLayout(QObject* view);

// The core: placeholder, cancel of the key's previous load, load through the context's
// "customManager" or the shared manager, result set by im_setImage. Without a set-image
// callback the view's own setter is used (label, button image, animated view). None when
// there is no URL (the completion then gets 1000).
IMImageCombinedOperationPtr
im_internalSetImageWithURL(QObject* view, const std::optional<URL>& url, IMImagePtr placeholder,
                           IMLoadOptions options, const IMLoadContext* context,
                           IMSetImageBlock setImage, IMImageLoaderProgressBlock progress,
                           IMImageManagerCompletion completed);

// Sets an image on the main thread, through the given callback or else the view's own setter.
// With a transition (views that are widgets) it runs as long as no newer load of the view
// begins; the callback then runs once the transition has ended under WaitForTransition, else
// at once after it has started. Without one the image is set and the callback runs at once.
void im_setImage(QObject* view, const IMImagePtr& image, const std::optional<Data>& data,
                 IMLoadOptions options, const IMSetImageBlock& setImage,
                 const IMImageTransitionPtr& transition, IMCacheType cacheType,
                 const std::optional<URL>& imageURL, std::function<void()> callback);
void im_setImage(QObject* view, const IMImagePtr& image, const std::optional<Data>& data,
                 const IMSetImageBlock& setImage, IMCacheType cacheType,
                 const std::optional<URL>& imageURL);

// Image views (a QLabel shows the image as its pixmap, at the image's scale). The current
// image is the one of the default key, the view's class name.
std::optional<URL> im_currentImageURL(QLabel* label);
void im_cancelCurrentImageLoad(QLabel* label);
IMImageCombinedOperationPtr im_setImageWithURL(QLabel* label, const std::optional<URL>& url,
                                               IMImagePtr placeholder = nullptr,
                                               IMLoadOptions options = 0,
                                               const IMLoadContext* context = nullptr,
                                               IMExternalCompletion completed = nullptr);
IMImageCombinedOperationPtr im_setImageWithURL(QLabel* label, const std::optional<URL>& url,
                                               IMImagePtr placeholder, IMLoadOptions options,
                                               const IMLoadContext* context,
                                               IMImageLoaderProgressBlock progress,
                                               IMExternalCompletion completed);
std::optional<URL> im_currentImageURL(IMAnimatedImageView* view);
void im_cancelCurrentImageLoad(IMAnimatedImageView* view);
// Animated image views: decoded as animated images ("animatedImageClass" is set), so an
// animation plays, and a progressive load shows its frames as they arrive.
IMImageCombinedOperationPtr im_setImageWithURL(
    IMAnimatedImageView* view, const std::optional<URL>& url, IMImagePtr placeholder = nullptr,
    IMLoadOptions options = 0, const IMLoadContext* context = nullptr,
    IMImageLoaderProgressBlock progress = nullptr, IMExternalCompletion completed = nullptr);
// Buttons: the image is the icon's Off state, the alternate image its On state, under the
// keys of the button's class name and "alternateImage".
std::optional<URL> im_currentImageURL(QAbstractButton* button);
void im_cancelCurrentImageLoad(QAbstractButton* button);
std::optional<URL> im_currentAlternateImageURL(QAbstractButton* button);
void im_cancelCurrentAlternateImageLoad(QAbstractButton* button);
IMImageCombinedOperationPtr im_setImageWithURL(QAbstractButton* button,
                                               const std::optional<URL>& url,
                                               IMImagePtr placeholder = nullptr,
                                               IMLoadOptions options = 0,
                                               const IMLoadContext* context = nullptr,
                                               IMExternalCompletion completed = nullptr);
IMImageCombinedOperationPtr
im_setImageWithURL(QAbstractButton* button, const std::optional<URL>& url, IMImagePtr placeholder,
                   IMLoadOptions options, const IMLoadContext* context,
                   IMImageLoaderProgressBlock progress, IMExternalCompletion completed);
IMImageCombinedOperationPtr im_setAlternateImageWithURL(QAbstractButton* button,
                                                        const std::optional<URL>& url,
                                                        IMImagePtr placeholder = nullptr,
                                                        IMLoadOptions options = 0,
                                                        const IMLoadContext* context = nullptr,
                                                        IMExternalCompletion completed = nullptr);
IMImageCombinedOperationPtr
im_setAlternateImageWithURL(QAbstractButton* button, const std::optional<URL>& url,
                            IMImagePtr placeholder, IMLoadOptions options,
                            const IMLoadContext* context, IMImageLoaderProgressBlock progress,
                            IMExternalCompletion completed);

// The application's entry points.
class QXWebImageTools {
public:
    // Loads a string URL into the label (RetryFailedURL | LowPriority); not a URL: error 1000.
    static void xl_setImageWithUrlString(const std::string* urlString, IMImagePtr placeHolder,
                                         QLabel* imageView);
    static void xl_clearImageCache();
};

} // namespace qx::imaging
