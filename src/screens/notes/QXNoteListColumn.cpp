#include "screens/notes/QXNoteListColumn.h"

#include "model/QXFolderModel.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Images.h"
#include "screens/notes/QXNoteListDelegate.h"
#include "sync/QXCurrentNoteId.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXListTable.h"
#include "widgets/QXMenuStyle.h"
#include "widgets/QXNoteThemeView.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace E = QXNoteListEntry;

namespace {

std::vector<QXNoteListFolder> foldersWhere(const DBWhere& where) {
    std::vector<QXNoteListFolder> folders;
    for (const auto& folder : QXFolderModel::searchWithWhere(where, "folder_create_at desc"))
        folders.push_back({folder->parent_folder_id, folder->folder_id, folder->folder_name});
    return folders;
}

} // namespace

QXNoteListColumn::QXNoteListColumn(QXNoteKind kind, std::shared_ptr<QXNoteListActions> actions,
                                   QWidget* parent)
    : QWidget(parent), kind_(kind), actions_(std::move(actions)),
      model_(new QXNoteListModel(kind, this)), delegate_(new QXNoteListDelegate(this)) {
    build();
    setFolderModel(std::nullopt);
    // A re-key moved a row or the open id: the table's current row follows, as no click.
    model_->rekeyed = [this] { selectOpened(); };
}

