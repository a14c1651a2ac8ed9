/*
 * Builds the folder outline with its two header buttons and carries out what the user does there.
 * Clicks and menu choices arrive as a folder id or a title, pass through a name sheet or a
 * confirmation where one is needed, and end in a folder request or a local store. loadFolderLocal
 * then rebuilds the rows from QXFolderTree, so the items are just a picture of the stored folders.
 * Outcomes go to the owner through folderBlock; request answers move to the main queue and check
 * alive_ before they touch the controller.
 */
#include "screens/account/QXFolderController.h"

#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/KeyWindow.h"
#include "screens/account/QXFolderCell.h"
#include "screens/account/QXFolderTree.h"
#include "screens/account/QXRowClicks.h"
#include "screens/account/QXSharePageStyle.h"
#include "sync/QXChangeCount.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXFolderRows.h"
#include "sync/QXTemporaryId.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXMenuStyle.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>
#include <set>

namespace {

// Gives an empty set when nothing, or something other than a list, is stored; entries that are not
// strings are skipped. A folder missing from the set counts as expanded.
std::set<std::string> collapsedFolderIds() {
    std::set<std::string> ids;
    const qx::Value stored = qx::UserDefaults::objectForKey(QXFolderController::kCollapsedKey);
    if (const qx::Array* list = stored.array())
        for (const qx::Value& id : *list)
            if (id.string()) ids.insert(*id.string());
    return ids;
}

// The item carries the name, the id and the sub-folder flag, not the folder object: handlers look
// the folder up again by id. The caller must append the item to a model or parent, which then owns
// it.
QStandardItem* rowItem(const QXFolderModel& folder, bool sub) {
    auto* item = new QStandardItem(QString::fromStdString(folder.folder_name));
    item->setEditable(false);
    item->setData(QString::fromStdString(folder.folder_id), QXFolderCell::kFolderIdRole);
    item->setData(sub, QXFolderCell::kSubFolderRole);
    return item;
}

// The radius of 15 is half the buttons' fixed height of 30, which gives them fully round ends;
// change the two together.
QString headerButtonStyle(bool filled) {
    const QString theme = QXWidgetColors::themeColor().name();
    return filled
               ? QStringLiteral("QPushButton { border: none; border-radius: 15px; color: #FFFFFF;"
                                " background: %1; font-size: 13px; padding: 0 14px; }")
                     .arg(theme)
               : QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 15px;"
                                " color: %1; background: #FFFFFF; font-size: 13px;"
                                " padding: 0 14px; }")
                     .arg(theme);
}

} // namespace

QXFolderController::QXFolderController() : ViewController("QXFolderController") {}

// Pending callbacks hold a weak pointer to alive_, so their lock() fails once this member is
// destroyed and they leave the controller alone.
QXFolderController::~QXFolderController() {
    *alive_ = false;
}

