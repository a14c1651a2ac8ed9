# ccache, when installed. Paths are hashed relative to the source tree, so clean clones in other
# folders (as CI makes them) reuse each other's results.
find_program(QX_CCACHE ccache)
if(QX_CCACHE)
  set(QX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true ${QX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QX_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QX_CCACHE_LAUNCHER})
endif()
