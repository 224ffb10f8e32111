# kavelo view in a real browser: Debian's chromium driven headless by Selenium (scripts/setup.sh
# installs chromium, chromium-driver and the Python package), on the simulated machine that
# scripts/kavelo.sh runs kavelo on.
kavelo_add_python_test(view.BrowserSeesAndTunesCameras ${CMAKE_CURRENT_LIST_DIR}/view_browser_test.py
  TIMEOUT 180 ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")
