#pragma once
// A reply built from large stored texts (a share page, a pull) and the part of the memory budget
// it holds. The text stays counted until it is written out: a client that does not read keeps
// the reply in memory for as long as its connection lasts, and many such clients would
// otherwise hold gigabytes between them.
#include <httplib.h>

#include <memory>
#include <string>

#include "BodyBudget.h"

namespace qx::server {

struct HeldReply {
    explicit HeldReply(BodyBudget* budget) : share(budget) {}
    // Declared first, so that it is given back after the text is freed.
    BodyBudget::Share share;
    std::string text;
};

// Answers `held`'s text (of content `type`) as the reply's body; the budget gets its share back
// once the reply is out or the connection has failed.
void answerHeld(httplib::Response& res, std::shared_ptr<HeldReply> held, const std::string& type);

} // namespace qx::server
