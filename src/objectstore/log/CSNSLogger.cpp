/*
 * Passes each message to the platform log, letting a formatter replace the text first; a missing
 * or empty result writes nothing.
 */
#include "objectstore/log/CSNSLogger.h"

#include "platform/foundation/Log.h"

std::shared_ptr<CSNSLogger> CSNSLogger::sharedInstance() {
    static const auto instance = std::make_shared<CSNSLogger>();
    return instance;
}

void CSNSLogger::logMessage(const CSDiagLogMessage& message) {
    std::optional<std::string> text = message.message;
    if (formatter_) text = formatter_->formatLogMessage(message);
    if (text && !text->empty()) qx::Log::write(*text);
}
