#pragma once
#include "imaging/IMImageManager.h"

#include <QObject>

#include <atomic>
#include <functional>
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

// Loads bound to widgets. Each widget keeps, per operation key, its running load and the URL
// of its last load in a side table dropped when the widget is destroyed; a new load of a key
// cancels the previous one (unless NoAutoCancel). Results are set on the main thread; a
// widget destroyed meanwhile gets nothing.
using IMSetImageBlock = std::function<void(const IMImagePtr& image, IMCacheType cacheType,
                                           const std::optional<URL>& url)>;
using IMExternalCompletion =
    std::function<void(IMImagePtr, std::optional<Error>, IMCacheType, const std::optional<URL>&)>;

// The core: placeholder, cancel of the key's previous load, load through the context's
// "customManager" or the shared manager, result set by setImage.
IMImageCombinedOperationPtr
im_internalSetImageWithURL(QObject* view, const std::optional<URL>& url, IMImagePtr placeholder,
                           IMLoadOptions options, const IMLoadContext* context,
                           IMSetImageBlock setImage, IMImageLoaderProgressBlock progress,
                           IMImageManagerCompletion completed);
void im_cancelImageLoadOperationWithKey(QObject* view, const std::string& key);
std::optional<URL> im_imageURL(QObject* view, const std::string& key);
// The key of the view's most recent load ("" before any).
std::string im_latestOperationKey(QObject* view);
// The progress of the latest key's load, made (and kept) on first use; setting none does
// nothing.
IMImageProgressPtr im_imageProgress(QObject* view);
void setIm_imageProgress(QObject* view, IMImageProgressPtr progress);

// Image views (a QLabel shows the image as its pixmap, at the image's scale).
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
// Animated image views: decoded as animated images ("animatedImageClass" is set), so an
// animation plays, and a progressive load shows its frames as they arrive.
IMImageCombinedOperationPtr im_setImageWithURL(
    IMAnimatedImageView* view, const std::optional<URL>& url, IMImagePtr placeholder = nullptr,
    IMLoadOptions options = 0, const IMLoadContext* context = nullptr,
    IMImageLoaderProgressBlock progress = nullptr, IMExternalCompletion completed = nullptr);
// Buttons: the image is the icon's Off state, the alternate image its On state, under the
// keys "QAbstractButton" and "alternateImage".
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
