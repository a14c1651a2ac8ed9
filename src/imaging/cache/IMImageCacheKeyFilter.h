/*
 * Defines two hooks around caching: one chooses the key for an image URL, the other the bytes to
 * keep for an image. Each is an abstract interface with a ready implementation that forwards to a
 * std::function given at construction. An empty function and one that returns nullopt look the
 * same to the caller.
 */
#pragma once
#include "imaging/coders/IMImageCoder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qx::imaging {

// Turns an image URL into the key its image is cached under.
class IMImageCacheKeyFilterProtocol {
public:
    virtual ~IMImageCacheKeyFilterProtocol() = default;
    // Callers must be ready for nullopt, which means that the filter gives no key.
    virtual std::optional<std::string> cacheKeyForURL(const std::string& url) const = 0;
};

class IMImageCacheKeyFilter : public IMImageCacheKeyFilterProtocol {
public:
    using Block = std::function<std::optional<std::string>(const std::string& url)>;
    explicit IMImageCacheKeyFilter(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<IMImageCacheKeyFilter> cacheKeyFilterWithBlock(Block block) {
        return std::make_shared<IMImageCacheKeyFilter>(std::move(block));
    }
    std::optional<std::string> cacheKeyForURL(const std::string& url) const override {
        // Calling an empty std::function would throw std::bad_function_call, so an empty block
        // yields nullopt instead.
        return block_ ? block_(url) : std::nullopt;
    }

private:
    // Runs from a const method, yet may change state it has captured; a block used from several
    // threads must do its own locking.
    Block block_;
};

// Turns a loaded image into the bytes the disk cache keeps.
class IMImageCacheSerializerProtocol {
public:
    virtual ~IMImageCacheSerializerProtocol() = default;
    // The original data may be absent and the URL is a pointer, so implementations should check
    // both before use.
    virtual std::optional<Data> cacheDataWithImage(const IMImagePtr& image,
                                                   const std::optional<Data>& originalData,
                                                   const std::string* imageURL) const = 0;
};

class IMImageCacheSerializer : public IMImageCacheSerializerProtocol {
public:
    using Block = std::function<std::optional<Data>(
        const IMImagePtr& image, const std::optional<Data>& originalData, const std::string* url)>;
    explicit IMImageCacheSerializer(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<IMImageCacheSerializer> cacheSerializerWithBlock(Block block) {
        return std::make_shared<IMImageCacheSerializer>(std::move(block));
    }
    std::optional<Data> cacheDataWithImage(const IMImagePtr& image,
                                           const std::optional<Data>& originalData,
                                           const std::string* imageURL) const override {
        // The arguments are passed on unchecked, so the block itself has to cope with a null
        // image, absent data or a null URL.
        return block_ ? block_(image, originalData, imageURL) : std::nullopt;
    }

private:
    Block block_;
};

} // namespace qx::imaging
