/*
 * Checks, without any fixture, that a login window can be built and carries its expected object
 * name.
 */
#include "screens/account/QXLoginWindowController.h"

#include <gtest/gtest.h>

#include <QWidget>

TEST(LoginWindowSkeleton, TheWindowLoads) {
    QXLoginWindowController controller;
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(controller.window()->objectName(), "QXLoginWindowController");
}
