#pragma once
#include "sync/records/RecordsFixture.h"

#include "model/QXCommonModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "sync/QXPictureUploader.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The synchronisation rules' world: a signed-in account (RecordsTest) and helpers to run one
// pull or push and read the watermark.
class SyncRulesTest : public RecordsTest {
protected:
    using SyncBlock = std::function<void(bool ok)>;
    using SyncOperation = std::function<void(SyncBlock)>;

    void TearDown() override;

    // Runs the operation and waits for its completion (which may come on any queue); expects
    // exactly one call and answers its outcome.
    bool run(const SyncOperation& operation);
    // Starts several at once and waits for all; answers their outcomes in order.
    std::vector<bool> runTogether(const std::vector<SyncOperation>& operations);

    static std::int64_t watermark(QXLatestUpdateTimeModel::Kind kind);
    static std::int64_t watermarkRows();

    // A common note as the screens make it (optionally with pictures), stored with the flags.
    static std::shared_ptr<QXCommonModel> localNote(const std::string& id, const std::string& text,
                                                    std::vector<std::string> pictures = {});
    static std::shared_ptr<QXCommonModel> storedNote(const std::string& id);
    static std::string contentWith(const std::string& text,
                                   const std::vector<std::string>& pictures = {});

    // Writes records on the server as another client would (fresh server stamps).
    void seed(const std::string& kind, const nlohmann::json& records);
    nlohmann::json serverRecord(const std::string& kind, const std::string& id);
};
