/*
 * Keeps at most one loading indicator per host widget and moves its view onto and off that host.
 * Attaching goes through im_setImageIndicator, which parents and centres the view; the start, stop
 * and progress calls then hop to the main thread, look the indicator up again in the shared map
 * and forward to its virtual methods. The two kinds of indicator are thin wrappers over a
 * QProgressBar held weakly, since the host may delete the bar first. Attach before starting: with
 * no entry in the map, those calls do nothing.
 */
#include "imaging/views/IMImageIndicator.h"
#include "imaging/IMCallbackQueue.h"

#include "platform/dispatch/Queue.h"

#include <QWidget>

#include <cmath>
#include <map>

namespace qx::imaging {

namespace {

// The hosts' indicators (main thread only), each dropped with its host.
std::map<QWidget*, IMImageIndicatorPtr>& indicators() {
    // Allocated once and not destroyed, so a host that dies during static destruction can still
    // erase its entry.
    static auto* table = new std::map<QWidget*, IMImageIndicatorPtr>;
    return *table;
}

// At once on the main thread, else at its next turn (the main callback queue's safe policy).
void onMain(std::function<void()> block) {
    IMCallbackQueue::mainQueue()->async(std::move(block));
}

// The markers run groove first (%1), then chunk (%2), the reverse of the parameters. The first arg
// call fills both, which leaves %3 as the lowest marker, so the radius lands in both places.
QString barStyle(const char* chunk, const char* groove, int radius) {
    return QString("QProgressBar { border: none; background: %1; border-radius: %3px; }"
                   "QProgressBar::chunk { background: %2; border-radius: %3px; }")
        .arg(groove, chunk)
        .arg(radius);
}

// The bar starts with no parent, so its indicator owns it until it is attached. Mouse events pass
// through to the host. The explicit hide also keeps the bar from appearing when its host is shown;
// it waits for a start call.
QProgressBar* makeBar(int width, int height) {
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setFixedSize(width, height);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->hide();
    return bar;
}

void destroyView(QPointer<QProgressBar>& view) {
    // A view still on a host goes with the host; one on none is the indicator's.
    if (view && !view->parent()) delete view.data();
}

} // namespace

IMImageIndicator::~IMImageIndicator() = default;

// ---- activity

IMImageActivityIndicator::IMImageActivityIndicator() : view_(makeBar(32, 4)) {
    view_->setRange(0, 0);
    restyle();
}
IMImageActivityIndicator::~IMImageActivityIndicator() {
    destroyView(view_);
}

// Size and colours are both derived from the two flags, so the setters can be called in any order.
// Large gives 64 by 6 with radius 3, small 32 by 4 with radius 2: the radius is half the height,
// for round ends. Choose the size before attaching, because centring uses the size of that moment.
void IMImageActivityIndicator::restyle() {
    if (!view_) return;
    view_->setFixedSize(large_ ? 64 : 32, large_ ? 6 : 4);
    view_->setStyleSheet(light_ ? barStyle("#ffffff", "rgba(255,255,255,70)", large_ ? 3 : 2)
                                : barStyle("#7a7f87", "rgba(122,127,135,60)", large_ ? 3 : 2));
}
void IMImageActivityIndicator::setLarge(bool large) {
    large_ = large;
    restyle();
}
void IMImageActivityIndicator::setLight(bool light) {
    light_ = light;
    restyle();
}
void IMImageActivityIndicator::startAnimatingIndicator() {
    if (view_) view_->show();
}
void IMImageActivityIndicator::stopAnimatingIndicator() {
    if (view_) view_->hide();
}

std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::grayIndicator() {
    return std::make_shared<IMImageActivityIndicator>();
}
std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::grayLargeIndicator() {
    auto i = grayIndicator();
    i->setLarge(true);
    return i;
}
std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::whiteIndicator() {
    auto i = std::make_shared<IMImageActivityIndicator>();
    i->setLight(true);
    return i;
}
std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::whiteLargeIndicator() {
    auto i = whiteIndicator();
    i->setLarge(true);
    return i;
}
std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::largeIndicator() {
    auto i = std::make_shared<IMImageActivityIndicator>();
    i->setLarge(true);
    return i;
}
std::shared_ptr<IMImageActivityIndicator> IMImageActivityIndicator::mediumIndicator() {
    return std::make_shared<IMImageActivityIndicator>();
}

// ---- progress

IMImageProgressIndicator::IMImageProgressIndicator() : view_(makeBar(160, 4)) {
    view_->setRange(0, 100);
    view_->setStyleSheet(barStyle("#3d7eff", "rgba(122,127,135,60)", 2));
}
IMImageProgressIndicator::~IMImageProgressIndicator() {
    destroyView(view_);
}

std::shared_ptr<IMImageProgressIndicator> IMImageProgressIndicator::defaultIndicator() {
    return std::make_shared<IMImageProgressIndicator>();
}
void IMImageProgressIndicator::startAnimatingIndicator() {
    if (!view_) return;
    view_->show();
    // Range 0–0 is the busy look, kept until updateIndicatorProgress gets a fraction above 0.
    view_->setRange(0, 0);
    view_->setValue(0);
}
void IMImageProgressIndicator::stopAnimatingIndicator() {
    if (!view_) return;
    view_->hide();
    view_->setRange(0, 100);
    view_->setValue(100);
}
void IMImageProgressIndicator::updateIndicatorProgress(double progress) {
    if (!view_) return;
    // Written as a negated test so that NaN, as well as zero and negative values, falls back to
    // the busy look.
    if (!(progress > 0)) {
        view_->setRange(0, 0);
        return;
    }
    view_->setRange(0, 100);
    // Values above 1 are capped and the rest rounded to whole percents: 0.376 gives 38, 1.2 gives
    // 100.
    view_->setValue(static_cast<int>(std::lround(std::min(progress, 1.0) * 100)));
}

// ---- attachment

IMImageIndicatorPtr im_imageIndicator(QWidget* host) {
    if (!host) return nullptr;
    auto it = indicators().find(host);
    return it == indicators().end() ? nullptr : it->second;
}

void im_setImageIndicator(QWidget* host, IMImageIndicatorPtr indicator) {
    if (!host) return;
    if (auto old = im_imageIndicator(host))
        if (QWidget* v = old->indicatorView()) {
            // The old view must lose its parent before the map lets go of its indicator:
            // destroyView deletes a bar only when it has none. An indicator still referenced
            // elsewhere keeps its view for another host.
            v->hide();
            v->setParent(nullptr);
        }
    auto& table = indicators();
    if (!table.count(host))
        QObject::connect(host, &QObject::destroyed, [host] { indicators().erase(host); });
    if (indicator)
        table[host] = indicator;
    else
        table.erase(host);
    if (!indicator || !indicator->indicatorView()) return;
    QWidget* v = indicator->indicatorView();
    QSize size = v->size();
    // A view with no area covers the whole host and so ends up at (0, 0).
    if (size.isEmpty()) size = host->size();
    // Changing the parent leaves the view hidden, so attaching alone shows nothing.
    v->setParent(host);
    v->resize(size);
    // A 32-wide bar on a 200-wide host goes to x = 84; a 160-wide bar on a 100-wide host goes to
    // -30 and overhangs equally on both sides.
    v->move(static_cast<int>(std::lround((host->width() - size.width()) * 0.5)),
            static_cast<int>(std::lround((host->height() - size.height()) * 0.5)));
    v->raise();
}

void im_startImageIndicator(QWidget* host) {
    // The block may run after the host is gone; the weak pointer then reads null and the lookup
    // returns no indicator.
    QPointer<QWidget> weak(host);
    onMain([weak] {
        if (auto i = im_imageIndicator(weak)) i->startAnimatingIndicator();
    });
}
void im_stopImageIndicator(QWidget* host) {
    QPointer<QWidget> weak(host);
    onMain([weak] {
        if (auto i = im_imageIndicator(weak)) i->stopAnimatingIndicator();
    });
}
void im_updateImageIndicatorProgress(QWidget* host, double progress) {
    im_updateImageIndicatorProgress(QPointer<QWidget>(host), progress);
}
void im_updateImageIndicatorProgress(const QPointer<QWidget>& host, double progress) {
    onMain([weak = host, progress] {
        if (auto i = im_imageIndicator(weak)) i->updateIndicatorProgress(progress);
    });
}

} // namespace qx::imaging
