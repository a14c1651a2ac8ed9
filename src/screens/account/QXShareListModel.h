#pragma once
#include "model/QXShareModel.h"

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The shares of one page of "my shares" and which of them are ticked (by share id).
class QXShareListModel : public QAbstractListModel {
public:
    using SharePtr = std::shared_ptr<QXShareModel>;

    // A page read from a list reply: its "data"."count" and its "data"."shares" (entries that
    // are not objects or have no share id are skipped). None when the reply lacks a numeric
    // count or a share list.
    struct Page {
        std::int64_t count = 0;
        std::vector<SharePtr> shares;
    };
    static std::optional<Page> pageFromReply(const qx::Value& reply);

    using QAbstractListModel::QAbstractListModel;

    void setShares(std::vector<SharePtr> shares);
    const std::vector<SharePtr>& shares() const { return shares_; }
    SharePtr shareWithId(const std::string& shareId) const;

    // Ticks, in the order they were made.
    const std::vector<std::string>& selectArray() const { return selectArray_; }
    void toggle(const std::string& shareId);
    void selectAll(bool on);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // What a row shows, worked out once per page: the delegate asks for every text on every
    // paint, and the time text goes through a date formatter.
    struct RowTexts {
        QString title, shareId, time, mode, state;
        QColor stateColor;
    };

    void refreshAll();

    std::vector<SharePtr> shares_;
    std::vector<RowTexts> rows_;
    std::vector<std::string> selectArray_;
};
