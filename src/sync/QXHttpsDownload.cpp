// The signed layer's download to a file: a GET whose reply is written to disk as it arrives
// and read from there, for replies that grow with the account (the full download).
#include "sync/QXHttpsRequest.h"

#include "http/NetHTTPResponseSerializer.h"
#include "http/NetHTTPSessionManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTask.h"
#include "sync/QXReplyFile.h"

#include <charconv>

using namespace qx;

namespace {

bool succeeded(const std::shared_ptr<HTTPURLResponse>& response) {
    return response && response->statusCode() >= 200 && response->statusCode() < 300;
}

// What the response serializer says of a reply that is no success, or of one of a type it does
// not accept: the error a data request gets, with the body (its first bytes) in it, so that
// callers recognise a busy server or a refusal as before. None: the reply is to be read.
std::optional<Error> refusal(const std::shared_ptr<HTTPURLResponse>& response,
                             const QXReplyFile& file) {
    auto serializer = QXHttpsRequest::sessionManager()->responseSerializer();
    const Data body = dataFromString(file.head(QXHttpsRequest::kMaxErrorBodyBytes));
    std::optional<Error> error;
    if (!succeeded(response)) {
        if (serializer) serializer->responseObjectForResponse(response, body, &error);
        if (!error)
            error =
                makeURLError(URLErrorBadServerResponse, response ? response->url() : std::nullopt,
                             "The server's answer is no success.");
        return error;
    }
    if (auto http = std::dynamic_pointer_cast<NetHTTPResponseSerializer>(serializer))
        http->validateResponse(response, body, &error);
    return error;
}

// The length the server announced for a reply streamed without Content-Length; -1 if none.
std::int64_t announcedLength(const std::shared_ptr<HTTPURLResponse>& response) {
    if (!response) return -1;
    const auto field = response->valueForHTTPHeaderField(QXHttpsRequest::kExpectedLengthHeader);
    if (!field) return -1;
    std::int64_t length = -1;
    const char* end = field->data() + field->size();
    const auto [at, problem] = std::from_chars(field->data(), end, length);
    return problem == std::errc() && at == end && length > 0 ? length : -1;
}

// The session's progress of the body, as getToFile's caller hears it. `task` is set once the
// task is made (before it starts).
NetURLSessionManager::ProgressBlock
bodyProgress(QXHttpsRequest::DownloadProgress progress,
             std::shared_ptr<std::weak_ptr<URLSessionTask>> task) {
    if (!progress) return nullptr;
    return [progress = std::move(progress), task = std::move(task)](NetProgress& body) {
        std::int64_t expected = body.totalUnitCount();
        if (expected <= 0) {
            auto running = task->lock();
            expected = running ? announcedLength(running->response()) : -1;
        }
        progress(body.completedUnitCount(), expected);
    };
}

} // namespace

void QXHttpsRequest::getToFile(const std::string& urlString, bool isSing, ReadReplyFile read,
                               SuccessBlock successBlock, FailureBlock failureBlock,
                               DownloadProgress progress) {
    auto makeTask = [read = std::move(read),
                     progress = std::move(progress)](NetHTTPSessionManager& manager,
                                                     URLRequest request, std::uint64_t identifier) {
        // Opened on the delegate queue when the body is complete; the session then removes the
        // file's name, and the descriptor keeps its bytes for the reader.
        auto held = std::make_shared<std::shared_ptr<QXReplyFile>>();
        auto made = std::make_shared<std::weak_ptr<URLSessionTask>>();
        auto task = manager.downloadTaskWithRequest(
            request, bodyProgress(progress, made),
            [held](const URL& location, const std::shared_ptr<HTTPURLResponse>&) {
                *held = std::make_shared<QXReplyFile>(location.decodedPath());
                return std::optional<URL>();
            },
            [identifier, held, read](const std::shared_ptr<HTTPURLResponse>& response, const Value&,
                                     const std::optional<Error>& error) {
                std::shared_ptr<QXReplyFile> file = std::move(*held);
                if (!file || !file->valid()) {
                    // Nothing arrived whole: the session's error (or the file could not be
                    // opened).
                    return complete(identifier, Value(),
                                    error ? *error
                                          : makeURLError(URLErrorCannotOpenFile,
                                                         response ? response->url() : std::nullopt,
                                                         "The reply's file cannot be read."));
                }
                if (auto refused = refusal(response, *file))
                    return complete(identifier, Value(), refused);
                // Read off the main queue; the request stays in flight until it is read.
                dispatch::Queue::global()->async([identifier, file, read] {
                    Error readError;
                    auto head = read ? read(file, readError) : std::optional<Value>(Value());
                    dispatch::Queue::main()->async(
                        [identifier, head = std::move(head), readError = std::move(readError)] {
                            if (head)
                                complete(identifier, *head, std::nullopt);
                            else
                                complete(identifier, Value(), readError);
                        });
                });
            });
        *made = task;
        return task;
    };
    send("GET", urlString, Value(), {}, isSing, std::move(successBlock), std::move(failureBlock),
         std::move(makeTask));
}

std::size_t QXHttpsRequest::setMaxDownloadBytes(std::size_t bytes) {
    return sessionManager()->maximumDownloadLength.exchange(bytes);
}
