"""The tool's media-route screens on a simulated PC: no platform media device to work on."""

import pytest

from conftest import HOME

ROUTE_MENU = ["Reset Active Routes", "Activate YAML routes", "< Back to Home menu", "exit"]
BACK = "< Back to Media Route Operations"


@pytest.fixture(autouse=True)
def bare_world(world):
    if world != "bare":
        pytest.skip("needs the world without cameras")


def test_route_reset_fails_and_a_missing_route_file_does_not_load(tool, tmp_path):
    t = tool()
    t.menu("pyKaveloCtl", HOME, "Media Route")
    t.menu("Media Route Operations", ROUTE_MENU, "Reset Active Routes")
    t.expect("Route reset failed. Please ensure your platform supports active route management.")
    t.menu("Reset Active Routes", [BACK, "exit"], BACK)

    t.menu("Media Route Operations", ROUTE_MENU, "Activate YAML routes")
    t.typed("Enter the File Path (e.g: routes.yaml): ", str(tmp_path / "routes.yml"))
    t.typed("Enter the File Path (e.g: routes.yaml): ", str(tmp_path / "missing.yaml"))
    t.expect("Failed to load the routes from YAML file")
    t.menu("Activate YAML routes", [BACK, "exit"], "exit")
    assert t.ends() == 0


def test_back_to_home_menu_then_exit(tool):
    t = tool()
    t.menu("pyKaveloCtl", HOME, "Media Route")
    t.menu("Media Route Operations", ROUTE_MENU, "< Back to Home menu")
    t.menu("pyKaveloCtl", HOME, "exit")
    assert t.ends() == 0
