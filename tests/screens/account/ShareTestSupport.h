/*
 * Pins the account screens' clock to one moment and gives tests short ways to put notes and shares
 * on the test server. Notes are seeded straight into the server's table, while shares go through
 * QXShareRequestModel, so they pass the same requests as the app. The share helpers hide the
 * asynchronous replies: they pump until the callback has run, then return its result. A test makes
 * the note first, then shares it by the same id.
 */
#pragma once
#include "AccountScreenFixture.h"

#include "model/QXShareModel.h"
#include "sync/QXShareRequestModel.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qx::test {

// Notes and shares made on the server for the share screens' tests.
class ShareScreenTest : public AccountScreenTest {
protected:
    // Microseconds, like kStart. The LL matters: 86400 * 1000000 is 86,400,000,000, which does not
    // fit in 32 bits.
    static constexpr std::int64_t kDay = 86400LL * 1000000;
    // 2026-12-01 10:00 in Shanghai.
    static constexpr std::int64_t kStart = 1796090400LL * 1000000;

    void SetUp() override {
        // Both fields go before the base SetUp, so that whatever it starts already finds the fixed
        // time.
        useFixedTime = true;
        nowMicroseconds = kStart;
        AccountScreenTest::SetUp();
    }

    void makeNote(const std::string& id, const std::string& title) {
        ASSERT_EQ(server->seed("common_note", userId,
                               nlohmann::json::array({{{"note_id", id}, {"title", title}}})),
                  1);
    }
    void deleteNoteOnServer(const std::string& id) {
        ASSERT_EQ(server->seed("common_note", userId,
                               nlohmann::json::array({{{"note_id", id}, {"delete_at", kStart}}})),
                  1);
    }
    static QXShareModel newShare(const std::string& noteId, const std::string& title) {
        QXShareModel share;
        share.note_id = noteId;
        share.note_title = title;
        share.note_type = "common_note";
        share.validity_type = "permanent";
        share.share_type = "public";
        return share;
    }
    // A share made through the request layer; answers its id.
    std::string makeShare(QXShareModel share) {
        std::string id;
        bool done = false;
        QXShareRequestModel::loadShareCareteShareModel(share, [&](const Value& reply, bool ok) {
            // A refused request leaves the id empty, so a caller that expects success should check
            // for that.
            if (ok) id = reply["data"]["share_id"].stringOr();
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return id;
    }
    std::string makeShare(const std::string& noteId, const std::string& validity,
                          const std::string& duration, const std::string& pwd = {}) {
        QXShareModel share = newShare(noteId, "便签" + noteId);
        share.validity_type = validity;
        share.validity_duration = duration;
        // The password alone decides the mode: an empty one keeps newShare's "public", any other
        // makes the share private.
        if (!pwd.empty()) {
            share.share_type = "private";
            share.access_pwd = pwd;
        }
        return makeShare(share);
    }
    // The user's shares on the server in a state, in the server's order.
    std::vector<std::string> serverShareIds(const std::string& state = "all") {
        std::vector<std::string> ids;
        bool done = false;
        // One page of up to 100 is asked for. The success flag is ignored, so a failed reply
        // without a shares array looks like an empty list.
        QXShareRequestModel::loadSharePage(1, 100, state, [&](const Value& reply, bool) {
            if (const Array* shares = reply["data"]["shares"].array())
                for (const Value& s : *shares)
                    ids.push_back(s["share_id"].stringOr());
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return ids;
    }
};

} // namespace qx::test
