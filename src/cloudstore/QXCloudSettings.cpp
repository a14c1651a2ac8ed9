/*
 * Builds the settings of the cloud picture store by asking each source in turn and taking the
 * first answer that is not empty.
 */
#include "cloudstore/QXCloudSettings.h"

#include "platform/foundation/UserDefaults.h"

#include <cstdlib>

namespace {
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset and yields the fallback.
    return v && *v ? v : fallback;
}
} // namespace

QXCloudSettings QXCloudSettings::fromEnvironment() {
    QXCloudSettings s;
    const qx::Value argument = qx::UserDefaults::argumentForKey(kEndpointArgumentKey);
    // Null when the argument holds no text.
    const std::string* fromArguments = argument.string();
    s.endpoint = fromArguments && !fromArguments->empty()
                     ? *fromArguments
                     : env("QX_OBJECTSTORE_ENDPOINT", "http://cn-local.cs.localhost:9000");
    s.bucket = env("QX_PICTURE_BUCKET", "vorlanejotpads");
    s.accessKeyId = env("QX_PICTURE_ACCESS_KEY_ID", "FCHW0rIoTt5UgYq6GzQe0VjY");
    s.accessKeySecret = env("QX_PICTURE_ACCESS_KEY_SECRET", "Wd8Kq3TzRm5Nf2Lp7YcX4vBh9Gj6Ss");
    return s;
}
