// Fixture of the route tests that act on a simulated board: the media graph once installed, its
// media node and sub-devices, a route configuration to act through and the library's log.
#pragma once

#include <memory>

#include "discovery/KvRouteConfig.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"

namespace routetest {

class RouteGraphTest : public kvtest::TestbedTest {
protected:
    std::shared_ptr<kvtest::SubdevModel> subdev(const char* name) const { return graph.subdevs.at(name); }

    template <class Board>
    void install(const Board& b)
    {
        graph = b.install(bed);
        media = graph.node;
    }

    kvtest::LogCapture log;
    Imx95Graph board;
    kvtest::MediaGraph graph;
    std::shared_ptr<kvtest::MediaNodeModel> media;
    KvRouteConfig config;
};

}  // namespace routetest