void QXNoteListColumn::build() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QXNoteListDelegate::kListBackground);
    setPalette(palette);
    auto* root = new QVBoxLayout(this);
    // The home window's title bar (its three buttons) lies over the top of every tab: the
    // column's buttons start below it, on the column's own background.
    root->setContentsMargins(0, 8 + kTitleBarClearance, 0, 0);
    root->setSpacing(4);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 0, 12, 0);
    folderBtn_ = new QPushButton(this);
    folderBtn_->setCursor(Qt::PointingHandCursor);
    folderBtn_->setStyleSheet(QStringLiteral("QPushButton { font-size: 14px; font-weight: bold;"
                                             " color: %1; border: none; text-align: left; }")
                                  .arg(QXWidgetColors::text().name()));
    addBtn_ = new QPushButton(QStringLiteral("+"), this);
    addBtn_->setFixedSize(26, 26);
    addBtn_->setCursor(Qt::PointingHandCursor);
    addBtn_->setToolTip(QStringLiteral("新增便签"));
    // Clicks only: the keyboard stays with the list or the editor (a Space on a focused "+"
    // would open another sheet, and typed letters would vanish).
    addBtn_->setFocusPolicy(Qt::NoFocus);
    folderBtn_->setFocusPolicy(Qt::NoFocus);
    addBtn_->setStyleSheet(QStringLiteral("QPushButton { font-size: 20px; color: %1; border: none;"
                                          " border-radius: 13px; }"
                                          " QPushButton:hover { background: #E8E8E8; }")
                               .arg(QXWidgetColors::themeColor().name()));
    bar->addWidget(folderBtn_, 1);
    bar->addWidget(addBtn_);
    root->addLayout(bar);
    scrollView_ = new QXScrollView(this);
    table_ = QXListTable::makeList(scrollView_, model_, delegate_);
    // Every row is as high as the delegate draws it: a fixed height spares asking the delegate
    // for each of thousands of rows at every layout.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(QXNoteListDelegate::kRowHeight);
    table_->setMouseTracking(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(scrollView_, 1);

    connect(folderBtn_, &QPushButton::clicked, this, [this] {
        if (folderBlock) folderBlock(folderBtn_);
    });
    connect(addBtn_, &QPushButton::clicked, this, [this] { commonAddEvent(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { selectionChanged(); });
    connect(table_, &QTableView::clicked, this, [this] { selectionChanged(); });
    connect(table_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showRowMenu(position); });
}

void QXNoteListColumn::setListArray(std::vector<QXNoteListRow> rows) {
    quietly([&] { model_->setRows(std::move(rows)); });
}

void QXNoteListColumn::quietly(const std::function<void()>& change) {
    // Rows moving under the table's current row are not clicks: nothing opens.
    selecting_ = true;
    change();
    selecting_ = false;
    selectOpened();
}

void QXNoteListColumn::setOpenedId(const std::string& noteId) {
    model_->setOpenedId(noteId);
    selectOpened();
}

void QXNoteListColumn::selectOpened() {
    // The table's current row follows the open note without reporting it as a click.
    selecting_ = true;
    const auto row = model_->rowOfId(model_->openedId());
    if (row)
        table_->selectRow(*row);
    else
        table_->clearSelection();
    selecting_ = false;
}

std::string QXNoteListColumn::listedId(const std::string& noteId) const {
    const QXNoteListRow* row = model_->rowWithId(noteId);
    return row ? row->note_id : std::string();
}

void QXNoteListColumn::setFolderModel(std::optional<QXNoteListFolder> folder) {
    folder_ = std::move(folder);
    folderBtn_->setText(QString::fromStdString(
        folder_ ? folder_->folder_name : QXNoteKindTexts::of(kind_).folderButtonText));
}

void QXNoteListColumn::selectionChanged() {
    if (selecting_) return;
    const QModelIndex current = table_->currentIndex();
    // No row under the click (below the last one): the open note stays open.
    if (!current.isValid()) return;
    const QXNoteListRow* listed = &model_->rows()[static_cast<std::size_t>(current.row())];
    if (!listed || listed->note_id == model_->openedId()) return selectOpened();
    const QXNoteListRow row = *listed;
    model_->setOpenedId(row.note_id);
    selectOpened();
    if (menubarBlock) menubarBlock(row, kOpen);
}

QString QXNoteListColumn::menuStyleSheet() {
    return QXMenuStyle::styleSheet();
}

std::unique_ptr<QMenu> QXNoteListColumn::rowMenu(const std::string& shownId) {
    const QXNoteListRow* listed = model_->rowWithId(shownId);
    if (!listed) return nullptr;
    const QXNoteListRow row = *listed;
    const std::string noteId = row.note_id;
    auto menu = std::make_unique<QMenu>(QString::fromUtf8(QXNoteKindTexts::of(kind_).menuTitle));
    menu->setStyleSheet(menuStyleSheet());
    QPointer<QXNoteListColumn> column(this);
    for (const std::string& entry : row.menuEntries(kind_)) {
        const QString title = QString::fromStdString(entry);
        if (entry == E::kFolder) {
            QMenu* folders = menu->addMenu(title);
            // Folders show a folder, "无" (no folder) a note page; the icons keep a margin from
            // the menu's edge (Qt draws them at the entry's very edge otherwise).
            folders->setStyleSheet(menuStyleSheet() +
                                   QStringLiteral(" QMenu::item { padding: 5px 24px 5px 12px; }"
                                                  " QMenu::icon { margin-left: 12px; }"));
            const QIcon folderIcon = qx::ui::Images::iconNamed("drawer_subfile");
            const QIcon noFolderIcon = qx::ui::Images::iconNamed("drawer_note_16");
            std::vector<QXNoteListFolder> top{{"", "", "无"}};
            for (auto& folder : foldersWhere("(parent_folder_id = '' OR parent_folder_id IS NULL)"
                                             " and disband_at = 0 and delete_at = 0"))
                top.push_back(std::move(folder));
            for (const QXNoteListFolder& folder : top) {
                const QString name = QString::fromStdString(folder.folder_name);
                const auto children =
                    folder.folder_id.empty()
                        ? std::vector<QXNoteListFolder>{}
                        : foldersWhere(DBWhere("parent_folder_id = ? and disband_at = 0"
                                               " and delete_at = 0",
                                               {qx::Value(folder.folder_id)}));
                auto pick = [column, noteId](QXNoteListFolder chosen) {
                    return [column, noteId, chosen] {
                        if (column) column->chooseFolder(noteId, chosen);
                    };
                };
                const QIcon& icon = folder.folder_id.empty() ? noFolderIcon : folderIcon;
                if (children.empty()) {
                    folders->addAction(icon, name, this, pick(folder));
                    continue;
                }
                QMenu* sub = folders->addMenu(icon, name);
                sub->addAction(icon, name, this, pick(folder));
                for (const QXNoteListFolder& child : children)
                    sub->addAction(folderIcon, QString::fromStdString(child.folder_name), this,
                                   pick(child));
            }
        } else if (entry == E::kTheme) {
            QMenu* themes = menu->addMenu(title);
            auto* action = new QWidgetAction(themes);
            action->setDefaultWidget(new QXNoteThemeView(
                QRect(0, 0, 150, 150), QString::fromStdString(row.theme),
                [column, noteId, top = QPointer<QMenu>(menu.get())](const QString& theme) {
                    // A picked colour ends the menu, as a chosen entry does.
                    if (top) top->close();
                    if (column) column->chooseTheme(noteId, theme.toStdString());
                }));
            themes->addAction(action);
        } else {
            menu->addAction(title, this, [column, noteId, entry] {
                if (column) column->chooseEntry(noteId, entry);
            });
        }
        menu->addSeparator();
    }
    return menu;
}

void QXNoteListColumn::showRowMenu(const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    if (!index.isValid()) return;
    auto menu = rowMenu(model_->rows()[static_cast<std::size_t>(index.row())].note_id);
    if (menu) menu->exec(table_->viewport()->mapToGlobal(position));
}

void QXNoteListColumn::chooseEntry(const std::string& chosenId, const std::string& entry) {
    const QXNoteListRow* row = model_->rowWithId(chosenId);
    if (!row) return;
    const std::string noteId = row->note_id;
    if (row->isLocked() && QXNoteListRow::needsPassword(entry)) {
        // A locked note shows nothing of itself and changes no lock before its password.
        if (!unlockBlock) {
            // Every screen asks for it: a column left without the way to ask is a wiring fault.
            qx::Log::format("note list: \"%s\" on a locked note needs its password, but the "
                            "screen set no unlockBlock; nothing done",
                            entry.c_str());
            return;
        }
        QPointer<QXNoteListColumn> column(this);
        unlockBlock(*row, [column, noteId, entry] {
            if (column) column->carryOut(noteId, entry);
        });
        return;
    }
    carryOut(noteId, entry);
}

QXNoteListActions::RowBlock QXNoteListColumn::replaceRow() {
    QPointer<QXNoteListColumn> column(this);
    return [column](bool, std::optional<QXNoteListRow> row) {
        if (!column || !row) return;
        column->model_->replace(*row);
        column->selectOpened();
        if (column->rowDidChange) column->rowDidChange(*row);
    };
}

void QXNoteListColumn::carryOut(const std::string& noteId, const std::string& entry) {
    const QXNoteListRow* listed = model_->rowWithId(noteId);
    if (!listed || !actions_) return;
    const QXNoteListRow row = *listed;
    QPointer<QXNoteListColumn> column(this);
    auto before = [this, &noteId] {
        if (willChangeNote) willChangeNote(noteId);
    };
    if (entry == E::kRename) {
        askName(QStringLiteral("重命名便签"), QString::fromStdString(row.title),
                [column, noteId](std::string title) {
                    if (column) column->renameNote(noteId, title);
                });
    } else if (entry == E::kPin || entry == E::kUnpin) {
        const bool pin = entry == E::kPin;
        before();
        actions_->setPinned(noteId, pin, [column, pin](bool, std::optional<QXNoteListRow> row) {
            if (!column || !row) return;
            column->placeRow(*row, pin ? 0 : column->actions_->pinnedCount());
        });
    } else if (entry == E::kDelete || entry == E::kLeaveTeam) {
        confirmDelete(row, entry);
    } else if (entry == E::kPrivacyOn || entry == E::kPrivacyOff) {
        before();
        actions_->togglePrivacy(noteId, replaceRow());
    } else if (entry == E::kMakeTeam) {
        before();
        actions_->makeTeam(noteId, replaceRow());
    } else if (entry == E::kEndTeam) {
        before();
        actions_->endTeam(noteId, replaceRow());
    } else if (entry == E::kCopyTeamCode) {
        actions_->copyTeamCode(noteId);
    } else if (entry == E::kResetTeamCode) {
        actions_->resetTeamCode(noteId);
    } else if (entry == E::kShare) {
        if (row.isOnServer()) {
            if (menubarBlock) menubarBlock(row, kShare);
        } else {
            QXToastView::showTipMessageInWindow(QStringLiteral("请先上传便签到云端"));
        }
    } else if (entry == E::kHistory) {
        if (QXNoteKindTexts::of(kind_).hasHistory && menubarBlock) menubarBlock(row, kHistory);
    }
}

void QXNoteListColumn::askName(const QString& title, const QString& name,
                               std::function<void(std::string)> then) {
    auto sheet = std::make_shared<QXCommonAddWindowController>();
    sheet->setTitle(title);
    if (!name.isEmpty()) sheet->setName(name);
    sheet_ = sheet;
    sheet->window(); // builds the content, so its block can be set
    sheet->addController()->commonAddBlock = [then = std::move(then)](const QString& text) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) then(trimmed.toStdString());
    };
    sheet->beginSheetModalForWindow(window());
}

