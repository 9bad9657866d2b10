# Stops with an error when a file of src/ includes a path with "../" in it. Such an include
# finds a header of another layer's folder beside the including file, past the include folders
# that keep each layer to the layers it links. Run when the build is configured (include()) and
# again in the build whenever a file of src/ changes (cmake -DVEXLOR_SOURCE_DIR=... -P).
file(GLOB_RECURSE vexlor_scanned ${VEXLOR_SOURCE_DIR}/src/*.h ${VEXLOR_SOURCE_DIR}/src/*.cpp
     ${VEXLOR_SOURCE_DIR}/src/*.inc ${VEXLOR_SOURCE_DIR}/src/*.in)
set(vexlor_reaching)
foreach(file IN LISTS vexlor_scanned)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH shown ${VEXLOR_SOURCE_DIR} ${file})
    string(STRIP "${line}" line)
    string(APPEND vexlor_reaching "\n  ${shown}: ${line}")
  endforeach()
endforeach()
if(vexlor_reaching)
  message(FATAL_ERROR "An include reaches out of its layer's folder with \"../\"; include a "
                      "header of a layer below as \"layer/name.h\" and link that layer:"
                      "${vexlor_reaching}")
endif()
