#include "screens/todo/QXTodoLoader.h"

struct QXTodoLoader::State {};

bool QXTodoSmartList::isSmartListId(const std::string&) {
    return false;
}
std::string QXTodoSmartList::titleOf(const std::string&) {
    return {};
}
std::shared_ptr<QXTodoModel> QXTodoSmartList::placeholder(const std::string&) {
    return nullptr;
}
QXTodoDayWindow QXTodoDayWindow::containing(qx::Date) {
    return {};
}
QXTodoLoader::QXTodoLoader() : state_(std::make_shared<State>()) {}
QXTodoLoader::~QXTodoLoader() = default;
void QXTodoLoader::loadNotes(FolderPtr, NotesBlock) {}
void QXTodoLoader::loadItems(const std::string&, ItemsBlock) {}
void QXTodoLoader::cancelAll() {}
std::vector<QXTodoLoader::NotePtr> QXTodoLoader::notesOfFolder(const QXFolderModel*) {
    return {};
}
std::vector<QXTodoLoader::ItemPtr> QXTodoLoader::itemsOfNote(const std::string&) {
    return {};
}
std::vector<QXTodoLoader::ItemPtr> QXTodoLoader::itemsOfSmartList(const std::string&,
                                                                  const QXTodoDayWindow&,
                                                                  const std::vector<std::string>&) {
    return {};
}
std::string QXTodoLoader::displayTitle(const QXTodoModel&) {
    return {};
}
QXTodoLoader::NotePtr QXTodoLoader::reselectNote(const std::vector<NotePtr>&, const std::string&) {
    return nullptr;
}
QXTodoLoader::ItemPtr QXTodoLoader::reselectItem(const std::vector<ItemPtr>&, const std::string&) {
    return nullptr;
}
