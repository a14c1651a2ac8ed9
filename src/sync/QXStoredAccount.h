#pragma once
#include "model/QXAccountModel.h"

#include <memory>

// The account stored at QXAccountTools::accountPath(), for what asks on every request or every
// lookup (the session that signs a request, the user a note id's replacement belongs to).
// Decoding the account archive costs more than the rest of a signed request, so it is decoded
// again only when the file at the account path is another or has changed (its device, inode,
// size or change times): a stat per call stays.
class QXStoredAccount {
public:
    // The stored account; none when no readable archive is there.
    static std::shared_ptr<const QXAccountModel> current();
};
