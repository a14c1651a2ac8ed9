/*
 * Lets a user look through the saved backups of a note and put one back. Records come in through
 * setNote_id or setRecords, go into the list model and select its first row; from then on a record
 * is picked by its update_at stamp, which the list marks and recordModel looks up for both preview
 * and restore. Restoring either hands the title to titleRecordBlock or writes the backup's body
 * into the live note and sends it. Each way out runs through finish, which reports the end a
 * single time. titleRecordBlock has to be set before records are loaded, since loading previews at
 * once.
 */
#include "screens/notes/QXCommonRecordController.h"

#include "model/QXDate.h"
#include "platform/ui/Images.h"
#include "screens/notes/QXNoteListDelegate.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXNoteRows.h"
#include "widgets/QXListTable.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXSheetStyle.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

int QXCommonRecordListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and a row has no children, so it answers 0.
    return parent.isValid() ? 0 : static_cast<int>(records.size());
}

QVariant QXCommonRecordListModel::data(const QModelIndex& index, int role) const {
    // A row past the end gets an empty value instead of a read outside the vector; with 3 records,
    // row 3 is already refused.
    if (!index.isValid() || index.row() >= static_cast<int>(records.size())) return {};
    const auto& record = records[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(
            QXDate::stringWithTimeInterval(record->update_at, "yyyy-MM-dd HH:mm"));
    case QXNoteListModel::ThemeRole:
        return QString::fromStdString(record->theme);
    case QXNoteListModel::OpenedRole:
        // An empty optional equals no stamp, so without a selection no row is marked.
        return selectedStamp == record->update_at;
    case QXNoteListModel::MarkRole:
        return QString();
    default:
        return {};
    }
}

void QXCommonRecordListModel::reset(QXCommonRecordModel::Records newRecords) {
    // Records and selection change together between begin and end, so a view that reads again on
    // the reset finds the new rows with the first one marked. The old stamp is dropped first,
    // which leaves an empty list without a selection.
    beginResetModel();
    records = std::move(newRecords);
    selectedStamp.reset();
    if (!records.empty()) selectedStamp = records.front()->update_at;
    endResetModel();
}

void QXCommonRecordListModel::select(std::optional<std::int64_t> stamp) {
    selectedStamp = stamp;
    // The mark leaves one row and enters another, so the whole range is announced instead of
    // working out both rows. With no records the last index would be row -1, hence the check.
    if (!records.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

QXCommonRecordController::QXCommonRecordController(QWidget* parent)
    : QWidget(parent), model_(new QXCommonRecordListModel(this)),
      delegate_(new QXNoteListDelegate(this)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 14, 20, 18);
    root->setSpacing(12);
    auto* header = new QHBoxLayout;
    titleLab_ = new QLabel(this);
    titleLab_->setAlignment(Qt::AlignCenter);
    titleLab_->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: %1;")
                                 .arg(QXWidgetColors::text().name()));
    closeBtn_ = new QPushButton(this);
    const QIcon close = qx::ui::Images::iconNamed("widgets/close");
    if (close.isNull())
        closeBtn_->setText(QStringLiteral("×"));
    else
        closeBtn_->setIcon(close);
    closeBtn_->setIconSize(QSize(12, 12));
    closeBtn_->setFixedSize(24, 24);
    closeBtn_->setCursor(Qt::PointingHandCursor);
    closeBtn_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                            "QPushButton:hover{background:#F2F2F2;"
                                            "border-radius:12px;}"));
    // As wide as the close button on the other side, so the title stays centred over the sheet.
    header->addSpacing(24);
    header->addWidget(titleLab_, 1);
    header->addWidget(closeBtn_);
    root->addLayout(header);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    scrollView_ = new QXScrollView(this);
    scrollView_->setFixedWidth(170);
    scrollView_->setStyleSheet(
        QStringLiteral("background: %1;").arg(QXNoteListDelegate::kListBackground.name()));
    table_ = QXListTable::makeList(scrollView_, model_, delegate_);
    table_->setMouseTracking(true);
    textView_ = new RichTextEditor(this);
    QFont font = textView_->font();
    font.setPointSizeF(16.0);
    textView_->setEditorFont(font);
    textView_->setReadOnly(true);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 4px;"
                                            " background: white; }")
                                 .arg(QXWidgetColors::border().name()));
    emptyLab_ = new QLabel(QStringLiteral("暂无备份记录"), this);
    emptyLab_->setAlignment(Qt::AlignCenter);
    emptyLab_->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid %1; border-radius: 4px;"
                       " background: white; color: %2; font-size: 14px; }")
            .arg(QXWidgetColors::border().name(), QXWidgetColors::placeholder().name()));
    emptyLab_->hide();
    body->addWidget(scrollView_);
    // The preview and the empty label take the same stretch; setRecords shows exactly one of them.
    body->addWidget(textView_, 1);
    body->addWidget(emptyLab_, 1);
    root->addLayout(body, 1);

    completeBtn_ = new QPushButton(QStringLiteral("恢复此版本"), this);
    QXSheetStyle::styleConfirmButton(completeBtn_);
    completeBtn_->setFixedSize(128, 34);
    root->addWidget(completeBtn_, 0, Qt::AlignHCenter);

    connect(table_, &QTableView::clicked, this,
            [this](const QModelIndex& index) { selectRecord(index.row()); });
    // A QTableView gets a new selection model when its model is set, so this has to come after
    // makeList. It follows the current row when the keyboard moves it; a mouse click can arrive
    // both here and through clicked, and selectRecord drops the repeat.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) {
                if (index.isValid()) selectRecord(index.row());
            });
    connect(completeBtn_, &QPushButton::clicked, this, [this] { completeBtnEvent(); });
    connect(closeBtn_, &QPushButton::clicked, this, [this] { closeWindowEvent(); });
}

