#pragma once
#include <string>

namespace qx::crypto {

// The identifier this machine sends as "DeviceId" and uses as its MQTT client id: a keyed hash
// of /etc/machine-id (else /var/lib/dbus/machine-id; else a random id kept in the configuration
// directory with mode 0600), 20 uppercase hex digits. Never empty, never fails.
std::string deviceIdentifier();
// The same derivation from given sources (tests); fallbackFile is created when both machine-id
// files are missing or empty.
std::string deviceIdentifierFromSources(const std::string& machineIdFile,
                                        const std::string& dbusMachineIdFile,
                                        const std::string& fallbackFile);

} // namespace qx::crypto
