#pragma once
#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx {

// Bytes that are shared, never copied, by everything that holds them: the caller's upload,
// the request records and URL requests it travels in (which are copied freely), and the
// transfer that hands them to the network. The bytes cannot change once made; a holder that
// wants other bytes takes a new body. Reads as the Data it holds.
class SharedBody {
public:
    SharedBody() : bytes_(noBytes()) {}
    // Takes the bytes over (move in to avoid a copy).
    SharedBody(Data bytes) : bytes_(std::make_shared<const Data>(std::move(bytes))) {}
    explicit SharedBody(std::shared_ptr<const Data> bytes)
        : bytes_(bytes ? std::move(bytes) : noBytes()) {}

    const Data& bytes() const { return *bytes_; }
    operator const Data&() const { return *bytes_; }
    const Data& operator*() const { return *bytes_; }
    const Data* operator->() const { return bytes_.get(); }

    std::size_t size() const { return bytes_->size(); }
    bool empty() const { return bytes_->empty(); }
    const std::uint8_t* data() const { return bytes_->data(); }
    // Whether both hold the very same bytes (not merely equal ones).
    bool sharesBytesWith(const SharedBody& other) const { return bytes_ == other.bytes_; }

    friend bool operator==(const SharedBody& a, const SharedBody& b) {
        return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
    }

private:
    static const std::shared_ptr<const Data>& noBytes() {
        static const auto* none = new std::shared_ptr<const Data>(std::make_shared<const Data>());
        return *none;
    }
    std::shared_ptr<const Data> bytes_;
};

} // namespace qx
