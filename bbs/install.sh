#!/bin/sh
# install.sh <build folder> <destdir> <prefix>: what `make install` puts in place, the programs
# already built: the host, the editor, the sysop's node tool, the mailer, the web gateway and
# sqfix, the launcher, the guides (share/doc/tandemoor), the stock board (the code every data folder runs), the skeleton of a new data
# folder, the web page (built into <build folder>/web) and the service units, all below
# <destdir><prefix>. Data folders are never touched, so this is also the update.
set -eu
build=$1 dest=$2$3 prefix=$3
cd "$(dirname "$0")"
install -d "$dest/bin" "$dest/share/tandemoor/systemd"
install -m 755 "$build/tandemoor" "$build/quillet" "$build/tandemoor-nodes" "$build/tandemoor-mail" \
  "$build/tandemoor-web" "$build/sqfix" tandemoor-login "$dest/bin/"
# The guides, beside the programs they describe.
install -d "$dest/share/doc/tandemoor"
install -m 644 ../docs/*.md "$dest/share/doc/tandemoor/"
rm -rf "$dest/share/doc/tandemoor/examples"
cp -r ../docs/examples "$dest/share/doc/tandemoor/examples"
# Each folder is copied whole beside the old one and then put in its place, so a call starting
# meanwhile finds the old board or the new one, never half of it.
for part in board skel web; do
  from=$part
  [ "$part" = web ] && from=$build/web
  rm -rf "$dest/share/tandemoor/$part.new"
  cp -r "$from" "$dest/share/tandemoor/$part.new"
  rm -rf "$dest/share/tandemoor/$part"
  mv "$dest/share/tandemoor/$part.new" "$dest/share/tandemoor/$part"
done
for unit in tandemoor-telnet@.service tandemoor-web.service; do
  sed "s|/usr/local|$prefix|g" "systemd/$unit" >"$dest/share/tandemoor/systemd/$unit"
done
install -m 644 systemd/tandemoor-telnet.socket "$dest/share/tandemoor/systemd/"
# The mail: binkd's settings for the board, and the poll of the uplink on a timer.
install -d "$dest/share/tandemoor/fido"
sed "s|/usr/local|$prefix|g" fido/binkd.cfg >"$dest/share/tandemoor/fido/binkd.cfg"
sed "s|/usr/local|$prefix|g" systemd/tandemoor-mail-poll.service \
  >"$dest/share/tandemoor/systemd/tandemoor-mail-poll.service"
install -m 644 systemd/tandemoor-mail-poll.timer "$dest/share/tandemoor/systemd/"
