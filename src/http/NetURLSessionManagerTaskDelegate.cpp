/*
 * Follows one session task from its first bytes to its completion handler. While the task runs,
 * incoming events gather body bytes, store metrics, move a finished download to its destination
 * and mirror byte counts into progress objects. didComplete then consumes what those events left
 * in mutableData, downloadFileURL and sessionTaskMetrics, so it has to come after them. It either
 * delivers an error at once or parses the body with the manager's serializer, and hands the result
 * to the manager's completion queue and group. The task is held weakly here, and so is the
 * manager, which didComplete must be able to lock.
 */
#include "http/NetURLSessionManagerTaskDelegate.h"
#include "http/NetCompletionBatch.h"
#include "http/NetURLSessionManager.h"

#include "platform/foundation/ErrorObject.h"

#include <filesystem>

using namespace qx;

NetURLSessionManagerTaskDelegate::NetURLSessionManagerTaskDelegate(
    const std::shared_ptr<URLSessionTask>& task)
    : task_(task) {}

std::shared_ptr<NetURLSessionManagerTaskDelegate>
NetURLSessionManagerTaskDelegate::initWithTask(const std::shared_ptr<URLSessionTask>& task) {
    // Shared ownership is required: progress() uses weak_from_this(), which gives an empty pointer
    // for an object no shared pointer holds, and the progress blocks would then never be called.
    return std::make_shared<NetURLSessionManagerTaskDelegate>(task);
}

NetURLSessionManagerTaskDelegate::~NetURLSessionManagerTaskDelegate() {
    // Callers can still hold these progress objects, so the observers are taken off before the
    // delegate goes.
    for (auto* progress : {&uploadProgress_, &downloadProgress_})
        if (*progress) (*progress)->setFractionObserver(nullptr);
}

// Makes the progress object on first request and gives the same one afterwards. The mutex is held
// throughout, so two threads asking at once cannot create two objects for one direction.
std::shared_ptr<NetProgress> NetURLSessionManagerTaskDelegate::progress(Direction direction) {
    std::lock_guard lock(progressMutex_);
    const bool upload = direction == Direction::Upload;
    auto& made = upload ? uploadProgress_ : downloadProgress_;
    if (made) return made;
    made = std::make_shared<NetProgress>();
    made->setTotalUnitCount(-1);
    std::weak_ptr<URLSessionTask> weakTask = task_;
    made->cancellable = true;
    // The three handlers capture the task weakly, so a progress object kept by a caller does not
    // keep the task alive; once the task is gone they do nothing.
    made->cancellationHandler = [weakTask] {
        if (auto t = weakTask.lock()) t->cancel();
    };
    made->pausable = true;
    made->pausingHandler = [weakTask] {
        if (auto t = weakTask.lock()) t->suspend();
    };
    made->resumingHandler = [weakTask] {
        if (auto t = weakTask.lock()) t->resume();
    };
    // Made after some bytes moved: it starts from the task's counts, as if it had seen them.
    if (auto t = task_.lock()) {
        std::int64_t expected =
            upload ? t->countOfBytesExpectedToSend() : t->countOfBytesExpectedToReceive();
        std::int64_t done = upload ? t->countOfBytesSent() : t->countOfBytesReceived();
        // With both counts at zero the total stays at -1. A task that has received 250 of 1000
        // bytes starts at 1000 and 250 instead.
        if (expected != 0 || done != 0) {
            made->setTotalUnitCount(expected);
            made->setCompletedUnitCount(done);
        }
    }
    // Callers may keep a progress object after the task and its delegate are gone: the
    // observer holds the delegate weakly and stops calling once it has gone.
    std::weak_ptr<NetURLSessionManagerTaskDelegate> weak = weak_from_this();
    // Installed after the starting counts are set, so those do not reach the caller's block while
    // progressMutex_ is held. A block that called uploadProgress() or downloadProgress() at that
    // point would lock the same mutex twice.
    made->setFractionObserver([weak, upload](NetProgress& p) {
        auto self = weak.lock();
        if (!self) return;
        // The block is looked up on each call, so one assigned after the progress object was made
        // is still used.
        auto& block = upload ? self->uploadProgressBlock : self->downloadProgressBlock;
        if (block) block(p);
    });
    return made;
}

std::shared_ptr<NetProgress> NetURLSessionManagerTaskDelegate::uploadProgress() {
    return progress(Direction::Upload);
}

std::shared_ptr<NetProgress> NetURLSessionManagerTaskDelegate::downloadProgress() {
    return progress(Direction::Download);
}

// Gives the existing progress object, or makes one only if a block wants it. The null answer
// spares a transfer nobody watches the cost of a progress object, so callers must test for it.
std::shared_ptr<NetProgress>
NetURLSessionManagerTaskDelegate::progressToUpdate(Direction direction) {
    const bool upload = direction == Direction::Upload;
    {
        // The inner scope releases the lock before progress() is called, because that takes the
        // same non-recursive mutex. If another thread makes the object in between, progress()
        // finds it and returns it.
        std::lock_guard lock(progressMutex_);
        auto& made = upload ? uploadProgress_ : downloadProgress_;
        if (made) return made;
    }
    if (!(upload ? uploadProgressBlock : downloadProgressBlock)) return nullptr;
    return progress(direction);
}

