# The last line of scripts/test, from JUnit reports as ctest writes them:
# the skips for a mount namespace not the test's (another user's, one whose
# mounts changed, on one road of several) are counted apart, and a run
# without any keeps the plain form. LIST_SKIPPED is the script, WORK_DIR a
# folder of the test's own.
cmake_policy(VERSION 3.25)

set(passing "<testcase name=\"A.Passes\" classname=\"A.Passes\" time=\"0.1\" status=\"run\">\n</testcase>\n")
set(needsRoot "<testcase name=\"A.NeedsRoot\" classname=\"A.NeedsRoot\" time=\"0.1\" status=\"notrun\">
<skipped message=\"Disabled\"/>
<system-out>a_test.cpp:10: Skipped
needs root
</system-out>
</testcase>
")
# name: the test's name; reason: the skip's message
function(foreign name reason out)
  set(${out} "<testcase name=\"${name}\" classname=\"${name}\" time=\"12\" status=\"notrun\">
<skipped message=\"Disabled\"/>
<system-out>a_test.cpp:77: Skipped
${reason}
[  SKIPPED ] ${name} (12 ms)
</system-out>
</testcase>
" PARENT_SCOPE)
endfunction()
set(docs "; to find what keeps one see docs/administration.md, &quot;A revert refused for another mount namespace&quot;")
foreign(B.Reverts "not this test&apos;s mount namespace: another user&apos;s mnt:[4026532175] (uid 65534, no process in it) held up or refused the revert&apos;s pass${docs}" first)
foreign(C.Reverts "not this test&apos;s mount namespace: mnt:[4026532180], whose mounts changed while this test looked at it (30 then 31 mounts) held up or refused the revert&apos;s pass${docs}" second)
foreign(D.Reverts "not this test&apos;s mount namespace: 2 roads&apos; reverts were refused for it, and the roads left out (2 of 3):
  road 0: mnt:[4026532181], which has ended since (not one of this test&apos;s, which it holds) held up or refused the revert&apos;s pass${docs}
  road 2: another user&apos;s mnt:[4026532175] (uid 65534, no process in it) held up or refused the revert&apos;s pass${docs}" roads)
# Not counted: the marker not at the start of the reason.
foreign(E.Other "needs root; not this test&apos;s mount namespace: is no reason here" other)

# cases: a name, the test cases, the last line wanted
set(names plain one two three)
set(plain_cases "${passing}${needsRoot}")
set(plain_wanted "1 passed, 0 failed, 1 skipped; steps")
set(one_cases "${passing}${needsRoot}${first}")
set(one_wanted "1 passed, 0 failed, 2 skipped (1 for a mount namespace not the test's); steps")
set(two_cases "${passing}${first}${needsRoot}${second}")
set(two_wanted "1 passed, 0 failed, 3 skipped (2 for a mount namespace not the test's); steps")
set(three_cases "${passing}${first}${roads}${other}${second}${needsRoot}")
set(three_wanted "1 passed, 0 failed, 5 skipped (3 for a mount namespace not the test's); steps")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(name IN LISTS names)
  set(report "${WORK_DIR}/${name}.xml")
  file(WRITE "${report}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"Linux\" tests=\"3\">\n${${name}_cases}</testsuite>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DJUNIT=${report} -DSTEPS=steps -P ${LIST_SKIPPED}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  string(STRIP "${out}" out)
  string(REGEX REPLACE ".*\n" "" last "${out}")
  if(NOT result EQUAL 0 OR NOT last STREQUAL "${${name}_wanted}")
    string(APPEND failures "${name}: got \"${last}\" (exit ${result}), wanted \"${${name}_wanted}\"\n${out}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
