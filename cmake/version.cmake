# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUTPUT, a header that defines SUBCONSOLE_VERSION: VERSION when given (a package's
# build: the package's version), else what tools/version says of the tree at SOURCE_DIR. Run
# at every build, so that a commit is told by the next build; the header is rewritten only when
# the version changed, so that nothing is compiled again for nothing.
#   cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE [-DVERSION=V] -P version.cmake
cmake_minimum_required(VERSION 3.22) # the policies of the build that runs it
if(NOT VERSION)
  execute_process(COMMAND bash ${SOURCE_DIR}/tools/version OUTPUT_VARIABLE VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/version could not tell the version")
  endif()
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "// Written by cmake/version.cmake at each build.
#pragma once
#define SUBCONSOLE_VERSION \"@VERSION@\"
" @ONLY)
