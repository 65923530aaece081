# Sourced by the checks that run a plain bookworm under chroot.
# end_root_processes ROOT: ends what still runs inside ROOT (the program's web processes, Xvfb,
# the bus), so that its mounts can go.
end_root_processes() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}
