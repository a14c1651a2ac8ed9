#include "screens/interfaces/QXScreenRegistry.h"

QXScreenRegistry& QXScreenRegistry::shared() {
    static QXScreenRegistry registry;
    return registry;
}
