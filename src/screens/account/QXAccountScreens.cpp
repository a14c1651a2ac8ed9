#include "screens/account/QXAccountScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"

void QXRegisterAccountScreens(QXScreenRegistry& registry) {
    // No screen of this library is ready to be hosted yet: its factories stay empty.
    (void)registry;
}
