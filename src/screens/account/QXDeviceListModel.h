#pragma once
#include "model/QXDeviceModel.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The login devices of the account, in the server's order.
class QXDeviceListModel : public QAbstractListModel {
public:
    using DevicePtr = std::shared_ptr<QXDeviceModel>;
    enum Role { kDeviceIdRole = Qt::UserRole + 1, kLoginAtRole, kImageRole, kHostRole };

    // The devices of a "/login_devices" reply; none when "devices" is not a list. Entries that
    // are not objects, have no id or a login time that is not a whole number are skipped.
    static std::optional<std::vector<DevicePtr>> devicesFromReply(const qx::Value& reply);
    // The icon of a device type: "device_win", "device_linux", "device_mac", "device_ios",
    // "device_android".
    static const char* imageName(const std::string& deviceType);
    // The sign-in time in local time, "yyyy-MM-dd HH:mm" (seconds, milliseconds or
    // microseconds alike); empty when it is not a number.
    static QString loginAtText(const std::string& loginAt);

    using QAbstractListModel::QAbstractListModel;
    void setDevices(std::vector<DevicePtr> devices);
    const std::vector<DevicePtr>& devices() const { return devices_; }
    DevicePtr deviceWithId(const std::string& deviceId) const;
    // The row of that device takes the name (the other rows are left alone).
    void renameDevice(const std::string& deviceId, const std::string& name);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<DevicePtr> devices_;
};
