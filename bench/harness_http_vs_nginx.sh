#!/usr/bin/env bash
# Requests per second of the harness server's GET /v1/health (pipeline log
# on) against nginx serving the same 38-byte body with the same Content-Type,
# both measured by wrk in the same run: one nginx worker, access log off,
# keep-alive off; wrk -t1 -c16 for 10 s with "Connection: close" on both.
# Goal: the harness serves at least half of nginx's rate.
#
#   bench/harness_http_vs_nginx.sh [BUILD_DIR]   (default: build)
#
# Needs harness_test_server built (cmake --build build --target
# harness_test_server) and the Debian packages wrk and nginx. Each server runs
# on cores 2 and 4 (the harness's log writer has its own thread), wrk on
# core 3, away from the cores other work keeps.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
server=$build/bin/harness_test_server
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$server" ] || { echo "$server is not built" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

body='{"ok":true,"service":"diruzu-harness"}'
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

requests_per_second() {
  taskset -c 3 wrk -t1 -c16 -d10s -H 'Connection: close' "http://127.0.0.1:$1/v1/health" \
    | awk '/^Requests\/sec:/ { print $2 }'
}

# The harness server, recording into a real pipeline log.
taskset -c 2,4 "$server" --pipeline-log "$work/logs" >"$work/harness.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$work/harness.out" && break; sleep 0.1; done
harness_port=$(awk '/^port / { print $2; exit }' "$work/harness.out")
[ -n "$harness_port" ] || { echo "the harness server did not start" >&2; cat "$work/harness.out" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$harness_port/v1/health")" = "$body" ] || { echo "unexpected health body" >&2; exit 1; }

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /v1/health {
      default_type application/json;
      return 200 '$body';
    }
  }
}
CONF
taskset -c 2,4 nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/v1/health" && break; sleep 0.1; done
[ "$(curl -s "http://127.0.0.1:$nginx_port/v1/health")" = "$body" ] || { echo "nginx did not start" >&2; exit 1; }

harness_rate=$(requests_per_second "$harness_port")
nginx_rate=$(requests_per_second "$nginx_port")
echo "harness GET /v1/health: $harness_rate requests/s (pipeline log on)"
echo "nginx, same body:       $nginx_rate requests/s"
awk -v h="$harness_rate" -v n="$nginx_rate" 'BEGIN { printf "ratio: %.2f (goal: at least 0.50)\n", h / n }'