void NetURLSessionManagerTaskDelegate::didReceiveData(const std::shared_ptr<URLSessionTask>& task,
                                                      Data data) {
    if (auto p = progressToUpdate(Direction::Download)) {
        // The total is set before the completed count, so the new count is measured against the
        // current total. Both are the task's running counts, not the size of this chunk.
        p->setTotalUnitCount(task->countOfBytesExpectedToReceive());
        p->setCompletedUnitCount(task->countOfBytesReceived());
    }
    // The first chunk is moved in, so a body that arrives in one piece is not copied; later chunks
    // are appended.
    if (mutableData.empty())
        mutableData = std::move(data);
    else
        mutableData.insert(mutableData.end(), data.begin(), data.end());
}

void NetURLSessionManagerTaskDelegate::didSendBodyData(
    const std::shared_ptr<URLSessionTask>& task) {
    if (auto p = progressToUpdate(Direction::Upload)) {
        p->setTotalUnitCount(task->countOfBytesExpectedToSend());
        p->setCompletedUnitCount(task->countOfBytesSent());
    }
}

void NetURLSessionManagerTaskDelegate::didWriteData(std::int64_t totalWritten,
                                                    std::int64_t totalExpected) {
    if (auto p = progressToUpdate(Direction::Download)) {
        p->setTotalUnitCount(totalExpected);
        p->setCompletedUnitCount(totalWritten);
    }
}

void NetURLSessionManagerTaskDelegate::didResumeAtOffset(std::int64_t fileOffset,
                                                         std::int64_t expectedTotal) {
    if (auto p = progressToUpdate(Direction::Download)) {
        // A download continued at byte 400 of 1000 shows 400 of 1000 straight away rather than
        // starting from zero.
        p->setTotalUnitCount(expectedTotal);
        p->setCompletedUnitCount(fileOffset);
    }
}

void NetURLSessionManagerTaskDelegate::didFinishCollectingMetrics(
    const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
    // Kept for completionUserInfo, which runs inside didComplete; metrics that arrive later are
    // missing from the notification.
    sessionTaskMetrics = Value(std::static_pointer_cast<Object>(metrics));
}

void NetURLSessionManagerTaskDelegate::didFinishDownloading(
    const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
    const URL& location) {
    downloadFileURL.reset();
    // Without a destination block, or when it answers none, the file is left where it is and
    // downloadFileURL stays empty, so didComplete reports no path.
    if (!downloadTaskDidFinishDownloading) return;
    downloadFileURL = downloadTaskDidFinishDownloading(session, task, location);
    if (!downloadFileURL) return;
    std::error_code ec;
    std::filesystem::rename(location.decodedPath(), downloadFileURL->decodedPath(), ec);
    if (ec) {
        // Across file systems a rename fails; copy instead.
        std::error_code copyError;
        std::filesystem::copy_file(location.decodedPath(), downloadFileURL->decodedPath(),
                                   std::filesystem::copy_options::overwrite_existing, copyError);
        // The copy's outcome replaces the rename's, so a successful fallback counts as a
        // successful move.
        ec = copyError;
    }
    if (!ec) {
        NotificationCenter::defaultCenter().post(
            NetURLSessionDownloadTaskDidMoveFileSuccessfullyNotification, task);
    } else {
        NotificationCenter::defaultCenter().post(
            NetURLSessionDownloadTaskDidFailToMoveFileNotification, task,
            Dictionary{{kLocalizedDescriptionKey, Value(ec.message())}});
    }
}

namespace {

// Posts the completion notification on the main queue, when it has user information.
void announceCompletion(const std::shared_ptr<URLSessionTask>& task,
                        std::optional<Dictionary> userInfo) {
    if (!userInfo) return;
    // Called after the completion handler has returned, so observers hear of the task later than
    // its handler does.
    dispatch::Queue::main()->async([task, info = std::move(*userInfo)] {
        NotificationCenter::defaultCenter().post(NetNetworkingTaskDidCompleteNotification, task,
                                                 info);
    });
}

} // namespace

