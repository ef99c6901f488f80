# Checks that no program or library of the build carries an empty entry in
# its RUNPATH or RPATH: an empty entry makes the dynamic loader search the
# working folder of whoever runs the program.
file(GLOB candidates ${BINARY_DIR}/*.so* ${BINARY_DIR}/examples/* ${BINARY_DIR}/tests/test_*
     ${BINARY_DIR}/tests/plugins/*.so ${BINARY_DIR}/bench/*_bench)
set(checked 0)
foreach(file IN LISTS candidates)
  if(IS_DIRECTORY ${file} OR IS_SYMLINK ${file})
    continue()
  endif()
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic ERROR_QUIET RESULT_VARIABLE rc)
  if(rc)
    continue()  # not an ELF file
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
  foreach(line IN LISTS paths)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" value "${line}")
    if(value STREQUAL "" OR value MATCHES "^:" OR value MATCHES ":$" OR value MATCHES "::")
      message(FATAL_ERROR "${file} has an empty search path entry: [${value}]")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no built file found under ${BINARY_DIR}")
endif()
message(STATUS "${checked} files checked")
