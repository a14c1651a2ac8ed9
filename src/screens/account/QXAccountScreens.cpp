#include "screens/account/QXAccountScreens.h"

#include "screens/account/QXJoinTeamWindowController.h"
#include "screens/account/QXRecycleWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"

void QXRegisterAccountScreens(QXScreenRegistry& registry) {
    registry.recycleWindowController = [] { return std::make_unique<QXRecycleWindowController>(); };
    registry.joinTeamWindowController = [] {
        return std::make_unique<QXJoinTeamWindowController>();
    };
}
