# Checks that the program's folders include one another only downwards, in the order of the
# layers below (lowest first): a file may include headers of its own folder and of the folders
# before it, never of a folder after it. So no folder reaches a higher one, and no circle can form
# between folders.
#
#   cmake -DSOURCE_DIR=<repository> -P checklayers.cmake
#
# Every include of a higher layer is reported as "<file>:<line>: ..." and the check fails.
# Tests and benchmarks are not part of the layering and are not read.

cmake_minimum_required(VERSION 3.25)

set(LAYERS platform core database acquisition viewer network app)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "checklayers: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(files_read 0)
set(faults "")
set(fault_count 0)
list(LENGTH LAYERS layer_count)
math(EXPR last_layer "${layer_count} - 1")

foreach(rank RANGE ${last_layer})
  list(GET LAYERS ${rank} folder)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    math(EXPR files_read "${files_read} + 1")
    file(READ "${SOURCE_DIR}/${source}" rest)
    set(line 1)
    while(TRUE)
      # The next include line that names a folder: #include "folder/..." or <folder/...>.
      string(REGEX MATCH "(^|\n)[ \t]*#[ \t]*include[ \t]*[\"<][^\">\n]*[\">]" found "${rest}")
      if(found STREQUAL "")
        break()
      endif()
      string(FIND "${rest}" "${found}" at)
      string(SUBSTRING "${rest}" 0 ${at} before)
      string(REGEX MATCHALL "\n" breaks "${before}${found}")
      list(LENGTH breaks skipped)
      math(EXPR line "${line} + ${skipped}")
      string(LENGTH "${found}" length)
      math(EXPR next "${at} + ${length}")
      string(SUBSTRING "${rest}" ${next} -1 rest)

      string(REGEX REPLACE ".*[\"<]([^\">]*)[\">]$" "\\1" included "${found}")
      # "../viewer/x.h" from a folder names the same header as "viewer/x.h".
      string(REGEX REPLACE "^(\\.\\.?/)+" "" included "${included}")
      string(REGEX MATCH "^[^/]+/" top "${included}")
      string(REGEX REPLACE "/$" "" top "${top}")
      list(FIND LAYERS "${top}" included_rank)
      if(included_rank GREATER rank)
        string(APPEND faults "${source}:${line}: ${folder} includes ${included} of the higher layer ${top}\n")
        math(EXPR fault_count "${fault_count} + 1")
      endif()
    endwhile()
  endforeach()
endforeach()

if(files_read EQUAL 0)
  message(FATAL_ERROR "checklayers: no sources found below ${SOURCE_DIR}")
endif()
string(REPLACE ";" " -> " order "${LAYERS}")
if(fault_count GREATER 0)
  message("${faults}")
  message(FATAL_ERROR "checklayers: ${fault_count} include(s) of a higher layer; the layers, lowest first: ${order}")
endif()
message(STATUS "checklayers: ${files_read} files, every include goes to its own or a lower layer (${order})")
