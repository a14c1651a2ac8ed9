#pragma once
#include "screens/notes/QXNoteListActions.h"

#include <functional>
#include <memory>

// The to-do list column's actions: the to-do note requests, with the screen told of what it
// shows. A note whose title, colour, privacy or team changed is reported to `changed` (the open
// note's title and cover follow at once), after the column has placed the row. (A note made
// with "+" is reported by the column as it opens it: `QXNoteListColumn::noteCreated`.)
class QXTodoMenubarActions : public QXNoteListActions {
public:
    using RowReport = std::function<void(const QXNoteListRow& row)>;

    QXTodoMenubarActions(std::shared_ptr<QXNoteListActions> inner, RowReport changed);

    void rename(const std::string& noteId, const std::string& title, RowBlock done) override;
    void setTheme(const std::string& noteId, const std::string& theme, RowBlock done) override;
    void setPinned(const std::string& noteId, bool pinned, RowBlock done) override;
    void togglePrivacy(const std::string& noteId, RowBlock done) override;
    void makeTeam(const std::string& noteId, RowBlock done) override;
    void endTeam(const std::string& noteId, RowBlock done) override;
    void copyTeamCode(const std::string& noteId) override;
    void resetTeamCode(const std::string& noteId) override;
    void remove(const std::string& noteId, DoneBlock done) override;
    void moveToFolder(const std::string& noteId, const QXNoteListFolder& folder,
                      DoneBlock done) override;
    std::optional<QXNoteListRow> create(const std::string& title,
                                        const std::optional<QXNoteListFolder>& folder,
                                        RowBlock answered) override;
    int pinnedCount() override;

private:
    // The column's block, then the report (for a row handed back).
    static RowBlock reporting(RowBlock done, RowReport report);

    std::shared_ptr<QXNoteListActions> inner_;
    RowReport changed_;
};
