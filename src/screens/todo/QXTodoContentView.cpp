/*
 * Shows one to-do note as a tree of two groups inside the left pane of a splitter. Setting a note
 * starts a load: two queries run on a background queue, and once both have finished, the main
 * queue rebuilds the tree from their results. A shared counter, raised by each load, lets a
 * finished load see whether a newer one has started or the view is gone.
 */
#include "screens/todo/QXTodoContentView.h"

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "screens/todo/QXTodoChunkSectionCell.h"
#include "sync/QXCurrentNoteId.h"
#include "widgets/QXScrollView.h"

#include <QHeaderView>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using Items = std::vector<std::shared_ptr<QXTodoChunksModel>>;

Items group(const std::string& noteId, bool done) {
    // The two conditions complement each other: "is not" also matches a null flag, which "!="
    // would drop, so an item without the flag counts as not done. `closed` is not tested.
    const std::string where = std::string("delete_at = 0 and note_id = ? and ") +
                              (done ? "done = 'on'" : "done is not 'on'");
    return QXTodoChunksModel::searchWithWhere(
        DBWhere(where, {qx::Value(QXCurrentNoteId::of(noteId))}),
        "top_at desc, sort asc, done_at desc");
}

} // namespace

QXTodoContentView::QXTodoContentView(QWidget* parent) : QWidget(parent) {
    setupSubViews();
}

QXTodoContentView::~QXTodoContentView() {
    // Drops the only lasting reference to the counter, so a load that finishes later fails its
    // lock() and never touches the destroyed view.
    generation_.reset();
}

int QXTodoContentView::constrainSplitPosition(int divider, int proposed) {
    // For divider 0, 250 becomes 300 and 450 becomes 400; for divider 1, 700 stays 700.
    return divider == 0 ? std::clamp(proposed, 300, 400) : proposed;
}

void QXTodoContentView::setupSubViews() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    splitView_ = new QSplitter(Qt::Horizontal, this);
    splitView_->setChildrenCollapsible(false);
    root->addWidget(splitView_);
    splitLeftView_ = new QWidget(splitView_);
    splitRightView_ = new QWidget(splitView_);
    splitView_->addWidget(splitLeftView_);
    splitView_->addWidget(splitRightView_);
    // These limits match the range in constrainSplitPosition; change both together.
    splitLeftView_->setMinimumWidth(300);
    splitLeftView_->setMaximumWidth(400);
    splitView_->setSizes({400, 400});
    splitView_->setStretchFactor(1, 1);

    auto* left = new QVBoxLayout(splitLeftView_);
    // The list starts 50 below the pane's top.
    left->setContentsMargins(0, 50, 0, 0);
    scrollView_ = new QXScrollView(splitLeftView_);
    outlineView_ = new QTreeView;
    model_ = new QStandardItemModel(outlineView_);
    outlineView_->setModel(model_);
    // The view does not take ownership of a delegate; the parent passed here deletes it.
    outlineView_->setItemDelegate(new QXTodoChunkSectionCell(outlineView_));
    outlineView_->setHeaderHidden(true);
    outlineView_->setRootIsDecorated(false);
    outlineView_->setIndentation(0);
    outlineView_->setFrameShape(QFrame::NoFrame);
    outlineView_->setSelectionMode(QAbstractItemView::NoSelection);
    outlineView_->setFocusPolicy(Qt::NoFocus);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    scrollView_->setDocumentView(outlineView_);
    left->addWidget(scrollView_);
    expandAllGroupsInOutlineView();
}

void QXTodoContentView::setTodoModel(std::shared_ptr<QXTodoModel> note) {
    todoModel_ = std::move(note);
    loadTodoLocalCompleteBlock();
}

void QXTodoContentView::loadTodoLocalCompleteBlock(std::function<void()> completion) {
    const std::string noteId = todoModel_ ? todoModel_->note_id : std::string();
    // Two quick loads take 1 and 2; when the first finishes it finds 2 and drops its rows and its
    // completion.
    const std::uint64_t mine = ++*generation_;
    std::weak_ptr<std::uint64_t> generation = generation_;
    // Each task fills its own vector, and both are read only after the group has finished, so no
    // lock is needed.
    auto pending = std::make_shared<Items>();
    auto done = std::make_shared<Items>();
    auto queue = qx::dispatch::Queue::concurrent("get.upcomData.queue");
    auto waiting = std::make_shared<qx::dispatch::Group>();
    waiting->async(queue, [pending, noteId] { *pending = group(noteId, false); });
    waiting->async(queue, [done, noteId] { *done = group(noteId, true); });
    waiting->notify(qx::dispatch::Queue::main(), [this, generation, mine, pending, done, waiting,
                                                  completion = std::move(completion)] {
        const auto current = generation.lock();
        // Must come before any use of `this`, which may already be destroyed.
        if (!current || *current != mine) return;
        show({{"待完成", std::move(*pending)}, {"已完成", std::move(*done)}});
        if (completion) completion();
    });
}

void QXTodoContentView::show(std::vector<QXTodoSectionModel> groups) {
    listArray_ = std::move(groups);
    model_->clear();
    for (const QXTodoSectionModel& section : listArray_) {
        auto* head = new QStandardItem(QString::fromStdString(section.title));
        head->setData(true, QXTodoChunkSectionCell::kIsGroupRole);
        for (const auto& item : section.subTaskArray) {
            // Line breaks are removed, not replaced by spaces: "a\nb" shows as "ab".
            auto* row = new QStandardItem(
                QString::fromStdString(item->content_text).remove(QLatin1Char('\n')));
            row->setData(false, QXTodoChunkSectionCell::kIsGroupRole);
            head->appendRow(row);
        }
        model_->appendRow(head);
    }
    // Rebuilt rows start collapsed, so they are expanded after every fill.
    outlineView_->expandAll();
}

void QXTodoContentView::expandAllGroupsInOutlineView() {
    outlineView_->expandAll();
}
