#pragma once
// An open screen as a logout or a quit sees it: asked to store what it holds, it runs `save`
// (a test's stand-in for the screen's save of its typing).
#include "platform/ui/PendingEdits.h"

#include <functional>
#include <utility>

namespace qx::test {

class SavingScreenDouble : public qx::ui::PendingEditsHolder {
public:
    explicit SavingScreenDouble(std::function<void()> save) : save_(std::move(save)) {}
    void storePendingEditsLocally() override { save_(); }

private:
    std::function<void()> save_;
};

} // namespace qx::test
