# What makes a cold build of the whole tree cheaper (scripts/test turns these on; a developer's
# incremental build with ccache gains little from them, so they are off by default):
# - QX_PRECOMPILE_HEADERS: every target of two sources or more precompiles the standard library
#   headers most sources use, plus GoogleTest for test programs, the Qt Widgets headers for
#   targets over Qt and nlohmann-json / cpp-httplib for the servers and what links them.
# - QX_LINKER: the linker GCC calls (e.g. "lld"), when it is installed.
# - QX_DEBUG_INFO: the flag that stands for -g in the build types that have one; "-g1" keeps
#   the line tables that backtraces and sanitizer reports need but drops variable locations,
#   which cost GCC about as much time at -O2 as the rest of the compilation.
# No unity batches: sources keep helpers of the same name in anonymous namespaces and register
# classes under names made from __LINE__, so batching them fails (or worse, silently picks
# another file's helper) on code that builds everywhere else.
option(QX_PRECOMPILE_HEADERS "Precompile the headers most sources include" OFF)
set(QX_LINKER "" CACHE STRING "Linker to use through -fuse-ld= (empty: the compiler's default)")
set(QX_DEBUG_INFO "" CACHE STRING "Flag used instead of -g, e.g. -g1 (empty: -g)")

if(QX_DEBUG_INFO)
  foreach(config IN ITEMS DEBUG RELWITHDEBINFO)
    foreach(lang IN ITEMS C CXX)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1${QX_DEBUG_INFO}\\2" CMAKE_${lang}_FLAGS_${config}
             "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()

if(QX_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${QX_LINKER}" QX_HAS_LINKER_${QX_LINKER})
  if(QX_HAS_LINKER_${QX_LINKER})
    add_link_options(-fuse-ld=${QX_LINKER})
  else()
    message(STATUS "linker ${QX_LINKER} not usable: the default one links")
  endif()
endif()

if(QX_PRECOMPILE_HEADERS AND QX_CCACHE_LAUNCHER)
  # ccache reuses results of sources compiled with a precompiled header only when told to.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QX_CCACHE_LAUNCHER})
endif()

set(QX_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)
set(QX_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(QX_PCH_QT <QApplication> <QColor> <QEvent> <QLabel> <QObject> <QPainter> <QPointer>
    <QPushButton> <QString> <QVBoxLayout> <QWidget>)
set(QX_PCH_JSON <nlohmann/json.hpp>)
set(QX_PCH_HTTPLIB <httplib.h>)

# qx_link_closure(target out): every library `target` links, directly or through the
# libraries it links (generator expressions such as $<LINK_ONLY:...> bring no headers and are
# left out).
function(qx_link_closure target out)
  set(seen)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending)
  endif()
  while(pending)
    list(POP_FRONT pending lib)
    if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(alias ${lib} ALIASED_TARGET)
      if(alias)
        list(APPEND pending ${alias})
      endif()
      get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qx_targets_in(dir out): the targets defined in `dir` and the directories below it.
function(qx_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qx_targets_in(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# qx_speed_up_build(): gives every library and program of the tree its precompiled headers.
function(qx_speed_up_build)
  if(NOT QX_PRECOMPILE_HEADERS)
    return()
  endif()
  qx_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    # One source gains nothing from a header compiled for it alone.
    if(count LESS 2)
      continue()
    endif()
    qx_link_closure(${target} libs)
    set(headers ${QX_PCH_STD})
    if(libs MATCHES "GTest::")
      list(APPEND headers ${QX_PCH_GTEST})
    endif()
    if(libs MATCHES "Qt6::Widgets")
      list(APPEND headers ${QX_PCH_QT})
    endif()
    # The servers' headers bring nlohmann-json and cpp-httplib; the client's headers do not.
    if(libs MATCHES "PkgConfig::HTTPLIB|qx_server_notes")
      list(APPEND headers ${QX_PCH_JSON})
    endif()
    if(libs MATCHES "PkgConfig::HTTPLIB")
      list(APPEND headers ${QX_PCH_HTTPLIB})
    endif()
    # Only C++ sources take them (a ">" inside a generator expression is written $<ANGLE-R>).
    list(TRANSFORM headers REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()
