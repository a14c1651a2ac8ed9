#pragma once
#include <memory>
#include <optional>
#include <string>

class CSAllRequestNeededMessage;
class CSClientConfiguration;
class CSTask;

// Edits a request message before every attempt; a task with an error stops the request.
class CSRequestInterceptor {
public:
    virtual ~CSRequestInterceptor() = default;
    virtual std::shared_ptr<CSTask> interceptRequestMessage(CSAllRequestNeededMessage& message) = 0;
};

// Sets "User-Agent": the library's name and version, the system and the locale, and the
// configuration's mark after a "/".
class CSUASettingInterceptor : public CSRequestInterceptor {
public:
    explicit CSUASettingInterceptor(std::weak_ptr<CSClientConfiguration> configuration)
        : clientConfiguration(std::move(configuration)) {}
    std::shared_ptr<CSTask> interceptRequestMessage(CSAllRequestNeededMessage& message) override;
    static std::string getUserAgent(const std::optional<std::string>& mark);

    std::weak_ptr<CSClientConfiguration> clientConfiguration;
};

// Renews the message's date from the skew-corrected clock; put first after a clock-skew reply,
// so the signer after it signs the corrected date.
class CSTimeSkewedFixingInterceptor : public CSRequestInterceptor {
public:
    std::shared_ptr<CSTask> interceptRequestMessage(CSAllRequestNeededMessage& message) override;
};
