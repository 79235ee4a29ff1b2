#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds wxWidgets 3.2 for MSW (static, cross-compiled with MinGW-w64) from
# Debian's source package, once per version and set of options, into a cache
# outside the checkout, and prints the prefix it was installed into.
# Usage: scripts/windows-wx.sh
# The cache: ${XDG_CACHE_HOME:-$HOME/.cache}/tamrisk/wx-msw-<upstream version>-<key>,
# where the key is a hash of the Debian version, the options below, the
# compiler's version and this build function. A prefix is used only when its
# build finished (the stamp file); a second run, or CI on the same machine,
# builds nothing.
# The source comes through an apt configuration of this script's own (its
# own sources list with deb-src entries derived from the machine's apt
# sources, its own lists and cache): the machine's sources stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

host=x86_64-w64-mingw32
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/tamrisk"
jobs="${TAMRISK_WX_JOBS:-2}"

# The wxWidgets of the Linux build: the Windows build uses the same version.
deb_version="$(dpkg-query -W -f='${source:Version}' libwxgtk3.2-dev 2>/dev/null || true)"
if [ -z "$deb_version" ]; then
  echo "windows-wx.sh: libwxgtk3.2-dev is not installed (scripts/setup.sh windows installs it)" >&2
  exit 1
fi
upstream="${deb_version%%+*}"
upstream="${upstream%%-*}"

# Only base and core are needed: everything that needs image libraries, XML,
# a web engine, OpenGL or the other add-on libraries is off, and so are the
# controls and dialogs that the program does not use, which shortens the
# first build. Debian's source drops the bundled zlib, libpng, libjpeg,
# libtiff, expat and PCRE2, so those come from MinGW's zlib package or stay
# off. Precompiled headers, which configure leaves off for a cross build, are
# turned on. Together with the controls left out they cut the build's
# processor time from 34 to 10 minutes.
options=(
  --host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null || echo x86_64-linux-gnu)"
  --with-msw --disable-shared --enable-unicode
  --with-zlib=sys --without-libpng --without-libjpeg --without-libtiff --without-expat
  --without-liblzma --without-libcurl --without-opengl --without-regex --without-nanosvg
  --disable-xrc --disable-html --disable-htmlhelp --disable-webview
  --disable-richtext --disable-stc --disable-aui --disable-propgrid --disable-ribbon
  --disable-mediactrl --disable-sound --disable-sockets --disable-ipv6 --disable-protocol
  --disable-url --disable-fs_inet --disable-webrequest --disable-svg --disable-printarch
  --disable-postscript --disable-joystick --disable-help --disable-mshtmlhelp
  --disable-debugreport --disable-grid --disable-calendar --disable-datepick --disable-timepick
  --disable-mdi --disable-mdidoc --disable-docview --disable-wizarddlg --disable-splash --disable-tipdlg
  --disable-aboutdlg --disable-richtooltip --disable-notifmsg --disable-treelist --disable-animatectrl
  --disable-bannerwindow --disable-commandlinkbutton --disable-rearrangectrl --disable-addremovectrl
  --disable-taskbaricon --disable-fswatcher --disable-secretstore --disable-dialupman
  --enable-precomp-headers --disable-tests
)
flags="CFLAGS=-O2 CXXFLAGS=-O2"
compiler="$("$host-g++-posix" --version | head -n1)"
key="$( { echo "$deb_version"; printf '%s\n' "${options[@]}"; echo "$flags"; echo "$compiler";
          sed -n '/^build_wx()/,/^}/p' "$0"; } | sha256sum | cut -c1-12)"
prefix="$cache_root/wx-msw-$upstream-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Writes the script's own apt configuration into $1: a deb-src entry for
# every deb entry of the machine's sources (one-line .list files and deb822
# .sources files), with the same options and keys.
write_apt_config() {
  local dir="$1"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  : > "$dir/sources.list"
  local list
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$list" >> "$dir/sources.list"
  done
  local sources
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    # Stanzas are separated by blank lines; a stanza with Types "deb" and not
    # "Enabled: no" is written again with Types "deb-src".
    awk '
      function flush() {
        if (n > 0 && isdeb && !disabled) {
          for (i = 1; i <= n; i++) print lines[i]
          print ""
        }
        n = 0; isdeb = 0; disabled = 0
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        line = $0
        if (tolower($1) == "types:") {
          for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
          line = "Types: deb-src"
        }
        if (tolower($1) == "enabled:" && tolower($2) == "no") disabled = 1
        lines[++n] = line
      }
      END { flush() }
    ' "$sources" > "$dir/sources.list.d/$(basename "$sources")"
  done
  {
    echo "Dir::Etc::sourcelist \"$dir/sources.list\";"
    echo "Dir::Etc::sourceparts \"$dir/sources.list.d\";"
    echo "Dir::State::Lists \"$dir/lists\";"
    echo "Dir::Cache \"$dir/cache\";"
    # The lists live under the user's cache, where apt's download user may
    # not reach: as root, download as root.
    if [ "$(id -u)" -eq 0 ]; then echo 'APT::Sandbox::User "root";'; fi
  } > "$dir/apt.conf"
}

build_wx() {
  local work="$1"
  mkdir -p "$work/src"
  (cd "$work/src" && APT_CONFIG="$work/apt/apt.conf" apt-get source -qq "wxwidgets3.2=$deb_version")
  local src
  src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n1)"
  mkdir -p "$work/obj"
  (cd "$work/obj" &&
    nice -n 10 "$src/configure" "${options[@]}" --prefix="$prefix" \
      CC="$host-gcc-posix" CXX="$host-g++-posix" $flags > "$work/configure.log" 2>&1 &&
    nice -n 10 make -j"$jobs" > "$work/make.log" 2>&1 &&
    make install > "$work/install.log" 2>&1)
}

work="$cache_root/wx-msw-build-$key"
rm -rf "$work" "$prefix"
write_apt_config "$work/apt"
echo "windows-wx.sh: fetching wxWidgets $deb_version's source through $work/apt" >&2
# Only the prefix goes to standard output, which scripts/windows.sh reads:
# apt's and the build's own messages go to standard error.
APT_CONFIG="$work/apt/apt.conf" apt-get update -qq >&2
start=$(date +%s)
echo "windows-wx.sh: building wxWidgets $upstream for MSW into $prefix (logs in $work)" >&2
if ! build_wx "$work" >&2; then
  echo "windows-wx.sh: the wxWidgets build failed; see the logs in $work" >&2
  exit 1
fi
seconds=$(( $(date +%s) - start ))
echo "windows-wx.sh: built in $seconds s" >&2
echo "$seconds" > "$prefix/build-seconds"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
