#include "script/ScriptServices.h"

#include "engine/ActionDispatcher.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(ScriptServices, GiveTheRunEngineTheSkipConditionEvaluator)
{
    ActionDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.skipConditionEvaluator());
    registerScriptServices(dispatcher);
    auto evaluator = dispatcher.skipConditionEvaluator();
    ASSERT_TRUE(evaluator);
    EXPECT_TRUE(evaluator("1 + 1 === 2", ""));
    EXPECT_FALSE(evaluator("1 + 1 === 3", ""));
}
