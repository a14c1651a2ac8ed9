#pragma once
#include "http/NetHTTPRequestSerializer.h"
#include "http/NetURLSessionManager.h"

// A session manager with an optional base URL, a request serializer and one operation per
// HTTP method. Each operation builds the request, makes and resumes a task and reports to
// success or failure on the completion queue (the main queue by default). Only http and https
// URLs are loaded; any other scheme fails with NSURLErrorDomain -1002 before a task is made.
class NetHTTPSessionManager : public NetURLSessionManager {
public:
    using Success =
        std::function<void(const std::shared_ptr<qx::URLSessionTask>&, const qx::Value&)>;
    using HeadSuccess = std::function<void(const std::shared_ptr<qx::URLSessionTask>&)>;
    using Failure =
        std::function<void(const std::shared_ptr<qx::URLSessionTask>&, const qx::Error&)>;
    using ConstructingBody = std::function<void(NetMultipartFormData&)>;

    static std::shared_ptr<NetHTTPSessionManager> manager();
    static std::shared_ptr<NetHTTPSessionManager>
    initWithBaseURL(std::optional<qx::URL> baseURL,
                    std::optional<qx::URLSessionConfiguration> configuration = std::nullopt);

    const std::optional<qx::URL>& baseURL() const { return baseURL_; }
    std::shared_ptr<NetHTTPRequestSerializer> requestSerializer() const;
    void setRequestSerializer(std::shared_ptr<NetHTTPRequestSerializer> serializer);
    // Raises NetException "Invalid Security Policy" for a pinning policy without an https base URL.
    void setSecurityPolicy(std::shared_ptr<NetSecurityPolicy> policy) override;

    std::shared_ptr<qx::URLSessionTask>
    GET(const std::string& URLString, const qx::Value& parameters, const qx::HTTPHeaders& headers,
        ProgressBlock downloadProgress, Success success, Failure failure);
    std::shared_ptr<qx::URLSessionTask> HEAD(const std::string& URLString,
                                             const qx::Value& parameters,
                                             const qx::HTTPHeaders& headers, HeadSuccess success,
                                             Failure failure);
    std::shared_ptr<qx::URLSessionTask>
    POST(const std::string& URLString, const qx::Value& parameters, const qx::HTTPHeaders& headers,
         ProgressBlock uploadProgress, Success success, Failure failure);
    // A multipart form POST, sent as a streamed upload.
    std::shared_ptr<qx::URLSessionTask>
    POSTConstructingBodyWithBlock(const std::string& URLString, const qx::Value& parameters,
                                  const qx::HTTPHeaders& headers, ConstructingBody block,
                                  ProgressBlock uploadProgress, Success success, Failure failure);
    std::shared_ptr<qx::URLSessionTask> PUT(const std::string& URLString,
                                            const qx::Value& parameters,
                                            const qx::HTTPHeaders& headers, Success success,
                                            Failure failure);
    std::shared_ptr<qx::URLSessionTask> PATCH(const std::string& URLString,
                                              const qx::Value& parameters,
                                              const qx::HTTPHeaders& headers, Success success,
                                              Failure failure);
    std::shared_ptr<qx::URLSessionTask> DELETE(const std::string& URLString,
                                               const qx::Value& parameters,
                                               const qx::HTTPHeaders& headers, Success success,
                                               Failure failure);

    // Builds the request and the data task without resuming it; none when the request cannot
    // be built (failure then runs asynchronously with no task).
    std::shared_ptr<qx::URLSessionTask>
    dataTaskWithHTTPMethod(const std::string& method, const std::string& URLString,
                           const qx::Value& parameters, const qx::HTTPHeaders& headers,
                           ProgressBlock uploadProgress, ProgressBlock downloadProgress,
                           Success success, Failure failure);

    std::shared_ptr<NetHTTPSessionManager> copy() const;
    // Archiving: the base URL, the session's configuration, both serializers (with their
    // class) and the security policy. Decoding keeps the initial serializers when the archive
    // has none it can read; a pinning policy without an https base URL raises as the setter does.
    qx::Dictionary encodeWithCoder() override;
    static std::shared_ptr<NetHTTPSessionManager> initWithCoder(const qx::Dictionary& archive);
    std::string className() const override { return "NetHTTPSessionManager"; }
    std::string description() const override;

protected:
    NetHTTPSessionManager(std::optional<qx::URL> baseURL,
                          std::optional<qx::URLSessionConfiguration> configuration);

private:
    // The absolute URL string for a URL string resolved against the base URL; none when it
    // does not parse or its scheme is not http or https.
    std::optional<std::string> resolve(const std::string& URLString, qx::Error* error) const;
    std::optional<qx::URLRequest> buildRequest(const std::string& method,
                                               const std::string& URLString,
                                               const qx::Value& parameters,
                                               const qx::HTTPHeaders& headers,
                                               const ConstructingBody* block, qx::Error* error);
    void failLater(Failure failure, qx::Error error);
    CompletionHandler completionFor(std::shared_ptr<std::shared_ptr<qx::URLSessionTask>> holder,
                                    Success success, Failure failure);

    std::optional<qx::URL> baseURL_;
    mutable std::mutex serializerMutex_;
    std::shared_ptr<NetHTTPRequestSerializer> requestSerializer_;
    std::optional<qx::URLSessionConfiguration> configuration_;
};
