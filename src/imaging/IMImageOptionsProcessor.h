#pragma once
#include "imaging/cache/IMImageCacheDefine.h"
#include "platform/net/URL.h"

#include <functional>
#include <memory>
#include <optional>

namespace qx::imaging {

// The options and context one load runs with, after the manager's processor had its say.
class IMImageOptionsResult {
public:
    IMImageOptionsResult(IMLoadOptions options, IMLoadContext context)
        : options(options), context(std::move(context)) {}
    IMLoadOptions options = 0;
    IMLoadContext context;
};

// Rewrites the options and context of each load before it starts (per URL: a size hint, a
// different cache, a cheaper decode...). None keeps what the load was given.
class IMImageOptionsProcessorProtocol {
public:
    virtual ~IMImageOptionsProcessorProtocol() = default;
    virtual std::optional<IMImageOptionsResult>
    processedResultForURL(const std::optional<URL>& url, IMLoadOptions options,
                          const IMLoadContext* context) const = 0;
};

class IMImageOptionsProcessor : public IMImageOptionsProcessorProtocol {
public:
    using Block = std::function<std::optional<IMImageOptionsResult>(
        const std::optional<URL>& url, IMLoadOptions options, const IMLoadContext* context)>;
    explicit IMImageOptionsProcessor(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<IMImageOptionsProcessor> optionsProcessorWithBlock(Block block) {
        return std::make_shared<IMImageOptionsProcessor>(std::move(block));
    }
    std::optional<IMImageOptionsResult>
    processedResultForURL(const std::optional<URL>& url, IMLoadOptions options,
                          const IMLoadContext* context) const override {
        return block_ ? block_(url, options, context) : std::nullopt;
    }

private:
    Block block_;
};

} // namespace qx::imaging
