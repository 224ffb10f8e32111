# Rebuilds of unchanged sources come from ccache when it is installed, in this build folder and in
# any other clone or copy of the checkout at another path (a fresh clone's build, the Python
# package's builds): ccache hashes the paths below the source folder relative to the build folder
# (CCACHE_BASEDIR) and not the build folder's own path (CCACHE_NOHASHDIR), and the debug
# information names the source folder ".", so that an object from the cache names no other clone's
# files. The compiler still sees every source and header: a change to either is a miss.
find_program(CCACHE_PROGRAM ccache)
find_program(KAVELO_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND KAVELO_ENV_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(KAVELO_CCACHE_LAUNCHER ${KAVELO_ENV_PROGRAM} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
  set(CMAKE_C_COMPILER_LAUNCHER ${KAVELO_CCACHE_LAUNCHER} ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KAVELO_CCACHE_LAUNCHER} ${CCACHE_PROGRAM})
  # The Python package's build (pip, scikit-build-core) compiles with the compiler the interpreter
  # was built with (its sysconfig's: g++ where the other builds take CMake's c++), and ccache keys an
  # object by the compiler's name as well. When both names lead to the same program, the package's
  # build gives ccache the name the others give, and takes the library's objects from the cache.
  if(SKBUILD)
    foreach(language C CXX)
      if(language STREQUAL "C")
        set(name cc)
      else()
        set(name c++)
      endif()
      find_program(KAVELO_DEFAULT_${language}_COMPILER ${name} NO_CACHE)
      if(KAVELO_DEFAULT_${language}_COMPILER AND CMAKE_${language}_COMPILER)
        get_filename_component(default_program ${KAVELO_DEFAULT_${language}_COMPILER} REALPATH)
        get_filename_component(given_program ${CMAKE_${language}_COMPILER} REALPATH)
        if(default_program STREQUAL given_program)
          set(CMAKE_${language}_COMPILER_LAUNCHER ${KAVELO_CCACHE_LAUNCHER}
              CCACHE_COMPILER=${KAVELO_DEFAULT_${language}_COMPILER} ${CCACHE_PROGRAM})
        endif()
      endif()
    endforeach()
  endif()
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
