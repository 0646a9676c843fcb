#!/usr/bin/env bash
# Build the Windows (mingw-w64) dependencies of Tolvane's core from Debian's
# own source packages, into a cache folder reused while the versions match.
#
#   scripts/windows-deps.sh [PREFIX]
#
# PREFIX defaults to $TOLVANE_WINDOWS_DEPS, else ~/.cache/tolvane/windows-deps
# (XDG_CACHE_HOME is honoured). The same versions as the Linux packages are
# built: SQLite (amalgamation), ICU's common library and data, libcurl with
# Schannel and zlib, GoogleTest from /usr/src/googletest; the header-only
# libraries are copied from the Linux packages, cpp-httplib's whole header
# from its source package. Needs the packages that
# build.sh installs for the windows command, and network access for
# `apt-get source` on a cold cache.
set -euo pipefail

HOST=x86_64-w64-mingw32
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
default_prefix=${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/windows-deps
prefix=${1:-${TOLVANE_WINDOWS_DEPS:-$default_prefix}}
jobs=${JOBS:-$(nproc)}

log() { echo "windows-deps: $*" >&2; }

# Source version of the Debian package that a Linux build uses, so that both
# platforms run the same library versions.
source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || {
        log "package $1 is not installed"
        exit 1
    }
}

sqlite_version=$(source_version libsqlite3-dev)
icu_version=$(source_version libicu-dev)
curl_version=$(source_version libcurl4-openssl-dev)
httplib_version=$(source_version libcpp-httplib-dev)

# The build steps' revision: raise it whenever a step below (or the
# toolchain file, which GoogleTest's build uses) changes what gets built.
recipe=1

# Everything whose change must rebuild the cache: the source versions, the
# compiler, zlib, the copied headers, GoogleTest, and the recipe.
key=$(
    echo "recipe=$recipe"
    echo "sqlite3=$sqlite_version icu=$icu_version curl=$curl_version cpp-httplib=$httplib_version"
    for p in g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest nlohmann-json3-dev \
             libtomlplusplus-dev libfmt-dev; do
        echo "$p=$(dpkg-query -W -f='${Version}' "$p")"
    done
)

if [ -f "$prefix/.key" ] && [ "$(cat "$prefix/.key")" = "$key" ]; then
    log "reusing $prefix"
    exit 0
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
# Another run may have built it while this one waited for the lock.
if [ -f "$prefix/.key" ] && [ "$(cat "$prefix/.key")" = "$key" ]; then
    log "reusing $prefix"
    exit 0
fi

start=$(date +%s)
stage="$prefix.new"
work="$prefix.work"
rm -rf "$stage" "$work"
mkdir -p "$stage/include" "$stage/lib" "$work/src"

# Debian's sources: deb-src entries mirroring the configured deb ones.
if ! apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Package: sqlite3$'; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo[@]}" tee /etc/apt/sources.list.d/tolvane-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update -qq
fi
log "fetching sqlite3 $sqlite_version, icu $icu_version, curl $curl_version, cpp-httplib $httplib_version"
(cd "$work/src" && apt-get source -qq "sqlite3=$sqlite_version" "icu=$icu_version" \
    "curl=$curl_version" "cpp-httplib=$httplib_version" >"$work/apt-source.log" 2>&1) || {
    cat "$work/apt-source.log" >&2
    exit 1
}
sqlite_src=$(echo "$work"/src/sqlite3-*/)
icu_src=$(echo "$work"/src/icu-*/source)
curl_src=$(echo "$work"/src/curl-*/)

build_sqlite() {
    mkdir -p "$work/sqlite" && cd "$work/sqlite"
    # The amalgamation is generated with the source's own tools (tclsh).
    "$sqlite_src/configure" >/dev/null
    make -j"$jobs" sqlite3.c sqlite3.h
    # The options Debian builds its library with, so that the store behaves
    # alike on both platforms.
    "$HOST-gcc-posix" -O2 -c sqlite3.c -o sqlite3.o \
        -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
        -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS \
        -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
        -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW \
        -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION \
        -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 \
        -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
        -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB \
        -DSQLITE_MAX_VARIABLE_NUMBER=250000
    "$HOST-ar" rcs "$stage/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h "$stage/include/"
}

