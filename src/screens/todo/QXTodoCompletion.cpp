#include "screens/todo/QXTodoCompletion.h"

struct QXTodoCompletion::State {};

QXTodoCompletion::QXTodoCompletion() : state_(std::make_shared<State>()) {}
QXTodoCompletion::~QXTodoCompletion() = default;
QXTodoCompletion::Outcome QXTodoCompletion::doneTodoChunkModel(const ItemPtr&, Done) {
    return Outcome::Ignored;
}
QXTodoCompletion::Outcome QXTodoCompletion::closeTodoChunkModel(const ItemPtr&, Done) {
    return Outcome::Ignored;
}
QXTodoCompletion::Outcome QXTodoCompletion::reopenTodoChunkModel(const ItemPtr&, Done) {
    return Outcome::Ignored;
}
bool QXTodoCompletion::isInFlight(const QXTodoChunksModel&) const {
    return false;
}
void QXTodoCompletion::prepareNewItem(QXTodoChunksModel& item) {
    item.done = "off";
    item.closed = "off";
    item.top = "off";
}
std::int64_t QXTodoCompletion::occurrenceDayStartMicros(const std::string&) {
    return 0;
}
