/*
 * Turns the server's device reply into rows and serves them to a view. devicesFromReply filters
 * and normalises the entries, setDevices swaps them in, and data() works out the icon and time
 * text on each request, so only raw values are stored. A rename edits the shared device object in
 * place and signals its row.
 */
#include "screens/account/QXDeviceListModel.h"

#include "model/QXDate.h"

#include <charconv>

namespace {

// The whole text must be one number that fits 64 bits: "1700000000" and "-5" pass, while "12x", "
// 12", "+12" and an empty text give nothing.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::vector<QXDeviceListModel::DevicePtr>>
QXDeviceListModel::devicesFromReply(const qx::Value& reply) {
    const qx::Array* list = reply["devices"].array();
    // A missing list gives nullopt but an empty list gives an empty vector, so a caller can tell a
    // malformed reply from an account without devices.
    if (!list) return std::nullopt;
    std::vector<DevicePtr> devices;
    for (const qx::Value& entry : *list) {
        if (!entry.isDictionary()) continue;
        // The time may come as a number or as its text; anything else is not a device row.
        const qx::Value& loginAt = entry["login_at"];
        if (!loginAt.isNumber() && !loginAt.isString()) continue;
        auto device = QXDeviceModel::kv_objectWithKeyValues(entry);
        if (!device || device->device_id.empty()) continue;
        // A numeric time is written back as text, 1700000000 becoming "1700000000", so the check
        // below and loginAtText handle one form.
        if (loginAt.isNumber()) device->login_at = std::to_string(loginAt.int64Or());
        if (!wholeNumber(device->login_at)) continue;
        devices.push_back(std::move(device));
    }
    return devices;
}

const char* QXDeviceListModel::imageName(const std::string& type) {
    if (type == "macOS") return "device_mac";
    if (type == "linux") return "device_linux";
    if (type == "iOS" || type == "iPad") return "device_ios";
    if (type == "android" || type == "aPad") return "device_android";
    return "device_win";
}

QString QXDeviceListModel::loginAtText(const std::string& loginAt) {
    auto stamp = wholeNumber(loginAt);
    if (!stamp) return {};
    return QString::fromStdString(QXDate::stringWithTimeInterval(*stamp, "yyyy-MM-dd HH:mm"));
}

void QXDeviceListModel::setDevices(std::vector<DevicePtr> devices) {
    // The vector must change between the two reset calls, because views drop their old indexes on
    // a reset.
    beginResetModel();
    devices_ = std::move(devices);
    endResetModel();
}

QXDeviceListModel::DevicePtr QXDeviceListModel::deviceWithId(const std::string& deviceId) const {
    for (const DevicePtr& device : devices_)
        if (device->device_id == deviceId) return device;
    return nullptr;
}

void QXDeviceListModel::renameDevice(const std::string& deviceId, const std::string& name) {
    // The loop runs on after a match, so rows sharing an id are all renamed; an unknown id changes
    // nothing and emits no signal.
    for (std::size_t row = 0; row < devices_.size(); ++row)
        if (devices_[row]->device_id == deviceId) {
            devices_[row]->device_name = name;
            const QModelIndex changed = index(static_cast<int>(row));
            emit dataChanged(changed, changed);
        }
}

int QXDeviceListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(devices_.size());
}

QVariant QXDeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QXDeviceModel& device = *devices_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(device.device_name);
    case kDeviceIdRole:
        return QString::fromStdString(device.device_id);
    case kLoginAtRole:
        return loginAtText(device.login_at);
    case kImageRole:
        return QString::fromLatin1(imageName(device.device_type));
    case kHostRole:
        return device.host == "on";
    default:
        return {};
    }
}
