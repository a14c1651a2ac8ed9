/*
 * Rethrows the exception in flight to sort it by type; CSException goes before std::exception, its
 * base.
 */
#include "objectstore/task/CSException.h"

CSException CSException::fromCurrentException() {
    try {
        throw;
    } catch (const CSException& e) {
        return e;
    } catch (const std::exception& e) {
        return CSException("std::exception", e.what());
    } catch (...) {
        return CSException("unknown", "unknown exception");
    }
}
