#include "screens/account/QXAccountScreens.h"

#include "screens/account/QXJoinTeamWindowController.h"
#include "screens/account/QXMineWindowController.h"
#include "screens/account/QXRecycleWindowController.h"
#include "screens/account/QXShareWindowController.h"
#include "screens/account/QXUpdateApplicationWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"

void QXRegisterAccountScreens(QXScreenRegistry& registry) {
    registry.recycleWindowController = [] { return std::make_unique<QXRecycleWindowController>(); };
    registry.mineWindowController = [] { return std::make_unique<QXMineWindowController>(); };
    registry.updateApplicationWindowController = [] {
        return std::make_unique<QXUpdateApplicationWindowController>();
    };
    registry.shareWindowController = [] { return std::make_unique<QXShareWindowController>(); };
    registry.joinTeamWindowController = [] {
        return std::make_unique<QXJoinTeamWindowController>();
    };
}
