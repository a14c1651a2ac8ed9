// The devices page's endpoints.
#include "RequestContext.h"

namespace qx::server {

void addDeviceRoutes(Router&) {}

} // namespace qx::server