QXCommonRecordController::~QXCommonRecordController() = default;

void QXCommonRecordController::setTitle(const std::string& title) {
    titleLab_->setText(QStringLiteral("便签（%1）备份记录").arg(QString::fromStdString(title)));
}

void QXCommonRecordController::setNote_id(const std::string& noteId) {
    note_id_ = noteId;
    searchCommonRecordData();
}

void QXCommonRecordController::searchCommonRecordData() {
    // An empty id reads nothing and leads to the empty state.
    setRecords(note_id_.empty() ? QXCommonRecordModel::Records{}
                                : QXCommonRecordModel::backupsOfNote(note_id_));
}

void QXCommonRecordController::setRecords(QXCommonRecordModel::Records records) {
    model_->reset(std::move(records));
    // Asked of the model, because the parameter has been moved from.
    const bool empty = model_->records.empty();
    completeBtn_->setEnabled(!empty);
    textView_->setVisible(!empty);
    emptyLab_->setVisible(empty);
    preview();
}

// Finds the record by its stamp, not by a row number. The result is null when the list is empty,
// and both preview and completeBtnEvent check for that.
std::shared_ptr<QXCommonRecordModel> QXCommonRecordController::recordModel() const {
    for (const auto& record : model_->records)
        if (model_->selectedStamp == record->update_at) return record;
    return nullptr;
}

void QXCommonRecordController::selectRecord(int row) {
    // A click beside the rows keeps the selected record.
    if (row < 0 || row >= static_cast<int>(model_->records.size())) return;
    const std::int64_t stamp = model_->records[static_cast<std::size_t>(row)]->update_at;
    // The record is already shown; going on would clear and load the preview again for nothing.
    if (model_->selectedStamp == stamp) return;
    model_->select(stamp);
    preview();
}

void QXCommonRecordController::preview() {
    // Cleared before the lookup, so no text of an earlier record stays behind when nothing is
    // selected.
    textView_->clear();
    const auto record = recordModel();
    if (!record) return;
    if (!titleRecordBlock) {
        textView_->loadBody(record->content, RTEBodyFlavour::Styled);
        return;
    }
    // A list's backup is its title: shown as the list screens show a title, bold.
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCursor(textView_->document()).insertText(QString::fromStdString(record->title), bold);
}

void QXCommonRecordController::completeBtnEvent() {
    // restoring_ is not reset, so one sheet sends at most one restore, even if setRecords enables
    // the button again meanwhile.
    if (restoring_ || ended_) return;
    const auto record = recordModel();
    if (!record) return; // nothing to restore: the button does nothing
    if (titleRecordBlock) {
        // The screen renames the list as stored now (a list deleted meanwhile stays deleted).
        titleRecordBlock(record->note_id, record->title);
        return finish();
    }
    // The note as it is stored now; a note deleted meanwhile is not brought back.
    auto note = QXNoteRows::liveNote<QXCommonModel>(record->note_id);
    if (!note) return finish();
    restoring_ = true;
    completeBtn_->setEnabled(false);
    note->setContent(record->content);
    note->local_at = QXDate::nowMicrosecondsTimeInterval();
    // The reply may come after the widget is destroyed, so the callback holds a guarded pointer
    // and not this.
    QPointer<QXCommonRecordController> self(this);
    QXCommonRequestModel::loadUpdateCommon(
        note, [self](bool, const qx::Value&, std::shared_ptr<QXCommonModel> stored) {
            if (!self) return;
            // Without a returned note nothing is handed on, but the sheet ends either way. If the
            // user closed it during the request and the widget still exists, the note is passed on
            // and finish does nothing more.
            if (self->commonRecordBlock && stored) self->commonRecordBlock(stored);
            self->finish();
        });
}

void QXCommonRecordController::closeWindowEvent() {
    finish();
}

void QXCommonRecordController::finish() {
    if (ended_) return;
    // Set before endBlock runs, so a close triggered from inside it stops at the test above.
    ended_ = true;
    if (endBlock) endBlock();
}
