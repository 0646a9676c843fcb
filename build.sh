#!/usr/bin/env bash
# Set up, build and check Tolvane's core on Debian 12.
#   ./build.sh build          install missing packages, build the library and its checks
#   ./build.sh check          the same, then run every check
#   ./build.sh sanitize NAME  build and run the checks under asan (address+undefined) or tsan
#   ./build.sh bench          build the benchmarks in Release and run them
#   ./build.sh windows        cross-build for Windows with mingw-w64 and run every check under Wine
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config libsqlite3-dev nlohmann-json3-dev libtomlplusplus-dev
          libcurl4-openssl-dev libfmt-dev libicu-dev uuid-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev)

# The Windows cross-build also needs these (its dependencies are built from
# Debian's source packages by scripts/windows-deps.sh).
WINDOWS_PACKAGES=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev tcl
                  dpkg-dev googletest)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
    fi
}

jobs=$(nproc)

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

run_checks() {
    ctest --preset "$1" -j "$jobs"
}

case "${1:-}" in
    build)
        install_packages
        build_preset debug
        ;;
    check)
        install_packages
        build_preset debug
        run_checks debug
        ;;
    sanitize)
        preset="${2:?usage: ./build.sh sanitize asan|tsan}"
        install_packages
        build_preset "$preset"
        run_checks "$preset"
        ;;
    windows)
        install_packages "${WINDOWS_PACKAGES[@]}"
        export TOLVANE_WINDOWS_DEPS="${TOLVANE_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/windows-deps}"
        scripts/windows-deps.sh
        build_preset windows
        run_checks windows
        ;;
    bench)
        install_packages
        build_preset release
        for b in build/release/*_bench; do
            [ -x "$b" ] && "$b"
        done
        ;;
    *)
        echo "usage: ./build.sh build|check|sanitize asan|tsan|bench|windows" >&2
        exit 2
        ;;
esac