std::optional<Dictionary>
NetURLSessionManagerTaskDelegate::completionUserInfo(const NetURLSessionManager& owner,
                                                     const Data& data) const {
    // Without observers no dictionary is built, and later steps test userInfo before adding to it.
    // The choice is made before parsing, so an observer added after this point misses this task.
    if (!NotificationCenter::defaultCenter().hasObservers(NetNetworkingTaskDidCompleteNotification))
        return std::nullopt;
    Dictionary userInfo;
    // A serializer that is not an Object, or no serializer at all, leaves the key out.
    if (auto object = std::dynamic_pointer_cast<Object>(owner.responseSerializer()))
        userInfo.set(NetNetworkingTaskDidCompleteResponseSerializerKey, Value(object));
    if (!sessionTaskMetrics.isNil())
        userInfo.set(NetNetworkingTaskDidCompleteSessionTaskMetrics, sessionTaskMetrics);
    // The dictionary carries either the file's path or the body bytes, never both.
    if (downloadFileURL)
        userInfo.set(NetNetworkingTaskDidCompleteAssetPathKey,
                     Value(downloadFileURL->absoluteString()));
    else
        userInfo.set(NetNetworkingTaskDidCompleteResponseDataKey, Value(data));
    return userInfo;
}

void NetURLSessionManagerTaskDelegate::didComplete(const std::shared_ptr<URLSessionTask>& task,
                                                   std::optional<Error> sessionError) {
    auto owner = manager.lock();
    if (!owner) return;
    // Asked for before the session's error is considered, so an attached error fails the task even
    // when the session reported none.
    std::optional<Error> error = owner->takeAttachedError(task->taskIdentifier());
    if (!error) error = std::move(sessionError);
    Data data = std::move(mutableData);
    // A moved-from buffer has unspecified contents; assigning an empty one keeps the empty() test
    // in didReceiveData valid.
    mutableData = Data();
    // Has to run before data is moved into the parsing closure below.
    std::optional<Dictionary> userInfo = completionUserInfo(*owner, data);

    // Queue and group are read once here and captured, so changing them on the manager later does
    // not affect this completion.
    auto queue = owner->completionQueue ? owner->completionQueue : dispatch::Queue::main();
    auto group =
        owner->completionGroup ? owner->completionGroup : NetURLSessionManager::processingGroup();
    // A task completes once: its handler is taken, not copied (the copy would be made on this
    // thread and the caller's blocks freed here instead of on the completion queue).
    auto handler = std::move(completionHandler);
    completionHandler = nullptr;
    if (error) {
        if (userInfo) userInfo->set(NetNetworkingTaskDidCompleteErrorKey, errorValue(*error));
        NetCompletionBatch::post(group, queue,
                                 [handler = std::move(handler), task, error, userInfo]() mutable {
                                     // On failure the body is not parsed: the handler gets the
                                     // response, a nil object and the error.
                                     if (handler) handler(task->response(), Value(), error);
                                     announceCompletion(task, std::move(userInfo));
                                 });
        return;
    }
    std::optional<URL> destination = downloadFileURL;
    // A small body is parsed here, on the delegate queue: that costs less than the thread
    // switch to the processing queue. Larger ones are parsed there, off the delegate queue.
    constexpr std::size_t kParseInPlaceLimit = 16 * 1024;
    // A body of 16384 bytes, or an empty one, is parsed in place; one of 16385 bytes goes to the
    // processing queue.
    bool inPlace = data.size() <= kParseInPlaceLimit;
    // The manager is held until the body is parsed, and its serializer is read again there.
    auto process = [owner, task, data = std::move(data), destination, inPlace,
                    userInfo = std::move(userInfo), queue, group,
                    handler = std::move(handler)]() mutable {
        std::optional<Error> serializationError;
        auto serializer = owner->responseSerializer();
        Value responseObject =
            serializer
                ? serializer->responseObjectForResponse(task->response(), data, &serializationError)
                : Value(data);
        // The path replaces whatever the serializer returned, but the serializer has still run, so
        // an error it found reaches the handler together with the path.
        if (destination) responseObject = Value(destination->absoluteString());
        if (userInfo && !responseObject.isNil())
            userInfo->set(NetNetworkingTaskDidCompleteSerializedResponseKey, responseObject);
        if (userInfo && serializationError)
            userInfo->set(NetNetworkingTaskDidCompleteErrorKey, errorValue(*serializationError));
        // A body parsed here goes back here to be freed, once the handler has run; the task
        // and the handler are let go on the completion queue.
        NetCompletionBatch::post(
            group, queue,
            [handler = std::move(handler), task = std::shared_ptr<URLSessionTask>(task),
             responseObject = std::move(responseObject), serializationError,
             userInfo = std::move(userInfo)]() mutable {
                struct LetGo {
                    NetURLSessionManagerTaskDelegate::CompletionHandler& handler;
                    std::shared_ptr<URLSessionTask>& task;
                    // Runs when the block is left, after the handler and the announcement, and
                    // even if the handler throws. It clears the captured members through
                    // references, so their release does not wait for the block itself to be
                    // destroyed.
                    ~LetGo() {
                        handler = nullptr;
                        task = nullptr;
                    }
                } letGo{handler, task};
                if (handler) handler(task->response(), responseObject, serializationError);
                announceCompletion(task, std::move(userInfo));
            },
            inPlace);
    };
    // Only the place of parsing differs: on both routes the handler is delivered through
    // NetCompletionBatch::post.
    if (inPlace)
        process();
    else
        NetURLSessionManager::processingQueue()->async(std::move(process));
}
