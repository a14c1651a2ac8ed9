#pragma once
#include "model/QXTodoModel.h"
#include "screens/todo/QXTodoSectionModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QSplitter;
class QStandardItemModel;
class QTreeView;
class QXScrollView;

// A self-contained view of one to-do note: a split view whose left pane lists the note's items
// in two groups, "待完成" (not done; a given-up item stands here) and "已完成", read on a
// background queue. The to-do screen shows its items in its own table; nothing in the program
// makes this view. Main thread only; a load's groups apply only when no newer load started.
class QXTodoContentView : public QWidget {
public:
    explicit QXTodoContentView(QWidget* parent = nullptr);
    ~QXTodoContentView() override;

    // Shows the note and loads its groups.
    void setTodoModel(std::shared_ptr<QXTodoModel> note);
    const std::shared_ptr<QXTodoModel>& todoModel() const { return todoModel_; }
    // Reads both groups and shows them; `completion` runs after they show.
    void loadTodoLocalCompleteBlock(std::function<void()> completion = {});
    // Shows every group with its items.
    void expandAllGroupsInOutlineView();

    const std::vector<QXTodoSectionModel>& listArray() const { return listArray_; }
    QSplitter* splitView() const { return splitView_; }
    QTreeView* outlineView() const { return outlineView_; }
    // Divider 0 stays within 300-400; other dividers keep the proposed position.
    static int constrainSplitPosition(int divider, int proposed);

private:
    void setupSubViews();
    void show(std::vector<QXTodoSectionModel> groups);

    QSplitter* splitView_ = nullptr;
    QWidget* splitLeftView_ = nullptr;
    QWidget* splitRightView_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTreeView* outlineView_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::vector<QXTodoSectionModel> listArray_;
    std::shared_ptr<QXTodoModel> todoModel_;
    // The newest load; older ones find another number and do nothing.
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};
