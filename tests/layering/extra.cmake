# The includes of src/, binding/ and tools/kavelo/ keep the layer order of the library's folders,
# and the command-line program uses the public headers only.
kavelo_add_python_test(layering.IncludesKeepTheLayerOrder ${CMAKE_CURRENT_LIST_DIR}/layering_test.py TIMEOUT 120)