void QXNoteListColumn::renameNote(const std::string& chosenId, const std::string& title) {
    const std::string noteId = listedId(chosenId);
    if (title.empty() || !actions_ || noteId.empty()) return;
    if (willChangeNote) willChangeNote(noteId);
    actions_->rename(noteId, title, replaceRow());
    showStored(noteId);
}

void QXNoteListColumn::chooseTheme(const std::string& chosenId, const std::string& theme) {
    const std::string noteId = listedId(chosenId);
    if (!actions_ || noteId.empty()) return;
    if (willChangeNote) willChangeNote(noteId);
    actions_->setTheme(noteId, theme, replaceRow());
    showStored(noteId);
}

void QXNoteListColumn::showStored(const std::string& noteId) {
    // The change is stored before its request leaves (a new note's waits behind its create):
    // the row and the screen show it now, not when a slow server answers.
    if (const auto row = actions_->storedRow(noteId)) replaceRow()(true, *row);
}

void QXNoteListColumn::chooseFolder(const std::string& chosenId, const QXNoteListFolder& folder) {
    const QXNoteListRow* listed = model_->rowWithId(chosenId);
    if (!listed || !actions_) return;
    const QXNoteListRow row = *listed;
    const std::string noteId = row.note_id;
    QPointer<QXNoteListColumn> column(this);
    actions_->moveToFolder(noteId, folder, [column, row](bool) {
        if (column && column->menubarBlock) column->menubarBlock(row, kMoved);
    });
}

