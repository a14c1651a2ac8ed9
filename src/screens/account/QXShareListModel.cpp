/*
 * Holds one page of shares for a list view, along with the texts each row shows and the ids that
 * are ticked. pageFromReply turns a server reply into records, and setShares installs such records
 * and computes rows_ from them. data() then answers the view from rows_, except for the tick,
 * which it looks up in selectArray_. shares_ and rows_ run in parallel, so they have to be
 * replaced together.
 */
#include "screens/account/QXShareListModel.h"

#include "platform/foundation/DateFormatter.h"
#include "screens/account/QXShareCell.h"
#include "screens/account/QXShareTexts.h"

#include <algorithm>

std::optional<QXShareListModel::Page> QXShareListModel::pageFromReply(const qx::Value& reply) {
    const qx::Value& data = reply["data"];
    const qx::Value& count = data["count"];
    const qx::Array* list = data["shares"].array();
    if (!count.isNumber() || !list) return std::nullopt;
    Page page;
    // A negative count becomes 0. The count is the server's figure and isn't adjusted for skipped
    // entries: a count of 12 with ten entries, one lacking an id, gives count 12 and nine shares.
    page.count = std::max<std::int64_t>(0, count.int64Or());
    for (const qx::Value& entry : *list) {
        if (!entry.isDictionary()) continue;
        auto share = QXShareModel::kv_objectWithKeyValues(entry);
        if (share && !share->share_id.empty()) page.shares.push_back(std::move(share));
    }
    return page;
}

// The pointers must not be null, since each is dereferenced here. Ticks are dropped even if the
// same ids come back in the new page.
void QXShareListModel::setShares(std::vector<SharePtr> shares) {
    beginResetModel();
    shares_ = std::move(shares);
    rows_.clear();
    rows_.reserve(shares_.size());
    const auto formatter = QXShareTexts::createAtFormatter();
    for (const SharePtr& share : shares_)
        rows_.push_back(
            {QString::fromStdString(share->note_title), QString::fromStdString(share->share_id),
             QXShareTexts::createAtText(*share, *formatter), QXShareTexts::modeText(*share),
             QXShareTexts::stateText(*share), QXShareTexts::stateColor(*share)});
    selectArray_.clear();
    endResetModel();
}

QXShareListModel::SharePtr QXShareListModel::shareWithId(const std::string& shareId) const {
    for (const SharePtr& share : shares_)
        if (share->share_id == shareId) return share;
    return nullptr;
}

void QXShareListModel::toggle(const std::string& shareId) {
    // An id that isn't on this page is ignored, so the ticks can't name a share the model doesn't
    // hold.
    if (!shareWithId(shareId)) return;
    // Ticking again puts the id at the end: from a, b, toggling a twice gives b, then b, a.
    auto it = std::find(selectArray_.begin(), selectArray_.end(), shareId);
    if (it != selectArray_.end())
        selectArray_.erase(it);
    else
        selectArray_.push_back(shareId);
    refreshAll();
}

void QXShareListModel::selectAll(bool on) {
    // Clearing first avoids double entries and puts the ticks in page order.
    selectArray_.clear();
    if (on)
        for (const SharePtr& share : shares_)
            selectArray_.push_back(share->share_id);
    refreshAll();
}

void QXShareListModel::refreshAll() {
    // On an empty page the last row would be -1, which is no valid index.
    if (!shares_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int QXShareListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has rows under the invalid root index only, so a real item reports no children.
    return parent.isValid() ? 0 : static_cast<int>(shares_.size());
}

QVariant QXShareListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const RowTexts& texts = rows_[row];
    switch (role) {
    case Qt::DisplayRole:
        return texts.title;
    case QXShareCell::kShareIdRole:
        return texts.shareId;
    case QXShareCell::kTimeRole:
        return texts.time;
    case QXShareCell::kModeRole:
        return texts.mode;
    case QXShareCell::kStateRole:
        return texts.state;
    case QXShareCell::kStateColorRole:
        return texts.stateColor;
    case QXShareCell::kTickedRole:
        // Looked up at each request instead of being cached in rows_, so a changed tick needs only
        // dataChanged and no rebuild.
        return std::find(selectArray_.begin(), selectArray_.end(), shares_[row]->share_id) !=
               selectArray_.end();
    default:
        return {};
    }
}
