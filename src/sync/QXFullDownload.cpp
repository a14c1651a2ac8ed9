#include "sync/QXFullDownload.h"

#include "http/NetHTTPResponseSerializer.h"
#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXFullDownloadStore.h"
#include "sync/QXOutbox.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordRequest.h"

#include <algorithm>
#include <atomic>
#include <iterator>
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

// The progress of one call, counted where the work runs (the session's delegate queue, the
// read, the store's queue) and posted to the main queue only when the whole number of points
// rises: at most 100 posts in all, not one per piece of the body or per stored batch.
struct Progress : std::enable_shared_from_this<Progress> {
    QXFullDownload::ProgressBlock block; // main queue only
    float shown = 0;                     // main queue only
    std::atomic<int> posted{0};          // whole points posted so far
    // The store's count (its queue only): lists stored whole, records of the one under way.
    int listsStored = 0;
    std::size_t listRecords = 0;

    // Raises the bar to `points` (never lowers it); from any queue.
    void reach(float points) {
        const int whole = static_cast<int>(std::clamp(points, 0.0f, 100.0f));
        int before = posted.load();
        do {
            if (whole <= before) return;
        } while (!posted.compare_exchange_weak(before, whole));
        qx::dispatch::Queue::main()->async([self = shared_from_this(), whole] {
            if (float(whole) <= self->shown) return;
            self->shown = float(whole);
            if (self->block) self->block(self->shown);
        });
    }
    // The body's bytes so far against the length it is expected to reach (none: unknown, the
    // download's points come when it is whole).
    void received(std::int64_t bytes, std::int64_t expected) {
        if (expected <= 0 || bytes <= 0) return;
        const double part = std::min(1.0, double(bytes) / double(expected));
        reach(float(QXFullDownload::kDownloadPoints * part));
    }
    // One stored batch of a list of `length` records (an empty list: no records, length 0).
    void stored(std::size_t records, std::size_t length) {
        listRecords += records;
        if (listRecords >= length) {
            ++listsStored;
            listRecords = 0;
        }
        const float perList = float(QXFullDownload::kStorePoints) / float(kListCount);
        const float inList = length ? float(listRecords) / float(length) : 0.0f;
        reach(float(QXFullDownload::kDownloadPoints + QXFullDownload::kReadPoints) +
              perList * (float(listsStored) + inList));
    }
    static constexpr int kListCount = std::size(QXFullDownload::kArrayKeys);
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
    auto read = [scanned, progress](const std::shared_ptr<QXReplyFile>& file,
                                    qx::Error& error) -> std::optional<qx::Value> {
        // The body is whole: the download's points, whatever its length was said to be.
        progress->reach(kDownloadPoints);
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
        progress->reach(kDownloadPoints + kReadPoints);
        return head;
    };
    // Writes acknowledged from here on are not in the reply: it keeps their rows.
    const std::uint64_t askedAt = QXOutbox::askedNow();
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
            auto store = std::make_shared<QXFullDownloadStore>(std::move(**scanned));
            scanned->reset();
            store->keepAcknowledgedAfter(askedAt);
            auto queue = dispatch::Queue::concurrent("net.all_Note.queue");
            queue->async([store, user, once, progress, main] {
                // Each list's share is spread over its records; an empty list adds it at once.
                const bool ok = store->store(user, [&](std::size_t records, std::size_t length) {
                    progress->stored(records, length);
                });
                if (!ok) qx::Log::write("full download: not stored; nothing changed");
                // Posted before the completion: the bar shows 100 when the completion runs.
                if (ok) progress->reach(100);
                main->async([ok, once] { once(ok); });
            });
        },
        [once](const qx::Error& error) {
            // The server had no room for the reply now: said plainly, not as a lost network.
            if (serverWasBusy(error)) QXRecordRequest::toast(kServerBusyMessage);
            once(false);
        },
        [progress](std::int64_t bytes, std::int64_t expected) {
            progress->received(bytes, expected);
        });
}
