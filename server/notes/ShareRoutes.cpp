// Share endpoints.
#include "RequestContext.h"

namespace qx::server {

void addShareRoutes(Router&) {}

} // namespace qx::server
