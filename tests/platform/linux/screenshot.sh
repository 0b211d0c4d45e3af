#!/usr/bin/env bash
# Shows DockRelay's tray icon in each state and one alert on a throw-away X desktop (Xvfb, a
# session bus of its own, dunst as notification server, xfce4-panel as tray host) and takes a
# screenshot of each, plus an enlarged cut of the tray. Run by hand, not by CI.
# Needs the Debian packages xvfb dunst xfce4-panel imagemagick dbus-x11.
# Usage: tests/platform/linux/screenshot.sh PATH/TO/desktop_demo [OUTPUT_FOLDER]
set -euo pipefail

demo=$(realpath "${1:?usage: $0 PATH/TO/desktop_demo [OUTPUT_FOLDER]}")
out=$(realpath -m "${2:-desktop-screenshots}")
mkdir -p "$out"

# A home of its own, so the panel's settings and dunst's state touch nothing of the user's.
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
panel_settings=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$panel_settings"
# One panel along the top: a stretching separator, then the notification area.
cat >"$panel_settings/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF

display=:77
Xvfb "$display" -screen 0 800x600x24 -wr -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X${display#:} ] && break; sleep 0.1; done

# Everything else inside one session bus that ends with the script.
dbus-run-session -- bash -s "$demo" "$out" "$work" <<'SESSION'
set -euo pipefail
demo=$1 out=$2 work=$3
xfce4-panel >"$work/panel.log" 2>&1 &
panel=$!
dunst >"$work/dunst.log" 2>&1 &
dunst=$!
# Wait for the tray host's watcher and the notification server, then for the panel to draw.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 200); do
  owned org.kde.StatusNotifierWatcher && owned org.freedesktop.Notifications && break
  sleep 0.1
done
sleep 1

coproc DEMO { "$demo"; }
demo_pid=$DEMO_PID
send() {
  echo "$1" >&"${DEMO[1]}"
  read -r answer <&"${DEMO[0]}"
  [ "$answer" = ok ] || { echo "demo answered: $answer" >&2; exit 1; }
}
names=(blue green red yellow)
for index in 0 1 2 3; do
  send "tray $index"
  sleep 1.5
  shot="$out/tray-$index-${names[$index]}.png"
  import -window root "$shot"
  # The right end of the panel, four times larger.
  convert "$shot" -crop 96x32+704+0 +repage -scale 400% "$out/tray-$index-${names[$index]}-zoom.png"
done
send "alert"
sleep 1.5
import -window root "$out/alert.png"
echo quit >&"${DEMO[1]}"
wait "$demo_pid" 2>/dev/null || true
kill "$dunst" "$panel" 2>/dev/null || true
wait 2>/dev/null || true
SESSION

echo "screenshots in $out:"
ls -1 "$out"
