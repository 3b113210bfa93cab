/*
 * Checks that a new view answers a null controller and afterwards hands back the very pointer
 * given to SetController.
 */
#include "shell/controllers/CLDViewInput.h"

#include <gtest/gtest.h>

TEST(CLDViewInputTest, AnswersNoControllerUntilOneStoresItself)
{
    CLDViewInput view;
    EXPECT_EQ(view.GetController(), nullptr);
    auto* controller = reinterpret_cast<CLDControllerInput*>(&view); // only compared, never used
    view.SetController(controller);
    EXPECT_EQ(view.GetController(), controller);
}
