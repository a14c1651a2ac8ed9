/*
 * Follows the device identifier through its three sources in order: the machine id file, the D-Bus
 * copy, then a random id stored in a fallback file. Temporary files stand in for the system's, so
 * each step can leave one out; the last step asks the real machine.
 */
#include "platform/crypto/DeviceIdentifier.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {
// The temporary stream closes at the end of the statement, so the text is on disk before anything
// reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}
} // namespace

TEST(DeviceIdentifier, IsHashedMachineId) {
    qx::test::TempHome home;
    const std::string machineId = home.file("machine-id");
    const std::string dbusId = home.file("dbus-machine-id");
    const std::string fallback = home.file("config/device-id");
    writeFile(machineId, "0123456789abcdef0123456789abcdef\n");
    // Differs from the first file, so the result shows which source was read.
    writeFile(dbusId, "fedcba9876543210fedcba9876543210\n");

    std::string a = qx::crypto::deviceIdentifierFromSources(machineId, dbusId, fallback);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a.find("0123456789"), std::string::npos); // not the raw id
    EXPECT_NE(a, "unknown_mac_device_id");
    EXPECT_EQ(a, qx::crypto::deviceIdentifierFromSources(machineId, dbusId, fallback));

    // Missing first file: the D-Bus copy; both missing: a random id kept for the next call.
    std::string b = qx::crypto::deviceIdentifierFromSources(home.file("none"), dbusId, fallback);
    EXPECT_NE(a, b);
    std::string c =
        qx::crypto::deviceIdentifierFromSources(home.file("none"), home.file("none2"), fallback);
    ASSERT_TRUE(std::filesystem::exists(fallback));
    struct stat st {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A fresh random id would differ, so equality shows that the stored one was read back.
    EXPECT_EQ(c, qx::crypto::deviceIdentifierFromSources(home.file("none"), home.file("none2"),
                                                         fallback));
    EXPECT_NE(c, a);
    EXPECT_EQ(c.size(), 20u);

    // The real machine: stable and never the fixed text.
    std::string real = qx::crypto::deviceIdentifier();
    EXPECT_EQ(real, qx::crypto::deviceIdentifier());
    EXPECT_EQ(real.size(), 20u);
}
