#pragma once
// Wrong tries at each live verification code. A code's tries belong to the code: they are kept
// from when it is made until it expires, whatever other codes or counts come and go, and start
// again only with a new code for the same account text. So a code that used up its tries stays
// dead to the end of its life, however many other keys fail meanwhile.
//
// At most `maxCodes` codes are held (memory stays bounded whatever account texts clients ask
// codes for). A code not yet tried wrongly makes room for a new one, the oldest first: losing
// it loses nothing (a live code found without an entry starts at no tries). When every code
// held has been tried, no new code can be made until the oldest expires, and a live code found
// without an entry (made before a restart) counts as dead: full fails closed.
// Not thread-safe: the owner serialises calls.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qx::server {

class CodeTries {
public:
    // `triesPerCode` and `maxCodes` are taken as at least 1.
    CodeTries(int triesPerCode, std::int64_t lifetimeMicroseconds, std::size_t maxCodes);
    CodeTries(const CodeTries&) = delete;
    CodeTries& operator=(const CodeTries&) = delete;

    // Whether a new code for the account text can be held now.
    bool hasRoom(const std::string& account, std::int64_t now);
    // A new code for the account text made at `madeAt` (replacing its last one, tries at 0);
    // false (nothing changed) when there is no room for it.
    bool made(const std::string& account, std::int64_t madeAt, std::int64_t now);
    // The account text's code made at `madeAt` used up its tries (or cannot be held).
    bool dead(const std::string& account, std::int64_t madeAt, std::int64_t now);
    void wrongTry(const std::string& account, std::int64_t madeAt, std::int64_t now);
    std::size_t size() const { return index_.size(); }

private:
    struct Code {
        std::string account;
        std::int64_t madeAt = 0;
        int tries = 0; // held in `tried_` once above 0 (else in `untried_`)
    };
    using Order = std::list<Code>;

    // Drops the codes past their life, oldest made first.
    void expire(std::int64_t now);
    void expire(Order& order, std::int64_t now);
    void erase(Order::iterator it);
    // Frees a place for a new code when all are taken; false when every code held was tried.
    bool makeRoom();
    // The entry of the account's code made at `madeAt`, made (tries at 0) when the account had
    // none or an older one and there is room; nothing otherwise.
    std::optional<Order::iterator> entryFor(const std::string& account, std::int64_t madeAt,
                                            std::int64_t now);

    int triesPerCode_;
    std::int64_t lifetime_;
    std::size_t maxCodes_;
    // By the time made, oldest first: codes without wrong tries, and the others.
    Order untried_;
    Order tried_;
    // Views of the account texts held in the two orders (list nodes never move).
    std::unordered_map<std::string_view, Order::iterator> index_;
};

} // namespace qx::server
