/*
 * Reads typed values from a coder's options; a missing key or a value of another kind yields the
 * fallback, or a default Size for sizes, so callers need no error path.
 */
#include "imaging/coders/IMImageCoder.h"

namespace qx::imaging {

double im_optionDouble(const IMImageCoderOptions& options, const char* key, double fallback) {
    const Value* v = options.find(key);
    return v && v->isNumber() ? v->number()->doubleValue() : fallback;
}

bool im_optionBool(const IMImageCoderOptions& options, const char* key, bool fallback) {
    const Value* v = options.find(key);
    return v && v->isNumber() ? v->number()->boolValue() : fallback;
}

Size im_optionSize(const IMImageCoderOptions& options, const char* key) {
    const Value* v = options.find(key);
    if (!v) return {};
    return v->sizeValue().value_or(Size{});
}

} // namespace qx::imaging
