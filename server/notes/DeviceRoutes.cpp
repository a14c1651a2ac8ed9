// The devices page: the devices with a live sign-in of the account, renaming one, and
// removing one (its sessions end, so its next signed request answers "SessionExpired").
#include "ApiError.h"
#include "BodyFields.h"
#include "RequestContext.h"
#include "ServerState.h"

namespace qx::server {

using nlohmann::json;

namespace {

// liveDevices fills this by position, so the field order must match the order of its selected
// columns.
struct Device {
    std::string id, name, type;
    std::int64_t loginAt = 0;
};

// Gives one entry per device, however many live sessions it has, latest sign-in first. A name set
// by renaming wins over the session's own. Columns that are not aggregated come from the row
// holding max(login_at), which is SQLite's rule, so name and type are those of the latest sign-in.
// A session expiring exactly now is already left out.
std::vector<Device> liveDevices(ServerState& state, const std::string& userId) {
    Statement s(state.db().handle(),
                "SELECT s.device_id, coalesce(n.device_name, s.device_name), s.device_type, "
                "max(s.login_at) AS last FROM sessions s LEFT JOIN device_names n "
                "ON n.user_id=s.user_id AND n.device_id=s.device_id WHERE s.user_id=? AND "
                "s.purpose='login' AND s.state='live' AND s.expires_at>? GROUP BY s.device_id "
                "ORDER BY last DESC");
    s.bind({userId, state.now()});
    std::vector<Device> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.integer(3)});
    return out;
}

// Searches only the caller's own live devices, so another account's device id gets the same answer
// as an unknown one.
Device requireDevice(ServerState& state, const RequestContext& ctx, const std::string& deviceId) {
    for (Device& d : liveDevices(state, ctx.userId))
        if (d.id == deviceId) return d;
    throw ApiError("DeviceNotFound", "该设备未登录此账号");
}

} // namespace

void addDeviceRoutes(Router& router) {
    router.add("GET", "/login_devices",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         // Made an array from the start, so an account with no rows answers [] and
                         // not null.
                         json devices = json::array();
                         // "host" is "on" for the device sending this request.
                         for (const Device& d : liveDevices(s, c.userId))
                             devices.push_back({{"device_id", d.id},
                                                {"device_name", d.name},
                                                {"login_at", std::to_string(d.loginAt)},
                                                {"host", d.id == c.deviceId ? "on" : "off"},
                                                {"device_type", d.type}});
                         return {{"devices", devices}};
                     }});
    router.add(
        "POST", "/login_device/rename",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  const std::string name = requireText(c.body, "device_name", true);
                  // Counts bytes, not characters: in UTF-8, 85 three-byte characters (255) pass
                  // and 86 (258) do not.
                  if (name.size() > 256) throw paramsError("the device name is too long");
                  // Checked before the write, so no name is stored for a device that is not signed
                  // in.
                  Device device = requireDevice(s, c, requireText(c.body, "device_id"));
                  // The first rename inserts and later ones overwrite, which relies on (user_id,
                  // device_id) being unique. Session rows keep their own name.
                  s.db().run(
                      "INSERT INTO device_names(user_id, device_id, device_name) VALUES(?, ?, ?) "
                      "ON CONFLICT(user_id, device_id) DO UPDATE SET "
                      "device_name=excluded.device_name",
                      {c.userId, device.id, name});
                  return {{"device_id", device.id}, {"device_name", name}};
              }});
    router.add(
        "POST", "/login_device/delete",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  optionalText(c.body, "device_type");
                  Device device = requireDevice(s, c, requireText(c.body, "device_id"));
                  // A device cannot remove itself here; the message sends the user to the ordinary
                  // sign-out.
                  if (device.id == c.deviceId)
                      throw ApiError("PermissionDenied", "当前设备请直接退出登录");
                  // Ends all the device's live sign-ins at once and keeps the rows. Sessions with
                  // another purpose are untouched, and so is the name in device_names, which shows
                  // again if the same device id signs in later.
                  s.db().run(
                      "UPDATE sessions SET state='ended' WHERE user_id=? AND device_id=? AND "
                      "purpose='login' AND state='live'",
                      {c.userId, device.id});
                  return {{"device_id", device.id}};
              }});
}

} // namespace qx::server
