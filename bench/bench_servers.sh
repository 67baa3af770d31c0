# What the server benches share, sourced from the repository's root: a Release
# build of the targets they run, the project's mail servers in a temporary
# root, latency proxies in front of them, and the clean-up of all of it on exit.

# bench_build TARGET...: builds them in $QB_BENCH_BUILD_DIR (build-bench);
# sets $build and $cli (the command-line program of that build).
bench_build() {
  build=${QB_BENCH_BUILD_DIR:-build-bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_GUI=OFF -DQB_BUILD_TESTS=OFF \
    -DQB_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" --parallel "${QB_BENCH_JOBS:-4}" >/dev/null
  cli=$PWD/$build/src/quillbox-cli
}

bench_pids=()
bench_cleanup() {
  # A bench with more to undo (a mount) defines bench_before_cleanup.
  if declare -F bench_before_cleanup >/dev/null; then bench_before_cleanup; fi
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  python3 scripts/mailserver.py stop "$servers" >/dev/null 2>&1 || true
  rm -rf "$root"
}

# bench_servers NAME: starts the servers under a new /tmp/NAME.XXXXXX; sets
# $root, $servers, $host and TMPDIR (inside the root, so caches go with it).
bench_servers() {
  root=$(mktemp -d "/tmp/$1.XXXXXX")
  servers="$root/servers"
  trap bench_cleanup EXIT
  python3 scripts/mailserver.py start "$servers" >/dev/null
  export TMPDIR="$root/tmp"
  mkdir -p "$TMPDIR"
  host=$(get HOST)
}

# get KEY: a value of the servers' env file (POP3_PORT, SMTP_PORT, MAIL_DIR...).
get() { sed -n "s/^$1=//p" "$servers/env"; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# bench_proxy TARGET_PORT DELAY_MS STATS_FILE: a latency proxy in front of a
# server port, stopped on exit; its own port is left in $proxy_port.
bench_proxy() {
  proxy_port=$(free_port)
  python3 bench/latency_proxy.py "$proxy_port" "$host" "$1" "$2" "$3" &
  bench_pids+=($!)
}
