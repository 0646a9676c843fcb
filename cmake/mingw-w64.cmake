# Cross-build for 64-bit Windows with mingw-w64 (posix thread model: the win32
# one has no std::thread or std::mutex). Checks run under Wine.
#
# TOLVANE_WINDOWS_DEPS names the folder that scripts/windows-deps.sh filled;
# it is taken from the cache, then the environment, then the script's default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVANE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_MINGW_HOST}-windres)

if(NOT TOLVANE_WINDOWS_DEPS)
  if(DEFINED ENV{TOLVANE_WINDOWS_DEPS})
    set(TOLVANE_WINDOWS_DEPS "$ENV{TOLVANE_WINDOWS_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TOLVANE_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/tolvane/windows-deps")
  else()
    set(TOLVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/tolvane/windows-deps")
  endif()
endif()
set(TOLVANE_WINDOWS_DEPS "${TOLVANE_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows dependencies")
# try_compile projects see only the cache entries named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WINDOWS_DEPS)

# Look for libraries and headers only in the dependency prefix and the
# mingw-w64 sysroot, never in the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH "${TOLVANE_WINDOWS_DEPS}" /usr/${TOLVANE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables that need no DLL beyond Windows' own. In C++23, g++ 12's
# <typeinfo> defines type_info::operator== inline while mingw-w64's static
# libstdc++ also has it out of line; the two are the same function.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")

# Programs built here (the checks, and their listing for CTest) run through
# Wine in a prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
