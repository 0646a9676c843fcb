#!/usr/bin/env bash
# Set up, build and check Tolvane's core on Debian 12.
#   ./build.sh build          install missing packages, build the library and its checks
#   ./build.sh check          the same, then run every check
#   ./build.sh sanitize NAME  build and run the checks under asan (address+undefined) or tsan
#   ./build.sh bench          build the benchmarks in Release and run them
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config libsqlite3-dev nlohmann-json3-dev libtomlplusplus-dev
          libcurl4-openssl-dev libfmt-dev libicu-dev uuid-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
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
    bench)
        install_packages
        build_preset release
        for b in build/release/*_bench; do
            [ -x "$b" ] && "$b"
        done
        ;;
    *)
        echo "usage: ./build.sh build|check|sanitize asan|tsan|bench" >&2
        exit 2
        ;;
esac