QWidget* QXFolderController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("QXFolderView");
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet(QStringLiteral("#QXFolderView { background: #FFFFFF; }"));
    qx::sharestyle::paintWhite(view);
    view->resize(kWidth, 400);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(view);
    header->setObjectName("QXFolderHeaderView");
    header->setFixedHeight(QXFolderTree::kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    allBtn_ = new QPushButton(QStringLiteral("全部"), header);
    allBtn_->setFixedHeight(30);
    allBtn_->setCursor(Qt::PointingHandCursor);
    allBtn_->setStyleSheet(headerButtonStyle(false));
    addBtn_ = new QPushButton(QStringLiteral("＋ 添加"), header);
    addBtn_->setFixedHeight(30);
    addBtn_->setCursor(Qt::PointingHandCursor);
    addBtn_->setStyleSheet(headerButtonStyle(true));
    row->addWidget(allBtn_);
    row->addStretch();
    row->addWidget(addBtn_);
    // The view is the connection's context object, so the connection ends when the view is
    // destroyed.
    QObject::connect(allBtn_, &QPushButton::clicked, view,
                     [this] { folderHeaderEvent(QStringLiteral("全部")); });
    QObject::connect(addBtn_, &QPushButton::clicked, view,
                     [this] { folderHeaderEvent(QStringLiteral("添加")); });
    column->addWidget(header);

    scrollView_ = new QXScrollView(view);
    model_ = new QStandardItemModel(view);
    cell_ = new QXFolderCell(view);
    outlineView_ = new QTreeView;
    outlineView_->setObjectName("outlineView");
    outlineView_->setModel(model_);
    outlineView_->setItemDelegate(cell_);
    outlineView_->setHeaderHidden(true);
    // The view's own triangles, expansion by the user and indentation are off: QXFolderCell paints
    // the first and last, and expansion goes through setFolderExpanded so that it is remembered.
    outlineView_->setRootIsDecorated(false);
    outlineView_->setItemsExpandable(false);
    outlineView_->setIndentation(0);
    outlineView_->setUniformRowHeights(true);
    outlineView_->setFrameShape(QFrame::NoFrame);
    outlineView_->setFocusPolicy(Qt::NoFocus);
    outlineView_->setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, mouse moves with no button pressed would not be delivered, and the row
    // under the pointer has to be known to draw its dots.
    outlineView_->setMouseTracking(true);
    outlineView_->setStyleSheet(QStringLiteral("QTreeView { background: #FFFFFF; border: none; }"));
    scrollView_->setDocumentView(outlineView_);
    // The triangle is tested first, then the edit button, and the rest of the row selects the
    // folder. On a row without sub-folders the triangle's area selects as well, since nothing is
    // drawn there.
    QXRowClicks::install(outlineView_, [this](const QModelIndex& index, const QRect& row,
                                              QPoint at) {
        const std::string id = index.data(QXFolderCell::kFolderIdRole).toString().toStdString();
        if (model_->hasChildren(index) && QXFolderCell::disclosureRect(row).contains(at))
            return setFolderExpanded(id, !outlineView_->isExpanded(index));
        const QRect edit = QXFolderCell::editButtonRect(row);
        if (!edit.contains(at)) return selectFolder(id);
        popUpRowMenu(id, outlineView_->viewport()->mapToGlobal(edit.bottomLeft() + QPoint(0, 5)));
    });
    column->addWidget(scrollView_, 1);
    return view;
}

QWidget* QXFolderController::sheetWindow() {
    return sheetWindow_ ? sheetWindow_->window() : view()->window();
}

void QXFolderController::viewDidLoad() {
    resize();
    loadFolderLocal();
}

void QXFolderController::resize() {
    // Never taller than the key window; without one (nothing active yet), than the screen.
    QWidget* key = qx::ui::KeyWindow::keyWindow();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The key window is ignored when it is this view's own window, as the page would then be
    // limited by its own height. With no screen either, INT_MAX lifts the limit.
    const int keyHeight = key && key != view()->window() ? key->height()
                          : screen                       ? screen->availableGeometry().height()
                                                         : INT_MAX;
    view()->setFixedHeight(QXFolderTree::preferredHeight(QXFolderTree::rowCount(), keyHeight));
}

// Clearing the model loses the marks and the expansion state, so both are put back after the rows
// are made. Any QModelIndex taken before this call is invalid afterwards; keep folder ids instead.
void QXFolderController::loadFolderLocal() {
    view();
    listArray_ = QXFolderTree::load();
    model_->clear();
    for (const FolderPtr& folder : listArray_) {
        QStandardItem* parent = rowItem(*folder, false);
        for (const FolderPtr& sub : folder->folderArray)
            parent->appendRow(rowItem(*sub, true));
        model_->appendRow(parent);
    }
    markRows();
    // Without folders the outline is its header: an empty list beside it would take part of
    // the header's height and cut its buttons.
    scrollView_->setVisible(model_->rowCount() > 0);
    // Opening everything first makes expanded the default: with folders 7 and 9 and only 7 stored
    // as collapsed, 9 opens and 7 is closed again. A newly added folder therefore shows its
    // sub-folders at once.
    outlineView_->expandAll();
    const auto collapsed = collapsedFolderIds();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, 0);
        if (collapsed.count(index.data(QXFolderCell::kFolderIdRole).toString().toStdString()))
            outlineView_->collapse(index);
    }
}

