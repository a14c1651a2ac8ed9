#include "screens/notes/QXNoteListRequestActions.h"

// The three kinds' actions are compiled here once.
template class QXNoteListRequestActions<QXCommonListRequests>;
template class QXNoteListRequestActions<QXTimelineListRequests>;
template class QXNoteListRequestActions<QXTodoListRequests>;
