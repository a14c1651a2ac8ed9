#pragma once
#include <QPointer>
#include <QProgressBar>

#include <memory>

class QWidget;

namespace qx::imaging {

// What a view shows while its image loads: a view of its own, started when a load begins, fed
// the download fraction and stopped when the load ends.
class IMImageIndicator {
public:
    virtual ~IMImageIndicator();
    virtual QWidget* indicatorView() const = 0;
    virtual void startAnimatingIndicator() = 0;
    virtual void stopAnimatingIndicator() = 0;
    // progress from 0 to 1.
    virtual void updateIndicatorProgress(double progress) {}
};
using IMImageIndicatorPtr = std::shared_ptr<IMImageIndicator>;

// A small busy bar (a progress bar whose range is 0–0), shown only while loading.
class IMImageActivityIndicator : public IMImageIndicator {
public:
    IMImageActivityIndicator();
    ~IMImageActivityIndicator() override;
    QWidget* indicatorView() const override { return view_; }
    QProgressBar* progressBar() const { return view_; }
    void startAnimatingIndicator() override;
    void stopAnimatingIndicator() override;

    static std::shared_ptr<IMImageActivityIndicator> grayIndicator();
    static std::shared_ptr<IMImageActivityIndicator> grayLargeIndicator();
    static std::shared_ptr<IMImageActivityIndicator> whiteIndicator();
    static std::shared_ptr<IMImageActivityIndicator> whiteLargeIndicator();
    static std::shared_ptr<IMImageActivityIndicator> largeIndicator();
    static std::shared_ptr<IMImageActivityIndicator> mediumIndicator();

    // Small (the default) or regular size; light draws for dark images.
    void setLarge(bool large);
    void setLight(bool light);

private:
    void restyle();
    QPointer<QProgressBar> view_;
    bool large_ = false, light_ = false;
};

// A 160-point bar from 0 to 100: indeterminate until the first progress above 0.
class IMImageProgressIndicator : public IMImageIndicator {
public:
    IMImageProgressIndicator();
    ~IMImageProgressIndicator() override;
    static std::shared_ptr<IMImageProgressIndicator> defaultIndicator();
    QWidget* indicatorView() const override { return view_; }
    QProgressBar* progressBar() const { return view_; }
    void startAnimatingIndicator() override;
    void stopAnimatingIndicator() override;
    void updateIndicatorProgress(double progress) override;

private:
    QPointer<QProgressBar> view_;
};

// The view's indicator: attaching detaches the previous one (its view leaves the host) and
// centres the new one's view on the host (a view with no size takes the host's). None only
// detaches.
void im_setImageIndicator(QWidget* host, IMImageIndicatorPtr indicator);
IMImageIndicatorPtr im_imageIndicator(QWidget* host);
// Start, stop and feed the host's indicator on the main thread.
void im_startImageIndicator(QWidget* host);
void im_stopImageIndicator(QWidget* host);
void im_updateImageIndicatorProgress(QWidget* host, double progress);
// The same from any thread, where the host may be destroyed meanwhile: the weak pointer goes
// to the main thread as it is and is only read there.
void im_updateImageIndicatorProgress(const QPointer<QWidget>& host, double progress);

} // namespace qx::imaging
