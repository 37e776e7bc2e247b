// Pollers and dispatchers exchanging numbered events through the real agent,
// at sizes that take seconds (the benchmark runs the full size): every event
// must reach every poller, once, in each dispatcher's order.

#include <gtest/gtest.h>

#include <ostream>

#include <kqfoundation/kqfoundation.h>

#include "AgentTree.h"
#include "EventExchange.h"

using namespace ostrel_bench;

namespace {

struct Shape {
    int pollers;
    int dispatchers;
    long perDispatcher;
};

void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.pollers << " pollers, " << shape.dispatchers << " dispatchers x " << shape.perDispatcher << " events";
}

class AgentLoadTest : public ::testing::TestWithParam<Shape> { };

TEST_P(AgentLoadTest, NothingIsLostAndEveryQueueKeepsItsOrder)
{
    const Shape shape = GetParam();
    kqfoundation::base::AutoReleasePoolScope pool;
    AgentTree tree("agent_load_test_", OSTREL_AGENT_PROGRAM, OSTREL_DEFAULT_CONFIG);
    Child agent = tree.StartAgent({ { "OSTREL_IDLE_CHECK_SECONDS", "600" } });
    ASSERT_TRUE(WaitUntilServing(tree.CtrlPipe(), 20));
    FlowFigures figures = ExchangeEvents(tree.CtrlPipe(), agent.Pid(), shape.pollers, shape.dispatchers,
        shape.perDispatcher, 60);
    EXPECT_TRUE(figures.completed);
    EXPECT_EQ(figures.delivered, figures.expected);
    EXPECT_EQ(figures.missing, 0);
    EXPECT_EQ(figures.disorder, 0);
    EXPECT_EQ(figures.failures, 0);
    EXPECT_TRUE(ProcessAlive(agent.Pid()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, AgentLoadTest,
    ::testing::Values(
        // Dispatchers racing for one queue.
        Shape { 1, 4, 2000 },
        Shape { 1, 8, 500 },
        // The load case's 200 connections, with few events.
        Shape { 200, 4, 25 },
        // Many queues filling faster than their pollers drain them.
        Shape { 40, 4, 500 }),
    [](const ::testing::TestParamInfo<Shape>& info) {
        return std::to_string(info.param.pollers) + "Pollers" + std::to_string(info.param.dispatchers) + "Dispatchers";
    });

}
