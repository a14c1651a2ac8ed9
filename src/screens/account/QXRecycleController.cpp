/*
 * Shows the deleted notes of one kind at a time and carries out restoring and deleting them. A tab
 * press loads the records of its kind into the list model, which the table draws through the row
 * delegate. A right click opens a menu that carries the note's id, not its row, and the chosen
 * title leads to a restore or to a confirmation prompt. In both cases the stored record is changed
 * first and the row is removed only when that succeeded. The view must be loaded before the model
 * is used.
 */
#include "screens/account/QXRecycleController.h"

#include "screens/account/QXRecycleCell.h"
#include "screens/account/QXRecycleRecords.h"
#include "widgets/QXListTable.h"
#include "widgets/QXMenuStyle.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// --- list model

void QXRecycleListModel::setRecords(std::vector<std::shared_ptr<QXRecycleModel>> records) {
    // The reset calls must enclose the swap, so that attached views drop their old indexes and
    // read the rows afresh.
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

int QXRecycleListModel::rowOfNote(const std::string& noteId) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i]->note_id == noteId) return static_cast<int>(i);
    return -1;
}

// Looks the row up at the time of removal, as the list may have been reloaded since the id was
// taken. An id no longer listed is ignored.
void QXRecycleListModel::removeNote(const std::string& noteId) {
    const int row = rowOfNote(noteId);
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    records_.erase(records_.begin() + row);
    endRemoveRows();
}

int QXRecycleListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has a count of 0.
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

QVariant QXRecycleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QXRecycleModel& record = *records_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QXRecycleCell::titleForRecord(record);
    case QXRecycleCell::kDeleteAtRole:
        return QXRecycleCell::deleteAtText(record);
    case QXRecycleCell::kNoteIdRole:
        return QString::fromStdString(record.note_id);
    default:
        return {};
    }
}

// --- controller

QXRecycleController::QXRecycleController() : ViewController("QXRecycleController") {}

QXRecycleController::~QXRecycleController() {
    *alive_ = false;
}

// The widgets made here are children of the view, which owns them; the members are plain pointers
// for later use.
QWidget* QXRecycleController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("recycleView");
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);

    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabBar = new QWidget(view);
    tabBar->setFixedHeight(52);
    auto* row = new QHBoxLayout(tabBar);
    row->setContentsMargins(24, 8, 24, 0);
    row->setSpacing(28);
    const std::pair<int, const char*> tabs[] = {
        {kCommonTag, "便签"}, {kTodoTag, "待办"}, {kTimelineTag, "时间轴"}};
    for (const auto& [tag, title] : tabs) {
        auto* button = new QPushButton(QString::fromUtf8(title), tabBar);
        // The tag property is the link between a button and its kind: tabButton and styleTabs both
        // read it.
        button->setProperty("tag", tag);
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        // The tag is copied into the handler, which outlives this loop.
        QObject::connect(button, &QPushButton::clicked, view,
                         [this, tag = tag] { classifyBtnEvent(tag); });
        row->addWidget(button);
        tabs_.push_back(button);
    }
    row->addStretch();
    column->addWidget(tabBar);

    auto* line = new QWidget(view);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(QXWidgetColors::border().name()));
    column->addWidget(line);

    scrollView_ = new QXScrollView(view);
    model_ = new QXRecycleListModel(view);
    cell_ = new QXRecycleCell(view);
    tableView_ = QXListTable::makeList(scrollView_, model_, cell_);
    tableView_->setObjectName("recycleTable");
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setMouseTracking(true);
    QObject::connect(
        tableView_, &QWidget::customContextMenuRequested, view, [this](const QPoint& pos) {
            // The position is in viewport coordinates, which indexAt expects and from which it is
            // mapped to the screen below. A click below the last row gives no valid index and
            // opens no menu.
            const QModelIndex index = tableView_->indexAt(pos);
            if (!index.isValid()) return;
            popUpRowMenu(index.data(QXRecycleCell::kNoteIdRole).toString().toStdString(),
                         tableView_->viewport()->mapToGlobal(pos));
        });
    column->addWidget(scrollView_, 1);
    return view;
}

