#pragma once
#include "layout/LCConstraint.h"

#include <QObject>

#include <memory>
#include <vector>

class LCViewConstraint;
class QWidget;

// The builder's state kept with a view (a child object, so it dies with the view): the set
// of installed view constraints whose first view is this view, and the view's debugging key.
class LCViewState : public QObject {
public:
    static LCViewState* of(const QWidget* view);
    static LCViewState* ensure(QWidget* view);

    void addInstalled(const std::shared_ptr<LCViewConstraint>& c);
    void removeInstalled(const LCViewConstraint* c);
    const std::vector<std::shared_ptr<LCViewConstraint>>& installed() const { return installed_; }

    LCKey key;

private:
    explicit LCViewState(QWidget* view);
    std::vector<std::shared_ptr<LCViewConstraint>> installed_; // a set: each once
};
