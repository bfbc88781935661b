#!/usr/bin/env bash
# Runs the product on this machine: the local service with demo data (first run) serving the web
# edition, and the desktop window pointed at it. Data lives in run-data/ (delete it to start
# over). Without a display the service keeps running with the web edition alone.
#
# Settings (environment): WENDRO_PORT (default 8443), WENDRO_HOST (default 127.0.0.1),
# WENDRO_DEMO_PASSWORD (the demo accounts' password, default "wendro-demo-2026").
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
HOST=${WENDRO_HOST:-127.0.0.1}
PORT=${WENDRO_PORT:-8443}
URL="https://$HOST:$PORT"
DATA="$ROOT/run-data"
BUILD=${WENDRO_BUILD_DIR:-$ROOT/build}
export WENDRO_DEMO_PASSWORD=${WENDRO_DEMO_PASSWORD:-wendro-demo-2026}

bash scripts/setup.sh

has_display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then has_display=0; fi

echo "run: building the client for $URL"
VITE_WENDRO_SERVICE_URL="$URL" npm run build -w client >"$ROOT/build-client.log" 2>&1 ||
  { tail -40 "$ROOT/build-client.log" >&2; echo "run: the client build failed (log: build-client.log)" >&2; exit 1; }

echo "run: building the service$([ $has_display = 1 ] && echo ' and the desktop host')"
host_opt=ON
[ $has_display = 1 ] || host_opt=OFF
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRO_BUILD_HOST=$host_opt \
  >"$BUILD.configure.log" 2>&1 || { tail -40 "$BUILD.configure.log" >&2; exit 1; }
targets=(wendro-service)
[ $has_display = 1 ] && targets+=(wendro)
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}" >"$BUILD.build.log" 2>&1 ||
  { tail -40 "$BUILD.build.log" >&2; echo "run: the build failed (log: $BUILD.build.log)" >&2; exit 1; }

mkdir -p "$DATA"
# The first start of the service makes the local certificate (run-data/tls); the demo data is
# seeded once.
if [ ! -f "$DATA/.demo-seeded" ]; then
  "$BUILD/service/wendro-service" seed --demo --data "$DATA"
  touch "$DATA/.demo-seeded"
fi

"$BUILD/service/wendro-service" serve --listen "$HOST:$PORT" --data "$DATA" --web-root "$ROOT/client/dist" \
  >"$DATA/service.log" 2>&1 &
service_pid=$!
stop_service() { kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; }
trap stop_service EXIT INT TERM

for _ in $(seq 1 100); do
  grep -q "listening on" "$DATA/service.log" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$DATA/service.log" >&2; echo "run: the service did not start" >&2; exit 1; }
  sleep 0.1
done

cat <<INFO

  wendro is running at $URL (web edition; the certificate is run-data/tls/cert.pem,
  the service's log is run-data/service.log)
  Demo sign-in: ana@norte.example / $WENDRO_DEMO_PASSWORD
  (also bruno@norte.example, elena@sur.example, fabio@sur.example — same password)

INFO

if [ $has_display = 0 ]; then
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are empty): the desktop window is not started."
  echo "run: the service keeps running with the web edition; press Ctrl+C to stop it."
  wait "$service_pid"
  exit 0
fi

# wendro: links (the return from single sign-on, links in mail) open this build.
bash host/packaging/install-desktop-entry.sh "$BUILD/host/wendro" >/dev/null ||
  echo "run: could not register wendro: links with the desktop" >&2

# The desktop window trusts this one local certificate for this one host.
WENDRO_TRUST_CERT="$DATA/tls/cert.pem" WENDRO_TRUST_HOST="$HOST" "$BUILD/host/wendro" || true
