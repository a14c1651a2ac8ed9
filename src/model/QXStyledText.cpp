/*
 * Joins styled texts so that each styled range stays on the characters it styled.
 */
#include "model/QXStyledText.h"

#include "platform/foundation/Utf16.h"

void QXStyledText::append(const QXStyledText& other) {
    // Measured before the text grows, in UTF-16 units like the ranges.
    const std::size_t offset = qx::utf16::length(text);
    text += other.text;
    for (Run run : other.runs) {
        run.location += offset;
        runs.push_back(std::move(run));
    }
}

void QXStyledText::append(const std::string& plain) {
    text += plain;
}
