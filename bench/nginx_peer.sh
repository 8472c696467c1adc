# Sourced by the download benchmarks: a temporary work folder and nginx
# serving its www/ folder on a free loopback port.
#   source bench/nginx_peer.sh   -> $work (removed at exit), $work/www
#   start_nginx WORKERS          -> nginx running, $port set, stopped at exit
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "nginx is missing: run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# nginx's workers drop to an unprivileged user when started as root.
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work/www"

# Starts nginx with WORKERS worker processes and waits until it answers.
start_nginx() {
  local workers=$1
  chmod -R a+rX "$work/www"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  "$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
    -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl --silent --output /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}
