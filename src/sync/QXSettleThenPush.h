#pragma once
#include <functional>
#include <utility>

// A push that first settles what earlier requests left owed (deletes decided here and not yet
// held by the server): the push runs whatever the settle made of it, and completes YES only
// when both did.
inline void QXSettleThenPush(std::function<void(std::function<void(bool)>)> settle,
                             std::function<void(std::function<void(bool)>)> push,
                             std::function<void(bool ok)> done) {
    settle([push = std::move(push), done = std::move(done)](bool settled) mutable {
        push([settled, done = std::move(done)](bool ok) {
            if (done) done(ok && settled);
        });
    });
}
