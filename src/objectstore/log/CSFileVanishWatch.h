#pragma once
// Watches one open file for deletion or renaming (inotify) and calls back once when either
// happens; stopped when it goes.
#include <functional>
#include <string>
#include <thread>

class CSFileVanishWatch {
public:
    CSFileVanishWatch(const std::string& path, std::function<void()> onVanish);
    ~CSFileVanishWatch();
    CSFileVanishWatch(const CSFileVanishWatch&) = delete;
    CSFileVanishWatch& operator=(const CSFileVanishWatch&) = delete;
    bool isWatching() const { return inotify_ >= 0; }

private:
    void run();
    int inotify_ = -1;
    int stop_ = -1;
    std::function<void()> onVanish_;
    std::thread thread_;
};
