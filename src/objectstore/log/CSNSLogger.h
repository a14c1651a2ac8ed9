#pragma once
#include "objectstore/log/CSDiagLogMessage.h"

// The console logger: each message's text (formatted when a formatter is set) goes to the
// platform log, which writes it to stderr.
class CSNSLogger : public CSDiagAbstractLogger {
public:
    static std::shared_ptr<CSNSLogger> sharedInstance();
    CSNSLogger() : CSDiagAbstractLogger("CSNSLogger") {}
    void logMessage(const CSDiagLogMessage& message) override;
};
