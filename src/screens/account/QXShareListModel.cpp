#include "screens/account/QXShareListModel.h"

#include "screens/account/QXShareCell.h"
#include "screens/account/QXShareTexts.h"

#include <algorithm>

std::optional<QXShareListModel::Page> QXShareListModel::pageFromReply(const qx::Value& reply) {
    const qx::Value& data = reply["data"];
    const qx::Value& count = data["count"];
    const qx::Array* list = data["shares"].array();
    if (!count.isNumber() || !list) return std::nullopt;
    Page page;
    page.count = std::max<std::int64_t>(0, count.int64Or());
    for (const qx::Value& entry : *list) {
        if (!entry.isDictionary()) continue;
        auto share = QXShareModel::kv_objectWithKeyValues(entry);
        if (share && !share->share_id.empty()) page.shares.push_back(std::move(share));
    }
    return page;
}

void QXShareListModel::setShares(std::vector<SharePtr> shares) {
    beginResetModel();
    shares_ = std::move(shares);
    selectArray_.clear();
    endResetModel();
}

QXShareListModel::SharePtr QXShareListModel::shareWithId(const std::string& shareId) const {
    for (const SharePtr& share : shares_)
        if (share->share_id == shareId) return share;
    return nullptr;
}

void QXShareListModel::toggle(const std::string& shareId) {
    if (!shareWithId(shareId)) return;
    auto it = std::find(selectArray_.begin(), selectArray_.end(), shareId);
    if (it != selectArray_.end())
        selectArray_.erase(it);
    else
        selectArray_.push_back(shareId);
    refreshAll();
}

void QXShareListModel::selectAll(bool on) {
    selectArray_.clear();
    if (on)
        for (const SharePtr& share : shares_)
            selectArray_.push_back(share->share_id);
    refreshAll();
}

void QXShareListModel::refreshAll() {
    if (!shares_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int QXShareListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shares_.size());
}

QVariant QXShareListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QXShareModel& share = *shares_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(share.note_title);
    case QXShareCell::kShareIdRole:
        return QString::fromStdString(share.share_id);
    case QXShareCell::kTimeRole:
        return QXShareTexts::createAtText(share);
    case QXShareCell::kModeRole:
        return QXShareTexts::modeText(share);
    case QXShareCell::kStateRole:
        return QXShareTexts::stateText(share);
    case QXShareCell::kStateColorRole:
        return QXShareTexts::stateColor(share);
    case QXShareCell::kTickedRole:
        return std::find(selectArray_.begin(), selectArray_.end(), share.share_id) !=
               selectArray_.end();
    default:
        return {};
    }
}
