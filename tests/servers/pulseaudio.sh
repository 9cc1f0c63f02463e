# A PulseAudio daemon for the voice engine's real-time test (sourced by
# scripts/test.sh): no default modules, one null sink at 44.1 kHz stereo as
# the default speaker and its monitor as the default microphone, so what the
# engine plays comes back in real time as what it captures. Only a unix socket
# under the run folder, anonymous access; the daemon's HOME and config folders
# are the run folder too, so no user setting is read or written.
#
# Exports: QUORIN_TEST_PULSE_SERVER (a PULSE_SERVER value).

_pulseaudio_pid=""

pulseaudio_start() {
  local dir="$QUORIN_TEST_RUN/pulseaudio"
  rm -rf "$dir"
  mkdir -p "$dir/run" "$dir/config"
  chmod 700 "$dir/run"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=speaker rate=44100 channels=2 sink_properties=device.description=Speaker
set-default-sink speaker
set-default-source speaker.monitor
PA
  env HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no --disable-shm=yes --log-target=stderr --log-level=notice \
    >"$dir/pulseaudio.log" 2>&1 &
  _pulseaudio_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      export QUORIN_TEST_PULSE_SERVER="unix:$dir/native"
      return 0
    fi
    if ! kill -0 "$_pulseaudio_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "pulseaudio: the daemon did not answer; see $dir/pulseaudio.log" >&2
  pulseaudio_stop
  return 1
}

pulseaudio_stop() {
  if [ -n "$_pulseaudio_pid" ]; then
    kill "$_pulseaudio_pid" 2>/dev/null || true
    wait "$_pulseaudio_pid" 2>/dev/null || true
  fi
  _pulseaudio_pid=""
  unset QUORIN_TEST_PULSE_SERVER
}