build_icu() {
    local opts=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
    # Cross-building needs ICU's own tools, built for this machine first.
    # Building single folders (not the whole tree) needs lib and bin made first.
    mkdir -p "$work/icu-native/lib" "$work/icu-native/bin" && cd "$work/icu-native"
    CC=gcc CXX=g++ "$icu_src/configure" "${opts[@]}" >/dev/null
    for d in stubdata common i18n tools/toolutil tools/icupkg tools/pkgdata; do
        make -j"$jobs" -C "$d"
    done
    # What the cross build reads to find those tools.
    make config/icucross.mk config/icucross.inc
    mkdir -p "$work/icu-win/lib" "$work/icu-win/bin" && cd "$work/icu-win"
    CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
        CPPFLAGS=-DU_STATIC_IMPLEMENTATION "$icu_src/configure" --host="$HOST" --with-cross-build="$work/icu-native" \
        --enable-static --disable-shared --with-data-packaging=static --disable-tools \
        "${opts[@]}" >/dev/null
    for d in stubdata common data; do
        make -j"$jobs" -C "$d"
    done
    mkdir -p "$stage/include/unicode"
    cp "$icu_src"/common/unicode/*.h "$stage/include/unicode/"
    cp lib/libsicuuc.a "$stage/lib/libicuuc.a"
    # The real data library (sicudt.a), not the stub: linking the stub works,
    # and then u_init fails at run time.
    local data
    data=$(find . -name '*icudt*.a' -size +10M | head -n1)
    if [ -z "$data" ]; then
        echo "ICU's data library was not built" >&2
        return 1
    fi
    cp "$data" "$stage/lib/libicudata.a"
}

build_curl() {
    mkdir -p "$work/curl" && cd "$work/curl"
    # HTTP and HTTPS only: TLS through Schannel, gzip through zlib, nothing else.
    CC=$HOST-gcc-posix "$curl_src/configure" --host="$HOST" --prefix="$stage" \
        --enable-static --disable-shared --with-schannel --with-zlib="/usr/$HOST" \
        --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
        --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
        --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
        --disable-ntlm --disable-alt-svc --without-brotli --without-zstd --without-libpsl \
        --without-libidn2 --without-nghttp2 --without-librtmp --without-libssh2 \
        --without-winidn >/dev/null
    make -j"$jobs" -C lib
    make -C lib install
    make -C include install
}

build_googletest() {
    cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DTOLVANE_WINDOWS_DEPS="$stage" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -Dgtest_disable_pthreads=ON >/dev/null
    cmake --build "$work/googletest" -j "$jobs"
    cmake --install "$work/googletest" >/dev/null
}

copy_headers() {
    cp -r /usr/include/nlohmann /usr/include/toml++ /usr/include/fmt "$stage/include/"
    # Debian's package splits cpp-httplib into a header and a Linux library;
    # its source has the whole library in one header.
    cp "$work"/src/cpp-httplib-*/httplib.h "$stage/include/"
}

# The four builds are independent: running them side by side hides their
# single-core configure steps behind each other.
pids=()
for step in sqlite icu curl googletest; do
    fn=build_$step
    ("$fn" >"$work/$step.log" 2>&1) &
    pids+=("$!:$step")
done
copy_headers
failed=0
for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
        log "building ${entry#*:} failed; the end of its log ($work/${entry#*:}.log):"
        tail -n 40 "$work/${entry#*:}.log" >&2
        failed=1
    fi
done
((failed == 0)) || exit 1

echo "$key" >"$stage/.key"
rm -rf "$prefix" "$work"
mv "$stage" "$prefix"
log "built $prefix in $(($(date +%s) - start)) s"
