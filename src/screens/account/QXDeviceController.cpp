/*
 * Lists the account's login devices as the server reports them and lets the user rename or remove
 * one. Showing the view fetches the list; a click goes through QXDeviceCell::actionAt to
 * deviceEvent, which opens a sheet whose block sends the request. An accepted rename edits the row
 * in the model, while an accepted removal fetches the list again. Callbacks hold alive_ weakly so
 * that a late one does not touch a destroyed controller, and numbered fetches keep an older list
 * from replacing a newer one.
 */
#include "screens/account/QXDeviceController.h"

#include "screens/account/QXDeviceCell.h"
#include "screens/account/QXDeviceListModel.h"
#include "screens/account/QXRowClicks.h"
#include "screens/account/QXSharePageStyle.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXListTable.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXToastView.h"

#include <QEvent>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// A refusal's message as a toast; true for "OperationSuccess".
bool accepted(const qx::Value& reply) {
    if (QXServerReply::isSuccess(reply)) return true;
    QXToastView::showTipMessageInWindow(QString::fromStdString(QXServerReply::msg(reply)));
    return false;
}

// A request that got no reply: the usual network toast. A session ended by another sign-in
// says so in its own alert.
void unreachable(const qx::Error&) {
    if (!QXHttpsRequest::forcedLogoutInProgress()) QXRecordRequest::toastUnreachable();
}

std::string url(const char* path) {
    return QXServerAddress::NotesServerBaseURL() + path;
}

// Tells the page when it is shown and hidden (a tab chosen, the window shown again); a
// window only drawn again after being minimised is no new showing.
class Visibility : public QObject {
public:
    // The view is the parent, so the filter lives exactly as long as the view it watches unless
    // deleted earlier.
    Visibility(QWidget* view, std::function<void(bool shown)> changed)
        : QObject(view), changed_(std::move(changed)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const bool shown = event->type() == QEvent::Show;
        if ((shown || event->type() == QEvent::Hide) && !event->spontaneous()) changed_(shown);
        // The event is passed on, since the view still has to handle its own showing and hiding.
        return false;
    }

private:
    std::function<void(bool)> changed_;
};

} // namespace

QXDeviceController::QXDeviceController() : ViewController("QXDeviceController") {}

// The flag turns false before the members are destroyed, so a hide event sent while the view is
// taken down is ignored.
QXDeviceController::~QXDeviceController() {
    *alive_ = false;
}

QWidget* QXDeviceController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QXDeviceView");
    view->setAttribute(Qt::WA_StyledBackground);
    qx::sharestyle::paintWhite(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("登录设备"), view);
    title->setContentsMargins(24, 0, 0, 0);
    title->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px; font-weight: 600;"));
    column->addWidget(title);
    scrollView_ = new QXScrollView(view);
    model_ = new QXDeviceListModel(view);
    cell_ = new QXDeviceCell(view);
    tableView_ = QXListTable::makeList(scrollView_, model_, cell_);
    tableView_->setObjectName("deviceTable");
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setMouseTracking(true);
    QXRowClicks::install(tableView_, [this](const QModelIndex& index, const QRect& row, QPoint at) {
        // Whether the row is the host decides if the remove area counts. The device's id is passed
        // on, not the index, because rows may be replaced while a sheet is open.
        const int action =
            QXDeviceCell::actionAt(row, at, index.data(QXDeviceListModel::kHostRole).toBool());
        if (action)
            deviceEvent(index.data(QXDeviceListModel::kDeviceIdRole).toString().toStdString(),
                        action);
    });
    column->addWidget(scrollView_, 1);
    // The view may outlive this controller's members (the base class deletes it, hiding it).
    new Visibility(view, [this, alive = std::weak_ptr<bool>(alive_)](bool shown) {
        // lock() fails once alive_ itself is gone; the value covers the time from the destructor's
        // body until then.
        const auto living = alive.lock();
        if (!living || !*living) return;
        if (shown)
            refreshLoginDeviceData();
        else
            hiddenSinceFetch_ = true;
    });
    return view;
}

void QXDeviceController::viewDidLoad() {
    loadLoginDeviceData();
}

// Skips the fetch when one is still unanswered and the page has stayed shown since it was sent. If
// fetch 1 is pending, another show sends nothing; if the page was hidden in between, fetch 2 goes
// out.
void QXDeviceController::refreshLoginDeviceData() {
    if (listAnswered_ < listFetched_ && !hiddenSinceFetch_) return;
    loadLoginDeviceData();
}

