#include "platform/crypto/DeviceIdentifier.h"

#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/crypto/Random.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"

#include <filesystem>
#include <fstream>

namespace qx::crypto {

namespace {

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return utf16::trimWhitespaceAndNewlines(line);
}

std::string identifierFromSecret(std::string_view secret) {
    // Keyed so the raw machine id, which other programs may rely on staying private, cannot
    // be recovered or correlated from what we send.
    auto mac = hmacSha1("qxnotes.device-identifier", secret);
    return hexEncode(mac.data(), 10, true);
}

} // namespace

std::string deviceIdentifier() {
    return deviceIdentifierFromSources("/etc/machine-id", "/var/lib/dbus/machine-id",
                                       Paths::configDirectory() + "/device-id");
}

std::string deviceIdentifierFromSources(const std::string& machineIdFile,
                                        const std::string& dbusMachineIdFile,
                                        const std::string& fallbackFile) {
    for (const auto& path : {machineIdFile, dbusMachineIdFile}) {
        std::string id = readFirstLine(path);
        if (!id.empty()) return identifierFromSecret(id);
    }
    // No machine id (containers, minimal systems): a random secret kept for this user so the
    // identifier stays the same from run to run.
    std::string secret = readFirstLine(fallbackFile);
    if (secret.empty()) {
        secret = hexEncode(randomBytes(16));
        std::filesystem::path file(fallbackFile);
        Paths::createDirectories(file.parent_path().string());
        // Unwritable folder: the identifier still works for this run.
        Paths::writeFileAtomically(fallbackFile, secret + "\n", 0600);
    }
    return identifierFromSecret(secret);
}

} // namespace qx::crypto
