#pragma once
// A refusal of an endpoint: the reply's "code" and "msg". Thrown from a handler, it rolls the
// request's transaction back, so a refused request writes nothing.
#include <stdexcept>
#include <string>

namespace qx::server {

struct ApiError : std::runtime_error {
    ApiError(std::string code, const std::string& msg)
        : std::runtime_error(msg), code(std::move(code)) {}
    std::string code;
};

namespace codes {
inline constexpr const char* success = "OperationSuccess";
inline constexpr const char* paramsError = "ParamsError";
inline constexpr const char* signatureInvalid = "SignatureInvalid";
inline constexpr const char* sessionExpired = "SessionExpired";
inline constexpr const char* accessBaned = "AccessBaned";
inline constexpr const char* loginOtherDevice = "LoginOtherDevice";
inline constexpr const char* noteNotFound = "NoteNotFound";
inline constexpr const char* folderNotFound = "FolderNotFound";
inline constexpr const char* childFolderNotAllowed = "ChildFolderNotAllowed";
inline constexpr const char* tooMuchFolders = "TooMuchFolders";
inline constexpr const char* tooManyAttempts = "TooManyAttempts";
inline constexpr const char* codeInvalid = "CodeInvalid";
inline constexpr const char* updateConflict = "UpdateConflict";
inline constexpr const char* noteMoved = "NoteMoved";
} // namespace codes

inline ApiError paramsError(const std::string& msg) {
    return {codes::paramsError, msg};
}

} // namespace qx::server
