#pragma once
#include <string>

namespace qx::test {

// Points HOME (and the XDG folders) at a fresh temporary folder for the life of the object and
// removes the folder afterwards; restores the previous environment.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }
    // A path inside the temporary folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string oldHome_, oldCache_, oldConfig_;
    bool hadHome_ = false, hadCache_ = false, hadConfig_ = false;
};

} // namespace qx::test
