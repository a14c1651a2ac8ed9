/*
 * Serves the to-do rows to the table and caches their repeat texts. rows_ and repeat_ run in
 * parallel, one cache slot per row, so code that changes the rows also resets, refills or erases
 * the slots before it tells the view that the change is done. A slot stays empty until repeatOf
 * first needs it, which may read the item's record from the store. Changes to single items find
 * their row by chunk id, with a search from the front.
 */
#include "screens/todo/QXTodoChunksTableModel.h"

#include "model/ui/QXColorUI.h"
#include "sync/QXTodoRequestModel.h"

int QXTodoChunksTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this flat table, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int QXTodoChunksTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QString QXTodoChunksTableModel::rowText(const QXTodoChunkRow& item) {
    QString text = QString::fromStdString(item.content_text);
    text.remove(QLatin1Char('\n'));
    return text;
}

const char* QXTodoChunksTableModel::checkImage(const QXTodoChunkRow& item) {
    if (item.closed) return "todo_done_waive";
    if (item.done) return "todo_done";
    return "todo_undone";
}

std::vector<QXTodoChunksTableModel::Piece>
QXTodoChunksTableModel::repeatPieces(const QXTodoChunkRow& item) {
    // These tests come first so that a finished item or one without a rule costs no record lookup.
    if (item.finished() || item.constant_pattern.empty()) return {};
    // A loaded row names its rule only; its record holds the rest.
    const auto record = item.repeatValues ? nullptr : item.record();
    // The item can be gone from the store since the row was loaded; it then shows no repeat text.
    if (!item.repeatValues && !record) return {};
    return piecesOf(QXTodoRequestModel::compositionRepeatTextFromChunkModel(
        record ? *record : item.repeatProbe(), false));
}

std::vector<QXTodoChunksTableModel::Piece>
QXTodoChunksTableModel::piecesOf(const QXStyledText& styled) {
    const QString all = QString::fromStdString(styled.text);
    // Each unit takes the colour of the last run covering it (later runs override earlier).
    std::vector<QColor> colors(std::size_t(all.size()), QColor(Qt::black));
    // Run positions are used as indexes into the QString, so they count UTF-16 units and not bytes
    // of styled.text. A run that reaches past the end is cut there.
    for (const QXStyledText::Run& run : styled.runs)
        for (std::size_t i = run.location; i < run.location + run.length && i < colors.size(); ++i)
            colors[i] = QXColorUI::toQColor(run.color);
    std::vector<Piece> pieces;
    for (qsizetype i = 0; i < all.size(); ++i) {
        // A new piece starts where the colour changes: "abcd" with a red run at 1 of length 2
        // gives "a" black, "bc" red and "d" black.
        if (pieces.empty() || pieces.back().color != colors[std::size_t(i)])
            pieces.push_back({QString(), colors[std::size_t(i)]});
        pieces.back().text += all[i];
    }
    return pieces;
}

// The reference points into the cache, so it must not be kept across a change of the rows.
const std::vector<QXTodoChunksTableModel::Piece>& QXTodoChunksTableModel::repeatOf(int row) const {
    static const std::vector<Piece> none;
    if (row < 0 || row >= int(repeat_.size())) return none;
    auto& cached = repeat_[std::size_t(row)];
    // An empty result is stored as well: the slot then holds an empty vector, and the row is not
    // worked out again at the next paint.
    if (!cached) cached = repeatPieces(*rows_[std::size_t(row)]);
    return *cached;
}

QVariant QXTodoChunksTableModel::data(const QModelIndex& index, int role) const {
    const RowPtr item = itemAt(index.row());
    // An invalid index has row -1, for which itemAt gives null.
    if (!item) return {};
    switch (role) {
    case Qt::DisplayRole:
        return rowText(*item);
    case ChunkIdRole:
        return QString::fromStdString(item->chunk_id);
    case CheckImageRole:
        return QString::fromLatin1(checkImage(*item));
    case OpenedRole:
        // An empty openedId_ means that no item is open, so it must not match a row whose id is
        // empty.
        return !openedId_.empty() && item->chunk_id == openedId_;
    case RepeatRole:
        // Asking for this role fills the row's cache slot and can therefore read a record.
        return !repeatOf(index.row()).empty();
    default:
        return {};
    }
}

void QXTodoChunksTableModel::forgetRepeat() {
    repeat_.assign(rows_.size(), std::nullopt);
}

void QXTodoChunksTableModel::setChunksArray(std::vector<RowPtr> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    forgetRepeat();
    endResetModel();
}

QXTodoChunksTableModel::RowPtr QXTodoChunksTableModel::itemAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)] : nullptr;
}

std::optional<int> QXTodoChunksTableModel::rowOfId(const std::string& chunkId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->chunk_id == chunkId) return int(i);
    return std::nullopt;
}

bool QXTodoChunksTableModel::replace(const RowPtr& item) {
    const auto row = item ? rowOfId(item->chunk_id) : std::nullopt;
    if (!row) return false;
    rows_[std::size_t(*row)] = item;
    // The new values may carry another rule, so this row's cached text is dropped; the other rows
    // keep theirs.
    repeat_[std::size_t(*row)].reset();
    emit dataChanged(index(*row, 0), index(*row, 0));
    return true;
}

// `at` counts in the list without the item, since a listed item is taken out first: in A, B, C,
// placing A at 2 gives B, C, A. A negative index puts it in front.
void QXTodoChunksTableModel::place(const RowPtr& item, int at) {
    if (!item) return;
    beginResetModel();
    if (const auto row = rowOfId(item->chunk_id)) rows_.erase(rows_.begin() + *row);
    at = std::clamp(at, 0, int(rows_.size()));
    rows_.insert(rows_.begin() + at, item);
    // Rows between the old and the new place have shifted, so no slot can be trusted to belong to
    // its row.
    forgetRepeat();
    endResetModel();
}

bool QXTodoChunksTableModel::remove(const std::string& chunkId) {
    const auto row = rowOfId(chunkId);
    if (!row) return false;
    beginRemoveRows({}, *row, *row);
    rows_.erase(rows_.begin() + *row);
    // Erasing the slot at the same position keeps the later rows matched with their cached texts.
    repeat_.erase(repeat_.begin() + *row);
    endRemoveRows();
    return true;
}

void QXTodoChunksTableModel::setOpenedId(std::string chunkId) {
    if (chunkId == openedId_) return;
    // Looked up before openedId_ changes, because both rows need a repaint: the old one loses its
    // background and the new one gets it. An id that is not listed gives no row and is skipped.
    const auto before = rowOfId(openedId_);
    openedId_ = std::move(chunkId);
    const auto after = rowOfId(openedId_);
    for (const auto& row : {before, after})
        if (row) emit dataChanged(index(*row, 0), index(*row, 0));
}