void QXNoteListColumn::confirmDelete(const QXNoteListRow& row, const std::string& entry) {
    auto prompt = std::make_shared<QXPromptWindowController>();
    // The prompt names what the button does, as the item menus' prompts do.
    prompt->setContent(QStringLiteral("是否确认%1").arg(QString::fromStdString(entry)),
                       QStringLiteral("确定"), QStringLiteral("取消"));
    sheet_ = prompt;
    QPointer<QXNoteListColumn> column(this);
    const std::string noteId = row.note_id;
    // Only the confirm button answers through the block (the sheet itself ends with 1 for both
    // buttons, so its return code cannot tell a cancel from a confirm).
    prompt->promptController()->doublePromptBlock = [column, noteId](long value) {
        if (column && value == 1) column->deleteNote(noteId);
    };
    prompt->beginSheetModalForWindow(window());
}

void QXNoteListColumn::deleteNote(const std::string& chosenId) {
    const std::string noteId = listedId(chosenId);
    if (!actions_ || noteId.empty()) return;
    // The open note's pending edits are saved before it goes, never after.
    if (willChangeNote) willChangeNote(noteId);
    QPointer<QXNoteListColumn> column(this);
    actions_->remove(noteId, [column, chosen = noteId](bool ok) {
        if (!column || !ok) return;
        QXNoteListModel* model = column->model_;
        // Re-keyed meanwhile (a delete waits for the note's create): its row is under the
        // server id now.
        const std::string noteId = column->listedId(chosen);
        if (noteId.empty()) return;
        const bool wasOpen = model->openedId() == noteId;
        column->quietly([&] { model->remove(noteId); });
        if (wasOpen) {
            std::optional<QXNoteListRow> first;
            if (!model->rows().empty()) first = model->rows().front();
            model->setOpenedId(first ? first->note_id : std::string());
            if (column->menubarBlock) column->menubarBlock(first, kOpen);
        }
        column->selectOpened();
    });
}

void QXNoteListColumn::commonAddEvent() {
    QPointer<QXNoteListColumn> column(this);
    askName(QStringLiteral("新增便签"), QString(), [column](std::string title) {
        if (column) column->addNote(title);
    });
}

void QXNoteListColumn::addNote(const std::string& title) {
    if (title.empty() || !actions_) return;
    // The folder shown now is the note's folder, and the list shown now is where it is listed.
    std::optional<QXNoteListFolder> folder;
    if (folder_ && (!folder_->folder_id.empty() || !folder_->parent_folder_id.empty()))
        folder = folder_;
    // The note is stored at once, under a temporary id until its create answers, and opened:
    // what is typed from the name's Return on goes into it as into any open note, and is saved
    // as any note's typing is. The create goes out in the background.
    QPointer<QXNoteListColumn> column(this);
    const auto row =
        actions_->create(title, folder, [column](bool, std::optional<QXNoteListRow> answered) {
            if (column && answered) column->createAnswered(*answered);
        });
    if (!row) return;
    openCreated(*row);
}

void QXNoteListColumn::openCreated(const QXNoteListRow& row) {
    // Listed after the pinned notes, selected and opened: the user made it to write in it.
    placeRow(row, actions_->pinnedCount());
    model_->setOpenedId(row.note_id);
    selectOpened();
    if (const auto index = model_->rowOfId(row.note_id)) table_->scrollTo(model_->index(*index, 0));
    if (menubarBlock) menubarBlock(row, kOpen);
    if (noteCreated && model_->openedId() == QXCurrentNoteId::of(row.note_id))
        noteCreated(model_->openedId());
}

void QXNoteListColumn::createAnswered(const QXNoteListRow& row) {
    // The note's one row (in this list, read again or not) shows it as stored now; a list
    // that no longer shows the note is left as it is.
    quietly([&] { model_->replace(row); });
}

void QXNoteListColumn::placeRow(const QXNoteListRow& row, int index) {
    quietly([&] { model_->place(row, index); });
}
