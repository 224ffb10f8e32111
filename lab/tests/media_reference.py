"""What the kernel's own tools say of the media devices and V4L2 nodes: media-ctl's device
information and graph, v4l2-ctl's device capabilities and its grouping of nodes by device. The
lab's media tests compare the SDK's answers with these.
"""
import re
from pathlib import Path

import lab
import v4l2_reference as v4l2


def media_nodes():
    """Every media device node, /dev/media0 first."""
    return sorted((str(p) for p in Path("/dev").glob("media[0-9]*")), key=lambda p: int(p[len("/dev/media"):]))


def media_info(media):
    """The fields of media-ctl's "Media device information" block: driver, model, bus info, ..."""
    info = {}
    for line in v4l2.media_graph(media).split("Device topology")[0].splitlines():
        if m := re.match(r"^(driver|model|serial|bus info|hw revision|driver version)\s+(.*)$", line):
            info[m.group(1)] = m.group(2).strip()
    assert "model" in info, f"media-ctl printed no model for {media}"
    return info


def graph_nodes(media):
    """The device nodes of the graph's entities, as media-ctl names them."""
    return [node for _, _, node in v4l2.media_entities(media) if node]


def device_caps(node):
    """The names v4l2-ctl lists under "Device Caps" for a node ("Video Capture", "Streaming", ...)."""
    text = lab.run(["v4l2-ctl", "-d", node, "--info"], limit=30, check=False).stdout
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith("Device Caps"))
    caps = []
    for line in lines[start + 1:]:
        if not line.startswith("\t\t"):
            break
        caps.append(line.strip())
    return caps


def list_devices():
    """v4l2-ctl --list-devices: {node: (card, bus info)} for every node it lists."""
    text = lab.run(["v4l2-ctl", "--list-devices"], limit=30, check=False).stdout
    devices = {}
    heading = None
    for line in text.splitlines():
        if m := re.match(r"^(\S.*) \((.*)\):$", line):
            heading = (m.group(1), m.group(2))
        elif line.startswith("\t") and heading:
            devices[line.strip()] = heading
    return devices