// The search is recursive, so a sub-folder is found even while its parent is collapsed, and it
// stops at the first hit. An unknown id or an empty model gives an invalid index.
QModelIndex QXFolderController::indexOfFolder(const std::string& folderId) const {
    const QModelIndexList found =
        model_->match(model_->index(0, 0), QXFolderCell::kFolderIdRole,
                      QString::fromStdString(folderId), 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.front();
}

// The id is kept even when no row has it yet; each loadFolderLocal applies it again, so the mark
// survives a rebuild. An empty id clears the mark.
void QXFolderController::setMarkedFolderId(const std::string& folderId) {
    markedFolderId_ = folderId;
    view();
    markRows();
}

void QXFolderController::markRows() {
    const QString marked = QString::fromStdString(markedFolderId_);
    // A std::function is used because the lambda calls itself for the children. It writes false as
    // well as true, which removes the mark from the row that had it before.
    std::function<void(QStandardItem*)> mark = [&](QStandardItem* item) {
        item->setData(!marked.isEmpty() && item->data(QXFolderCell::kFolderIdRole) == marked,
                      QXFolderCell::kMarkedRole);
        for (int row = 0; row < item->rowCount(); ++row)
            mark(item->child(row));
    };
    for (int row = 0; row < model_->rowCount(); ++row)
        mark(model_->item(row));
}

void QXFolderController::setFolderExpanded(const std::string& folderId, bool expanded) {
    const QModelIndex index = indexOfFolder(folderId);
    // Only top-level folders can be expanded; for a sub-folder or an unknown id nothing is changed
    // or stored.
    if (!index.isValid() || index.parent().isValid()) return;
    outlineView_->setExpanded(index, expanded);
    // The stored set is read anew and edited, so the state of the other folders is carried over.
    std::set<std::string> collapsed = collapsedFolderIds();
    if (expanded)
        collapsed.erase(folderId);
    else
        collapsed.insert(folderId);
    // Only folders that still stand are remembered: the list never grows with deleted ones.
    qx::Array kept;
    for (const std::string& id : collapsed)
        if (QXFolderTree::find(id)) kept.push_back(qx::Value(id));
    qx::UserDefaults::setObject(qx::Value(std::move(kept)), kCollapsedKey);
}

bool QXFolderController::isFolderExpanded(const std::string& folderId) const {
    const QModelIndex index = indexOfFolder(folderId);
    return index.isValid() && outlineView_->isExpanded(index);
}

// The returned function may be called from whichever thread answers a request. The alive check
// sits inside the queued block, so it is made when the block runs: a controller destroyed while
// the block was waiting is not touched.
std::function<void()> QXFolderController::onMain(std::function<void()> block) {
    std::weak_ptr<bool> alive = alive_;
    return [alive, block = std::move(block)] {
        qx::dispatch::Queue::main()->async([alive, block] {
            if (alive.lock()) block();
        });
    };
}

void QXFolderController::report(const FolderPtr& folder, const QString& title) {
    if (folderBlock) folderBlock(folder, title);
}

void QXFolderController::selectFolder(const std::string& folderId) {
    // The folder is looked up at the moment of the click, and a row whose folder has gone in the
    // meantime reports nothing.
    if (FolderPtr folder = QXFolderTree::find(folderId)) report(folder, QStringLiteral("选择"));
}

void QXFolderController::folderHeaderEvent(const QString& title) {
    // "全部" means no folder filter, which the owner sees as a null folder, so folderBlock has to
    // accept null.
    if (title == QStringLiteral("全部")) return report(nullptr, title);
    if (title != QStringLiteral("添加")) return;
    // The limit is checked before the name is asked, so the user does not type a name that would
    // then be refused.
    if (QXFolderTree::rowCount() >= QXFolderTree::kFolderLimit) {
        QXToastView::showTipMessageInWindow(QStringLiteral("文件夹数量超过限制"));
        return;
    }
    askName(QStringLiteral("添加文件夹"), {}, [this](const QString& name) { addFolder(name); });
}

// Returns at once with the menu still open, or null when the folder no longer exists. The menu
// deletes itself on closing, so the pointer must not be kept beyond that. Its actions hold the
// folder id rather than an index, because a reload may replace the rows while the menu is up.
QMenu* QXFolderController::popUpRowMenu(const std::string& folderId, const QPoint& globalPos) {
    FolderPtr folder = QXFolderTree::find(folderId);
    if (!folder) return nullptr;
    auto* menu = new QMenu(outlineView_);
    menu->setObjectName("folderMenu");
    QXMenuStyle::apply(menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<bool> alive = alive_;
    // A non-empty parent id is what makes a folder a sub-folder here, and it picks the three-entry
    // menu instead of the four-entry one.
    for (const QString& title : QXFolderCell::menuTitles(!folder->parent_folder_id.empty())) {
        QAction* action = menu->addAction(title);
        QObject::connect(action, &QAction::triggered, menu, [this, alive, folderId, title] {
            if (alive.lock()) folderEditFolder(folderId, title);
        });
    }
    menu->popup(globalPos);
    return menu;
}

// The title is the command and must equal one of QXFolderCell::menuTitles exactly; another text
// does nothing. Deleting and disbanding wait for a confirmation, renaming and adding for a name.
void QXFolderController::folderEditFolder(const std::string& folderId, const QString& title) {
    static const QString kDeleteText =
        QStringLiteral("删除文件夹，将会同时删除该文件夹下所有便签，确定删除吗？");
    if (title == QStringLiteral("删除该子文件夹") || title == QStringLiteral("删除该文件夹")) {
        confirm(kDeleteText, [this, folderId] { deleteFolder(folderId); });
    } else if (title == QStringLiteral("解散该子文件夹")) {
        confirm(QStringLiteral("解散文件夹，该文件夹下所有便签将被转移至“上一级”，确定解散吗？"),
                [this, folderId] { disbandFolder(folderId); });
    } else if (title == QStringLiteral("解散该文件夹")) {
        confirm(QStringLiteral("解散文件夹，该文件夹下所有便签将被转移至“全部”，确定解散吗？"),
                [this, folderId] { disbandFolder(folderId); });
    } else if (title == QStringLiteral("重命名")) {
        // Looked up again to offer the current name as the starting text; without the folder no
        // sheet opens.
        FolderPtr folder = QXFolderTree::find(folderId);
        if (!folder) return;
        askName(title, QString::fromStdString(folder->folder_name),
                [this, folderId](const QString& name) { renameFolder(folderId, name); });
    } else if (title == QStringLiteral("添加子文件夹")) {
        askName(QStringLiteral("新增子文件夹"), {},
                [this, folderId](const QString& name) { addSubFolder(folderId, name); });
    }
}

void QXFolderController::askName(const QString& title, const QString& start,
                                 std::function<void(const QString&)> done) {
    // Replacing the pointer destroys the previous sheet controller, so at most one name sheet is
    // held at a time.
    nameSheet_ = std::make_unique<QXCommonAddWindowController>();
    nameSheet_->setTitle(title);
    if (!start.isEmpty()) nameSheet_->setName(start);
    nameSheet_->window();
    std::weak_ptr<bool> alive = alive_;
    nameSheet_->addController()->commonAddBlock = [alive, done](const QString& name) {
        // A name of spaces alone is dropped without a message. Trimming serves this test only;
        // done gets the name as it was typed.
        if (alive.lock() && !name.trimmed().isEmpty()) done(name);
    };
    nameSheet_->beginSheetModalForWindow(sheetWindow());
}

void QXFolderController::confirm(const QString& text, std::function<void()> done) {
    // The alert is held in a member so that it outlives this call, as the answer comes later
    // through the callback.
    alert_ = std::make_shared<qx::ui::Alert>();
    alert_->setMessageText(text);
    alert_->setAlertStyle(qx::ui::Alert::Style::Informational);
    // The button order matters: the confirming button is added first, and AlertFirstButtonReturn
    // below stands for it. Swapping the two would run the action on cancel.
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    alert_->addButtonWithTitle(QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    alert_->beginSheetModalForWindow(sheetWindow(), [alive, done](qx::ui::ModalResponse code) {
        if (alive.lock() && code == qx::ui::AlertFirstButtonReturn) done();
    });
}

void QXFolderController::addFolder(const QString& name) {
    auto folder = std::make_shared<QXFolderModel>();
    folder->folder_name = name.toStdString();
    folder->folder_create_at = QXDate::nowSecondsTimeInterVal();
    // The outline is rebuilt twice: right after the request is made, to show the new folder, and
    // again when the answer comes, whether it succeeded or not.
    auto reload = onMain([this] { loadFolderLocal(); });
    QXFolderRequestModel::loadFolderCreateFolderModel(
        folder, [reload](bool, const qx::Value&, FolderPtr) { reload(); });
    // The request stored the folder before sending: it is on top of the tree at once.
    loadFolderLocal();
}

void QXFolderController::addSubFolder(const std::string& parentId, const QString& name) {
    FolderPtr parent = QXFolderTree::find(parentId);
    // The parent may have disappeared while the name was being typed; the outline is then just
    // refreshed.
    if (!parent) return loadFolderLocal();
    auto folder = std::make_shared<QXFolderModel>();
    // The parent's id, name and creation time are all copied into the child, so the parent must be
    // read before the child is stored or sent.
    folder->parent_folder_id = parent->folder_id;
    folder->parent_folder_name = parent->folder_name;
    folder->parent_folder_create_at = parent->folder_create_at;
    folder->folder_name = name.toStdString();
    folder->folder_create_at = QXDate::nowSecondsTimeInterVal();
    if (parent->isLocal) {
        // The server cannot take a child of a folder it does not know yet: the folder waits,
        // under an id no other local folder has, for the synchronisation to push both.
        folder->folder_id = QXTemporaryId::nextUnused<QXFolderModel>("folder_id");
        // The id and the local flag are set before storing, because the row is addressed by that
        // id. No request is made on this path, so a single reload is enough.
        folder->isLocal = 1;
        QXChangeCount::storeNew(*folder, QXFolderRows::byFolderId(folder->folder_id));
        return loadFolderLocal();
    }
    auto reload = onMain([this] { loadFolderLocal(); });
    QXFolderRequestModel::loadFolderCreateFolderModel(
        folder, [reload](bool, const qx::Value&, FolderPtr) { reload(); });
    loadFolderLocal();
}

void QXFolderController::renameFolder(const std::string& folderId, const QString& name) {
    FolderPtr stored = QXFolderTree::find(folderId);
    if (!stored) return loadFolderLocal();
    // The request works on a copy: the rows shown change only through the table.
    FolderPtr folder = stored->copy();
    folder->folder_name = name.toStdString();
    std::weak_ptr<bool> alive = alive_;
    QXFolderRequestModel::loadFolderRenameFolderModel(
        folder, [this, alive, folderId](bool ok, const qx::Value&, FolderPtr renamed) {
            // Everything that uses the controller waits for the main queue, and this is not
            // touched until the alive check has passed.
            qx::dispatch::Queue::main()->async([this, alive, ok, folderId, renamed] {
                if (!alive.lock()) return;
                // The reload comes before the report, so the outline already shows the stored
                // state when the owner reacts.
                loadFolderLocal();
                // Reported when the new name is stored: sent, or kept to be sent later. A
                // folder the server does not know is gone and not reported.
                FolderPtr now = QXFolderTree::find(renamed ? renamed->folder_id : folderId);
                // For example, a rename to "B" that fails to send but is stored gives ok false and
                // a stored name "B", and is reported. If the stored name is still "A", only the
                // reload happens. The answer's folder id is used for the lookup when there is one,
                // as it may differ from the id asked for.
                if (ok || (now && renamed && now->folder_name == renamed->folder_name))
                    report(now ? now : renamed, QStringLiteral("重命名"));
            });
        });
}

void QXFolderController::deleteFolder(const std::string& folderId) {
    FolderPtr folder = QXFolderTree::find(folderId);
    if (!folder) return loadFolderLocal();
    std::weak_ptr<bool> alive = alive_;
    // The callback keeps the folder object itself, because after a successful delete it can no
    // longer be looked up by id and the owner still needs to know which one went. A refusal leads
    // to a reload without a report.
    QXFolderRequestModel::loadFolderDeleteFolderModel(
        folder, [this, alive, folder](bool ok, const qx::Value&) {
            qx::dispatch::Queue::main()->async([this, alive, ok, folder] {
                if (!alive.lock()) return;
                loadFolderLocal();
                if (ok) report(folder, QStringLiteral("删除"));
            });
        });
}

// Follows the same path as deleteFolder with a different request. The owner receives the same kind
// of folder object in both cases and tells them apart by the title.
void QXFolderController::disbandFolder(const std::string& folderId) {
    FolderPtr folder = QXFolderTree::find(folderId);
    if (!folder) return loadFolderLocal();
    std::weak_ptr<bool> alive = alive_;
    QXFolderRequestModel::loadFolderDisbandFolderModel(
        folder, [this, alive, folder](bool ok, const qx::Value&) {
            qx::dispatch::Queue::main()->async([this, alive, ok, folder] {
                if (!alive.lock()) return;
                loadFolderLocal();
                if (ok) report(folder, QStringLiteral("解散"));
            });
        });
}
