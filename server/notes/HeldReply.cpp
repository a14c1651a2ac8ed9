#include "HeldReply.h"

namespace qx::server {

void answerHeld(httplib::Response& res, std::shared_ptr<HeldReply> held, const std::string& type) {
    const std::size_t size = held->text.size();
    // The HTTP layer keeps the provider (and so the text and its share) until the reply is
    // written, and writes it as it is: not copied, not compressed into another buffer.
    res.set_content_provider(
        size, type,
        [held = std::move(held)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(held->text.data() + offset, length);
        });
}

} // namespace qx::server