void QXDeviceController::loadLoginDeviceData() {
    // Called for its effect: the reply fills model_, which is made in loadView.
    view();
    const std::uint64_t fetch = ++listFetched_;
    hiddenSinceFetch_ = false;
    std::weak_ptr<bool> alive = alive_;
    // Used for replies and transport failures alike, because a failed fetch left unanswered would
    // hold back later refreshes. The maximum matters when answers arrive out of order: after 2 and
    // then 1, listAnswered_ stays 2.
    auto answered = [this, alive, fetch] {
        if (!alive.lock()) return false;
        listAnswered_ = std::max(listAnswered_, fetch);
        return true;
    };
    QXHttpsRequest::get(
        url("/login_devices"), qx::Value(), {}, true,
        [this, answered, fetch](const qx::Value& reply) {
            // answered() comes first, so a refused reply is also recorded as an answer. If list 2
            // is already shown, a late list 1 is dropped; if fetch 2 failed, listShown_ did not
            // move and list 1 is still taken.
            if (!answered() || !accepted(reply) || fetch < listShown_) return;
            // A list that is not one keeps the rows shown.
            if (auto devices = QXDeviceListModel::devicesFromReply(reply)) {
                listShown_ = fetch;
                model_->setDevices(std::move(*devices));
            }
        },
        // A transport failure changes nothing on the page.
        [answered](const qx::Error&) { answered(); });
}

void QXDeviceController::deviceEvent(const std::string& deviceId, int action) {
    auto device = model_->deviceWithId(deviceId);
    // The row may have gone with a newer list, and then there is nothing to act on.
    if (!device) return;
    std::weak_ptr<bool> alive = alive_;
    if (action == 1) {
        if (device->host == "on") return;
        // The sheet is kept in a member because it has to outlast this call; its block runs later,
        // when the user answers.
        prompt_ = std::make_unique<QXPromptWindowController>();
        prompt_->setContent(QString::fromUtf8(kDeleteQuestion), QStringLiteral("确定"),
                            QStringLiteral("取消"));
        prompt_->promptController()->doublePromptBlock = [this, alive, deviceId](long) {
            if (alive.lock()) deleteDevice(deviceId);
        };
        prompt_->beginSheetModalForWindow(view()->window());
        return;
    }
    nameSheet_ = std::make_unique<QXCommonAddWindowController>();
    nameSheet_->setTitle(QStringLiteral("重命名"));
    nameSheet_->setName(QString::fromStdString(device->device_name));
    nameSheet_->window();
    nameSheet_->addController()->commonAddBlock = [this, alive, deviceId](const QString& name) {
        // A name of nothing but spaces sends no request. Trimming serves this test alone: the name
        // is passed on as typed.
        if (alive.lock() && !name.trimmed().isEmpty()) renameDevice(deviceId, name);
    };
    nameSheet_->beginSheetModalForWindow(view()->window());
}

void QXDeviceController::renameDevice(const std::string& deviceId, const QString& name) {
    std::weak_ptr<bool> alive = alive_;
    const std::string text = name.toStdString();
    QXHttpsRequest::post(
        url("/login_device/rename"),
        qx::Value(qx::Dictionary{{"device_id", deviceId}, {"device_name", text}}), {}, true,
        [this, alive, deviceId, text](const qx::Value& reply) {
            // The row changes after the server has accepted, and takes the same text that was
            // sent, so no new fetch is needed.
            if (alive.lock() && accepted(reply)) model_->renameDevice(deviceId, text);
        },
        unreachable);
}

void QXDeviceController::deleteDevice(const std::string& deviceId) {
    // Looked up again because the list may have been replaced while the question was open; the
    // request also needs the device's type.
    auto device = model_->deviceWithId(deviceId);
    if (!device) return;
    std::weak_ptr<bool> alive = alive_;
    QXHttpsRequest::post(
        url("/login_device/delete"),
        qx::Value(qx::Dictionary{{"device_id", deviceId}, {"device_type", device->device_type}}),
        {}, true,
        [this, alive](const qx::Value& reply) {
            // Fetches directly and not through refreshLoginDeviceData, which could skip it while
            // an earlier fetch is pending. That earlier list might still contain the removed
            // device, and its lower number keeps it from replacing the new one.
            if (alive.lock() && accepted(reply)) loadLoginDeviceData();
        },
        unreachable);
}
