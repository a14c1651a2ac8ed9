/*
 * Gives the registry a factory that makes a new QXTodoController per call.
 */
#include "screens/todo/QXTodoScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"
#include "screens/todo/QXTodoController.h"

void QXRegisterTodoScreens(QXScreenRegistry& registry) {
    registry.todoController = [] { return std::make_unique<QXTodoController>(); };
}
