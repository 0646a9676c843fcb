# The dependencies of a Windows cross-build, from the folder that
# scripts/windows-deps.sh fills. Targets carry the names that the Linux
# packages' find modules give, so the rest of the build is the same.
set(_deps "${TOLVANE_WINDOWS_DEPS}")
if(NOT EXISTS "${_deps}/.key")
  message(FATAL_ERROR "No Windows dependencies in ${_deps}: run scripts/windows-deps.sh first")
endif()

find_package(Threads REQUIRED)

function(_tolvane_static_import target library)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")
endfunction()

function(_tolvane_header_import target)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")
endfunction()

_tolvane_static_import(SQLite::SQLite3 libsqlite3.a)

# ICU's common library with its full data linked in (never the stub data).
_tolvane_static_import(ICU::data libicudata.a)
_tolvane_static_import(ICU::uc libicuuc.a)
set_target_properties(ICU::uc PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
  INTERFACE_LINK_LIBRARIES "ICU::data;advapi32")

# libcurl: TLS through Schannel, gzip through mingw-w64's zlib.
_tolvane_static_import(CURL::libcurl libcurl.a)
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "z;bcrypt;crypt32;secur32;ws2_32")

_tolvane_header_import(nlohmann_json::nlohmann_json)
_tolvane_header_import(fmt::fmt)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
_tolvane_header_import(tomlplusplus::tomlplusplus)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

# The checks' loopback server; the name is the one pkg-config gives on Linux.
_tolvane_header_import(PkgConfig::HTTPLIB)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_LINK_LIBRARIES ws2_32)
