/*
 * Builds the home window controller on its own and checks its window and home controller.
 */
#include "shell/QXHomeWindowController.h"

#include <gtest/gtest.h>

#include <QWidget>

TEST(HomeWindowSkeleton, TheWindowLoadsWithItsHomeController) {
    QXHomeWindowController controller;
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_NE(controller.homeController(), nullptr);
}
