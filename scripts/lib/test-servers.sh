# Starts private PostgreSQL 15 and MariaDB servers on 127.0.0.1 for the tests
# and exports their settings. Source it, call start_test_servers, and make
# sure stop_test_servers runs on every exit path.

TEST_SERVERS_DIR=""
PG_BIN=/usr/lib/postgresql/15/bin

# Runs a command as the unprivileged server owner when we are root (initdb and
# postgres refuse to run as root).
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( (RANDOM % 30000) + 20000 ))
    if ! port_in_use "$port"; then echo "$port"; return 0; fi
  done
  echo "no free port found" >&2
  return 1
}

make_test_ca() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=VESK test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 30 -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
}

start_postgres() {
  local dir=$TEST_SERVERS_DIR/pg password=$1 port
  port=$(free_port)
  mkdir -p "$dir/sock"
  make_test_ca "$dir"
  printf '%s\n' "$password" > "$dir/pwfile"
  chmod 600 "$dir/server.key"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres "$dir"; fi
  as_owner "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; return 1; }
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start -o \
    "-p $port -k $dir/sock -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$dir/server.pem -c ssl_key_file=$dir/server.key -c ssl_ca_file=$dir/ca.pem -c max_connections=200 -c fsync=off" \
    >/dev/null || { cat "$dir/server.log" >&2; return 1; }
  as_owner psql -h "$dir/sock" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<SQL
CREATE ROLE vesk LOGIN SUPERUSER PASSWORD '$password';
CREATE DATABASE vesk_test OWNER vesk;
SQL
  export VESK_TEST_PG="postgresql://vesk:$password@127.0.0.1:$port/vesk_test"
  export VESK_TEST_PG_CA="$dir/ca.pem"
}

start_mariadb() {
  local dir=$TEST_SERVERS_DIR/my password=$1 port user
  port=$(free_port)
  user=$(id -un)
  mkdir -p "$dir"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" --user="$user" --port="$port" --bind-address=127.0.0.1 \
    --socket="$dir/sock" --pid-file="$dir/pid" --skip-log-bin --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=0 --max-connections=300 --log-error="$dir/server.log" &
  echo $! > "$dir/server.pid"
  for _ in $(seq 1 120); do
    if mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1; then break; fi
    sleep 0.5
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot <<SQL || { cat "$dir/server.log" >&2; return 1; }
CREATE USER 'vesk'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'vesk'@'%' WITH GRANT OPTION;
CREATE DATABASE vesk_test;
SQL
  export VESK_TEST_MYSQL="mysql://vesk:$password@127.0.0.1:$port/vesk_test"
}

start_test_servers() {
  TEST_SERVERS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vesk-servers.XXXXXX")
  chmod 755 "$TEST_SERVERS_DIR"
  local password
  password=$(openssl rand -hex 12)
  start_postgres "$password"
  start_mariadb "$password"
}

stop_test_servers() {
  [ -n "$TEST_SERVERS_DIR" ] && [ -d "$TEST_SERVERS_DIR" ] || return 0
  if [ -d "$TEST_SERVERS_DIR/pg/data" ]; then
    as_owner "$PG_BIN/pg_ctl" -D "$TEST_SERVERS_DIR/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -f "$TEST_SERVERS_DIR/my/server.pid" ]; then
    local pid
    pid=$(cat "$TEST_SERVERS_DIR/my/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$TEST_SERVERS_DIR"
  TEST_SERVERS_DIR=""
}
