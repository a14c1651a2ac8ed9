#include "sync/QXFullDownload.h"

#include "http/NetHTTPResponseSerializer.h"
#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXFullDownloadStore.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordRequest.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

// Whether a failed request was the server saying it is busy: HTTP 503 with "ServerBusy".
bool serverWasBusy(const qx::Error& error) {
    const qx::Value* data =
        error.userInfo.find(NetNetworkingOperationFailingURLResponseDataErrorKey);
    if (!data || !data->data()) return false;
    const auto reply = qx::Value::fromJSON(*data->data());
    return reply && QXRecordRequest::code(*reply) == QXFullDownload::kServerBusyCode;
}

// The accounts whose full download failed in this run: the next refresh runs it again.
struct Owed {
    std::mutex mutex;
    std::set<std::string> users;
    static Owed& shared() {
        static Owed& owed = *new Owed; // never destroyed: a reply may reach it at exit
        return owed;
    }
    void set(const std::string& userId, bool owed) {
        std::lock_guard lock(mutex);
        if (owed)
            users.insert(userId);
        else
            users.erase(userId);
    }
    bool contains(const std::string& userId) {
        std::lock_guard lock(mutex);
        return users.count(userId) > 0;
    }
};

// The progress of one call; touched only on the main queue.
struct Progress {
    QXFullDownload::ProgressBlock block;
    float value = 0;
    void add(float amount) {
        value += amount;
        if (block) block(value);
    }
    void set(float amount) {
        value = amount;
        if (block) block(value);
    }
};

} // namespace

bool QXFullDownload::isOwed() {
    const auto userId = QXAccountTools::currentUserId();
    return userId && Owed::shared().contains(*userId);
}

void QXFullDownload::start(ProgressBlock progressBlock, DoneBlock completeBlock) {
    namespace dispatch = qx::dispatch;
    auto main = dispatch::Queue::main();
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) {
        return main->async([completeBlock] {
            if (completeBlock) completeBlock(false);
        });
    }
    // A failed one is owed: the next refresh runs it again.
    QXOnce<bool> once([user = *userId, completeBlock = std::move(completeBlock)](bool ok) {
        Owed::shared().set(user, !ok);
        if (completeBlock) completeBlock(ok);
    });
    auto progress = std::make_shared<Progress>();
    progress->block = std::move(progressBlock);
    // The reply read whole from its file, on a background queue before the success path runs.
    auto scanned = std::make_shared<std::optional<QXFullDownloadStore>>();
    auto read = [scanned](const std::shared_ptr<QXReplyFile>& file,
                          qx::Error& error) -> std::optional<qx::Value> {
        std::string problem;
        auto reply = QXFullDownloadStore::scan(file, problem);
        if (!reply) {
            qx::Log::write("full download: the reply cannot be read: " + problem);
            // As the response serializer tells a reply that is no JSON.
            error = qx::Error(qx::kCocoaErrorDomain, 3840,
                              qx::Dictionary{{"NSDebugDescription", qx::Value(problem)}});
            return std::nullopt;
        }
        qx::Value head = reply->head();
        *scanned = std::move(reply);
        return head;
    };
    // Writes acknowledged from here on are not in the reply: it keeps their rows.
    const std::uint64_t askedAt = QXAcknowledgedOrder::now();
    QXHttpsRequest::getToFile(
        QXRecordRequest::url("/upgrade/all"), true, std::move(read),
        [once, progress, main, scanned, askedAt, user = *userId](const qx::Value& reply) {
            if (!QXRecordRequest::isSuccess(reply)) {
                QXRecordRequest::toastRefusal(reply);
                return once(false);
            }
            if (!*scanned || !(*scanned)->hasAllLists()) {
                qx::Log::write("full download: the reply lacks a list; nothing stored");
                QXRecordRequest::toast(QXRecordRequest::kRefusedMessage);
                return once(false);
            }
            progress->add(30);
            auto store = std::make_shared<QXFullDownloadStore>(std::move(**scanned));
            scanned->reset();
            store->keepAcknowledgedAfter(askedAt);
            auto queue = dispatch::Queue::concurrent("net.all_Note.queue");
            queue->async([store, user, once, progress, main] {
                // Each list is worth 10 points, shared by its records: one main-queue task per
                // stored batch, its records' share as a fraction.
                const bool ok = store->store(user, [&](std::size_t records, std::size_t length) {
                    const float step = 10.0f * float(records) / float(length);
                    main->async([progress, step] { progress->add(step); });
                });
                if (!ok) qx::Log::write("full download: not stored; nothing changed");
                main->async([ok, once, progress] {
                    if (ok) progress->set(100);
                    once(ok);
                });
            });
        },
        [once](const qx::Error& error) {
            // The server had no room for the reply now: said plainly, not as a lost network.
            if (serverWasBusy(error)) QXRecordRequest::toast(kServerBusyMessage);
            once(false);
        });
}
