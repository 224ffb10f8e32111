# Writes OUTPUT, a C++ source holding the bytes of the viewer's page files (PAGE_DIR/index.html,
# view.css, view.js) as kavelo::kViewAssets. Run by the build whenever one of them changes.
set(entries "")
set(arrays "")
set(count 0)
foreach(name_and_type IN ITEMS "index.html|text/html; charset=utf-8" "view.css|text/css; charset=utf-8"
                               "view.js|text/javascript; charset=utf-8")
  string(REPLACE "|" ";" name_and_type "${name_and_type}")
  list(GET name_and_type 0 name)
  list(GET name_and_type 1 type)
  file(READ "${PAGE_DIR}/${name}" hex HEX)
  file(SIZE "${PAGE_DIR}/${name}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${count}[] = {\n${bytes}0};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", kAsset${count}, ${size}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Written by tools/kavelo/view/EmbedPage.cmake from tools/kavelo/view/page/: do not edit.\n"
  "#include \"view/ViewAssets.h\"\n\nnamespace kavelo {\n\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
  "extern const ViewAsset kViewAssets[] = {\n${entries}};\nextern const size_t kViewAssetCount = ${count};\n\n}  // namespace kavelo\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
