# The layering check on a small tree of its own: it must fail and name every include of a higher
# layer (quoted, in angle brackets, indented, relative with "../", in a header) with its file and
# line, and nothing else (own folder, lower layers, an include in a comment).
#
#   cmake -DCHECK=<checklayers.cmake> -DWORK_DIR=<empty scratch folder> -P checkthecheck.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/platform/stand.h" "#pragma once\n#include <QString>\n")
file(WRITE "${WORK_DIR}/platform/stand.cpp" "#include \"core/low.h\"\n#include \"stand.h\"\n")
file(WRITE "${WORK_DIR}/core/low.h" "#pragma once\n#include \"platform/stand.h\"\n")
# Line 5 holds a semicolon, an open bracket and a backslash: the lines after it keep their numbers.
file(WRITE "${WORK_DIR}/core/low.cpp" [=[#include "low.h"
#include "platform/stand.h"
#include "viewer/high.h"
  #  include <network/net.h>
static const char *odd = "[;\\"; int a[2] = {1, 2};
#include "../database/rows.h"
// #include "app/window.h"
#include "core/low.h"
]=])
file(WRITE "${WORK_DIR}/database/rows.h" "#pragma once\n#include \"core/low.h\"\n")
file(WRITE "${WORK_DIR}/viewer/high.h" "#pragma once\n#include \"app/window.h\"\n#include \"database/rows.h\"\n")
file(WRITE "${WORK_DIR}/network/net.h" "#pragma once\n#include \"viewer/high.h\"\n")
file(WRITE "${WORK_DIR}/app/window.h"
     "#pragma once\n#include \"network/net.h\"\n#include \"viewer/high.h\"\n#include \"core/low.h\"\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK_DIR} -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
message("${report}")

set(failed FALSE)
if(result EQUAL 0)
  message(SEND_ERROR "the check passed a tree with includes of higher layers")
  set(failed TRUE)
endif()
set(expected
    "platform/stand.cpp:1: platform includes core/low.h"
    "core/low.cpp:3: core includes viewer/high.h"
    "core/low.cpp:4: core includes network/net.h"
    "core/low.cpp:6: core includes database/rows.h"
    "viewer/high.h:2: viewer includes app/window.h")
foreach(line IN LISTS expected)
  if(NOT report MATCHES "${line}")
    message(SEND_ERROR "not reported: ${line}")
    set(failed TRUE)
  endif()
endforeach()
string(REGEX MATCHALL "[a-z]+/[a-z]+\\.(h|cpp):[0-9]+:" reported "${report}")
list(LENGTH reported count)
if(NOT count EQUAL 5)
  message(SEND_ERROR "reported ${count} faults instead of 5: ${reported}")
  set(failed TRUE)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failed)
  message(FATAL_ERROR "the layering check does not report upward includes as it should")
endif()
