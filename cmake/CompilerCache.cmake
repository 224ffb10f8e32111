# Rebuilds of unchanged sources come from ccache when it is installed, in this build folder and in
# any other clone or copy of the checkout at another path (a fresh clone's build, the Python
# package's builds): ccache hashes the paths below the source folder relative to the build folder
# (CCACHE_BASEDIR) and not the build folder's own path (CCACHE_NOHASHDIR), and the debug
# information names the source folder ".", so that an object from the cache names no other clone's
# files. The compiler still sees every source and header: a change to either is a miss.
find_program(CCACHE_PROGRAM ccache)
find_program(KAVELO_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND KAVELO_ENV_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(KAVELO_CCACHE_LAUNCHER ${KAVELO_ENV_PROGRAM} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${KAVELO_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KAVELO_CCACHE_LAUNCHER})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
