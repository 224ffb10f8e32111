"""The library's media-controller code on real media devices: vivid's, with every kind of node
the driver makes (video capture and output, metadata, VBI, software radio, radio, touch), on two
devices, the second multi-planar.

On a PC the library reads each media graph in two places: the discovery of MIPI cameras, which
looks for a camera front end among the media devices, and the route family, which chooses the
front end its routes apply to. Both read every graph whole and take none of vivid's: what is seen
of that is the model text each read gave (the library's debug log), the cameras discovery lists
and the graphs left as they were. Each is compared with media-ctl and v4l2-ctl. (Debian's kernel
has no vimc, so no graph with sub-devices and data links is at hand.)

The one public road that changes a graph on any machine is route activation with a route record
the caller builds (KvActivateYamlRoutes: links named by media node and entity ids, routes by
sub-device node), driven here by the lab's kavelo-route-activate. vivid has no data link and no
sub-device, so what it can show is that activation refuses what the graph lacks, says why, and
leaves every graph and format as it was.
"""
import json
import re
from pathlib import Path

import pytest

import lab
import media_reference as media
import v4l2_reference as v4l2

MODEL_READ = re.compile(r"\[GetMediaDevice\]\[\d+\] Media device model name not match: (.*)$", re.M)
NOT_READ = re.compile(r"(error to open media device at|MediaDevice already open: ).*$", re.M)


@pytest.fixture(scope="module")
def graphs():
    # vivid's default node types on each device; the second device's capture is multi-planar.
    lab.modprobe("vivid", "n_devs=2", "multiplanar=1,2")
    try:
        nodes = media.media_nodes()
        assert len(nodes) == 2, f"vivid's media devices: {nodes}"
        for node in nodes:
            lab.wait_for(lambda: all(Path(n).exists() for n in media.graph_nodes(node)), 10,
                         f"the device nodes of {node}")
        yield {node: v4l2.media_graph(node) for node in nodes}
    finally:
        lab.rmmod("vivid")


@pytest.fixture(scope="module")
def listing(graphs):
    """kavelo list with the library's debug log: (cameras, log)."""
    done = lab.kavelo("-vv", "list", "--json")
    return json.loads(done.stdout)["cameras"], done.stderr


def capture_nodes(media_node):
    """The video nodes of a graph whose device capabilities include video capture."""
    return [node for node in media.graph_nodes(media_node)
            if re.fullmatch(r"/dev/video\d+", node)
            and {"Video Capture", "Video Capture Multiplanar"} & set(media.device_caps(node))]


def test_discovery_reads_every_media_graph_whole(graphs, listing):
    _, log = listing
    # One read per media device, each giving the model media-ctl shows; none refused.
    assert sorted(MODEL_READ.findall(log)) == sorted(media.media_info(m)["model"] for m in graphs), log
    assert not NOT_READ.findall(log), log


def test_discovery_lists_the_capture_nodes_of_the_graphs(graphs, listing):
    cameras, _ = listing
    expected = [node for m in graphs for node in capture_nodes(m)]
    others = [node for m in graphs for node in media.graph_nodes(m) if node not in expected]
    # The graphs hold a node of every kind vivid makes, of which one per device captures video:
    # video output, two VBI, software radio, two metadata and touch nodes are not cameras.
    assert len(expected) == len(graphs) and len(others) == 7 * len(graphs), (expected, others)
    assert sorted(c["device_node"] for c in cameras) == sorted(expected)

    groups = media.list_devices()
    for camera in cameras:
        card, bus = groups[camera["device_node"]]
        assert camera["name"] == card, camera
        assert camera["interface"] != "usb" and camera["usb_location"] is None, camera
        # The node's media device, as v4l2-ctl groups them, is the graph that holds it.
        [media_node] = [m for m in graphs if camera["device_node"] in media.graph_nodes(m)]
        assert groups[media_node] == (card, bus)


def test_the_route_family_reads_every_graph_and_changes_none(graphs, workdir):
    reset = lab.kavelo("-vv", "routes", "reset", "--json", check=False)
    assert reset.returncode == 1, reset
    assert json.loads(reset.stdout)["error"]["exit"] == 1
    # The choice of the front end read each graph (no read refused) and took none.
    assert "Failed to create MediaDevice" in reset.stderr
    assert not NOT_READ.findall(reset.stderr), reset.stderr
    assert {m: v4l2.media_graph(m) for m in graphs} == graphs


ACTIVATE = "lab/media/kavelo-route-activate"


def entity_id(media_node, name):
    [found] = [number for number, entity, _ in v4l2.media_entities(media_node) if entity == name]
    return found


@pytest.mark.parametrize("case", ["link the graph lacks", "route on a node that is no sub-device"])
def test_route_activation_refuses_what_the_graph_lacks(graphs, case):
    first = media.media_nodes()[0]
    graph = graphs[first]
    capture = capture_nodes(first)[0]
    if case == "link the graph lacks":
        # Both entities and pads exist; media-ctl shows no link between them (nor any other).
        output = entity_id(first, "vivid-000-vid-out")
        sink = entity_id(first, "vivid-000-vid-cap")
        assert not re.search(r"^\s*-> ", graph, re.M) and not re.search(r"^\s*<- ", graph, re.M), graph
        args, said = ["--link", f"{first}:{output}:0:{sink}:0"], "Fail to set media link: Invalid argument (errno: 22)"
    else:
        # media-ctl shows the capture node's entity as a V4L node, not a sub-device.
        block = graph.split(f"device node name {capture}")[0].rsplit("- entity", 1)[1]
        assert "type Node subtype V4L" in block, block
        args, said = ["--route", f"{capture}:0/0:1/0"], "Failed to enable multi-streams setting."
    before = v4l2.format_in_force(capture)

    done = lab.run([lab.BUILD / ACTIVATE, *args], limit=60)
    # The library's log shares the standard output with the result line.
    assert re.findall(r'^\{"result": (-?\d+)\}$', done.stdout, re.M) == ["-1"], done
    assert said in done.stdout and "Fail to activate the routes" in done.stdout, done.stdout
    assert {m: v4l2.media_graph(m) for m in graphs} == graphs
    assert v4l2.format_in_force(capture) == before
