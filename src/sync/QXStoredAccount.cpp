#include "sync/QXStoredAccount.h"

#include "model/QXAccountTools.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <tuple>

std::shared_ptr<const QXAccountModel> QXStoredAccount::current() {
    const std::string path = QXAccountTools::accountPath();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    using Key = std::tuple<std::string, dev_t, ino_t, off_t, long, long, long, long>;
    Key key{path,
            info.st_dev,
            info.st_ino,
            info.st_size,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
    // Never destroyed: a reply may ask for the account on another thread while the program
    // exits.
    struct Cache {
        std::mutex mutex;
        std::optional<Key> key;
        std::shared_ptr<const QXAccountModel> account;
    };
    static Cache& cache = *new Cache;
    std::lock_guard lock(cache.mutex);
    if (cache.key != key) {
        // Read after the stat: a change made in between gives another key next time.
        cache.account = QXAccountTools::account();
        cache.key = std::move(key);
    }
    return cache.account;
}