void QXRecycleController::viewDidLoad() {
    styleTabs();
    loadRecycleCommon();
}

QPushButton* QXRecycleController::tabButton(int tag) const {
    for (QPushButton* button : tabs_)
        if (button->property("tag").toInt() == tag) return button;
    return nullptr;
}

void QXRecycleController::styleTabs() {
    for (QPushButton* button : tabs_) {
        const bool selected = button->property("tag").toInt() == selectedTag_;
        const QColor color = selected ? QXWidgetColors::themeColor() : QXWidgetColors::text();
        button->setProperty("textColor", color.name().toUpper());
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent;"
                                             " font-size: 15px; color: %1; padding: 6px 0; %2 }")
                                  .arg(color.name(), selected ? "font-weight: bold;" : ""));
    }
}

// An unknown tag is ignored. Pressing the selected tab skips the restyling but still reloads its
// list. If the view was not loaded yet, loading it lists the common notes first, and the chosen
// kind then replaces them.
void QXRecycleController::classifyBtnEvent(int tag) {
    view();
    if (!tabButton(tag)) return;
    if (tag != selectedTag_) {
        selectedTag_ = tag;
        styleTabs();
    }
    if (tag == kCommonTag)
        loadRecycleCommon();
    else if (tag == kTodoTag)
        loadRecycleTodo();
    else if (tag == kTimelineTag)
        loadRecycleTimeline();
}

// Replaces the rows only; the selected tab is set by classifyBtnEvent, not here.
void QXRecycleController::loadType(const std::string& noteType) {
    view();
    model_->setRecords(QXRecycleRecords::recordsOfType(noteType));
}

// popup returns at once, so the handlers keep their own copy of the note id. The menu deletes
// itself when closed, and the returned pointer is not valid after that.
QMenu* QXRecycleController::popUpRowMenu(const std::string& noteId, const QPoint& globalPos) {
    auto* menu = new QMenu(QStringLiteral("回收站"), tableView_);
    menu->setObjectName("recycleMenu");
    QXMenuStyle::apply(menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Expires together with the controller, so an entry triggered later does not call into a
    // destroyed object.
    std::weak_ptr<bool> alive = alive_;
    for (const char* title : {"恢复", "删除"}) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        QObject::connect(action, &QAction::triggered, menu, [this, alive, noteId, action] {
            if (alive.lock()) recycleMouseRecycleModel(noteId, action->text());
        });
        // A line under each entry, as the other row menus have (the last one is not drawn).
        menu->addSeparator();
    }
    menu->popup(globalPos);
    return menu;
}

// The titles serve as the commands: they must match the menu's entries exactly, and any other
// title does nothing.
void QXRecycleController::recycleMouseRecycleModel(const std::string& noteId,
                                                   const QString& title) {
    if (title == QStringLiteral("删除"))
        confirmDelete(noteId, title);
    else if (title == QStringLiteral("恢复"))
        restore(noteId);
}

void QXRecycleController::confirmDelete(const std::string& noteId, const QString& title) {
    // A new prompt replaces and destroys the one before it.
    prompt_ = std::make_unique<QXPromptWindowController>();
    // The menu title completes the question: "删除" gives "是否确认删除".
    prompt_->setContent(QStringLiteral("是否确认%1").arg(title), QStringLiteral("确定"),
                        QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    // Set before the sheet is shown, and run later, hence the copied id and the check that the
    // controller still exists. A record that could not be deleted keeps its row.
    prompt_->promptController()->doublePromptBlock = [this, alive, noteId](long) {
        if (!alive.lock()) return;
        if (QXRecycleRecords::remove(noteId)) model_->removeNote(noteId);
    };
    prompt_->beginSheetModalForWindow(view()->window());
}

void QXRecycleController::restore(const std::string& noteId) {
    // A restore that could not be written says so; the row stays for another try.
    if (!QXRecycleRecords::restore(noteId)) {
        QXToastView::showTipMessageInWindow(QString::fromUtf8(kRestoreFailedMessage));
        return;
    }
    model_->removeNote(noteId);
    // Reported last, once the record is restored and its row is gone; the callback is optional.
    if (recycleBlock) recycleBlock(2);
}
