#pragma once
#include <string>

// The four device headers every request to the notes server carries.
class QXDeviceHeaders {
public:
    // Environment variable that sets the device identifier of this process (a test and demo
    // seam: two clients on one machine act as two devices). Printable ASCII, at most 128
    // bytes; any other value is logged and ignored.
    static constexpr const char* kDeviceIdVariable = "QXNOTES_DEVICE_ID";
    // This program runs on Linux: the server lists the computer as a Linux desktop.
    static constexpr const char* kOS = "linux";
    static constexpr const char* kUserAgent = "vorlane-linux";

    // "DeviceId": QXNOTES_DEVICE_ID when set, else the platform's device identifier.
    static std::string deviceId();
    // "DeviceName": the host's name ("unknown" when the system gives none).
    static std::string deviceName();
};
