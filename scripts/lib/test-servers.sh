# Starts private PostgreSQL 15 and MariaDB servers (two MariaDB: one without
# TLS, one with), an OpenSSH server on 127.0.0.1 and an ssh-agent for the
# tests, and exports their settings.
# Source it, call start_test_servers, and make sure stop_test_servers runs on
# every exit path.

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

# Picks a port outside the range the system hands to outgoing connections: a
# port that a client socket holds at that moment passes the probe but fails
# the server's bind ("Address already in use").
free_port() {
  local low=32768 high=60999 from=1024 to=65535 port
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if (( low - 10000 >= 1000 )); then
    from=10000 to=$(( low - 1 ))
  elif (( 65535 - high >= 1000 )); then
    from=$(( high + 1 )) to=65535
  elif (( low - 1024 >= 1000 )); then
    to=$(( low - 1 ))
  fi
  for _ in $(seq 1 200); do
    port=$(( from + (RANDOM * 32768 + RANDOM) % (to - from + 1) ))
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

install_mariadb() {
  local dir=$1
  mkdir -p "$dir"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --auth-root-authentication-method=normal --skip-test-db "${@:2}" >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; return 1; }
}

# Waits for the server of `dir` to answer on its socket, then adds the test
# user and database.
setup_mariadb() {
  local dir=$1 password=$2
  for _ in $(seq 1 120); do
    if mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1; then break; fi
    sleep 0.5
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot <<SQL || { cat "$dir/server.log" >&2; return 1; }
CREATE USER 'vesk'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'vesk'@'%' WITH GRANT OPTION;
CREATE DATABASE vesk_test;
SQL
}

# Named time zones for the tests of zones with repeated and half hours; the
# server knows only fixed offsets without its zone tables.
MARIADB_TEST_ZONES=(Australia/Lord_Howe Pacific/Chatham America/Sao_Paulo)
load_mariadb_zones() {
  local dir=$1 zone
  for zone in "${MARIADB_TEST_ZONES[@]}"; do
    mariadb-tzinfo-to-sql "/usr/share/zoneinfo/$zone" "$zone" 2>/dev/null
  done | mariadb --no-defaults --socket="$dir/sock" -uroot mysql \
    || { echo "could not load the MariaDB time zones" >&2; return 1; }
}

start_mariadb() {
  local dir=$TEST_SERVERS_DIR/my password=$1 port
  port=$(free_port)
  install_mariadb "$dir" || return 1
  mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" --port="$port" --bind-address=127.0.0.1 \
    --socket="$dir/sock" --pid-file="$dir/pid" --skip-log-bin --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=0 --max-connections=300 --log-error="$dir/server.log" &
  echo $! > "$dir/server.pid"
  setup_mariadb "$dir" "$password" || return 1
  load_mariadb_zones "$dir" || return 1
  export VESK_TEST_MYSQL="mysql://vesk:$password@127.0.0.1:$port/vesk_test"
}

# The TLS MariaDB's data folder is small and only a few tests use it; its
# install can run while the other servers start.
TLS_MARIADB_INSTALL=(--innodb-log-file-size=4M --innodb-buffer-pool-size=16M)

# A second MariaDB that speaks TLS, with its own certificate authority. Its
# certificate names localhost and 127.0.0.1; it also listens on 127.0.0.2,
# which the certificate does not name, so tests can reach it under a wrong
# name. Installs its data folder unless `begin_mariadb_tls_install` and
# `finish_mariadb_tls_install` did.
start_mariadb_tls() {
  local dir=$TEST_SERVERS_DIR/my-tls password=$1 port
  port=$(free_port)
  if [ ! -d "$dir/data" ]; then install_mariadb "$dir" "${TLS_MARIADB_INSTALL[@]}" || return 1; fi
  make_test_ca "$dir"
  mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" --port="$port" \
    --bind-address=127.0.0.1,127.0.0.2 --socket="$dir/sock" --pid-file="$dir/pid" --skip-log-bin \
    "${TLS_MARIADB_INSTALL[@]}" --innodb-flush-log-at-trx-commit=0 --max-connections=100 \
    --ssl-ca="$dir/ca.pem" --ssl-cert="$dir/server.pem" --ssl-key="$dir/server.key" \
    --log-error="$dir/server.log" &
  echo $! > "$dir/server.pid"
  setup_mariadb "$dir" "$password" || return 1
  export VESK_TEST_MYSQL_TLS="mysql://vesk:$password@127.0.0.1:$port/vesk_test"
  export VESK_TEST_MYSQL_TLS_CA="$dir/ca.pem"
}

# Starts the TLS MariaDB's install in the background; `start_mariadb_tls`
# then only waits for it.
begin_mariadb_tls_install() {
  install_mariadb "$TEST_SERVERS_DIR/my-tls" "${TLS_MARIADB_INSTALL[@]}" &
  TLS_MARIADB_INSTALL_PID=$!
}

finish_mariadb_tls_install() {
  wait "$TLS_MARIADB_INSTALL_PID" || return 1
}

SSH_TEST_USER=vesk-ssh-test

# Runs a command with root rights: sshd must be root to check passwords and
# to change to the test user, and the user has to exist in the system.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

# The test user is one account of the machine, so test runs that overlap must
# agree on its password: it is made once, kept root-only, and reused.
ssh_test_password() {
  local file=/var/lib/vesk-test/ssh-password
  as_root mkdir -p /var/lib/vesk-test
  as_root chmod 700 /var/lib/vesk-test
  as_root flock /var/lib/vesk-test sh -c "
    umask 077
    [ -s '$file' ] || openssl rand -hex 12 > '$file'
    printf '%s:%s\\n' '$SSH_TEST_USER' \"\$(cat '$file')\" | chpasswd
    cat '$file'"
}

# A private sshd with its own host keys (ed25519, ECDSA and RSA, so tests can
# steer which one it presents), a test user with a password, two authorised
# keys, and an ssh-agent holding two keys the server refuses followed by one
# it accepts.
start_sshd() {
  local dir=$TEST_SERVERS_DIR/ssh password=$1 port
  if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "test-servers: no root rights, so no SSH server for the tests" >&2
    return 0
  fi
  port=$(free_port)
  mkdir -p "$dir/host_keys"
  chmod 755 "$dir" "$dir/host_keys"
  for type in ed25519 ecdsa rsa; do
    ssh-keygen -q -t "$type" -N '' -C "test host $type" -f "$dir/host_keys/ssh_host_${type}_key"
  done
  ssh-keygen -q -t ed25519 -N '' -C authorised-ed25519 -f "$dir/client_ed25519"
  ssh-keygen -q -t rsa -b 2048 -N '' -C authorised-rsa -f "$dir/client_rsa"
  ssh-keygen -q -t rsa -b 2048 -N '' -C refused-rsa -f "$dir/refused_rsa"
  ssh-keygen -q -t ecdsa -N '' -C refused-ecdsa -f "$dir/refused_ecdsa"
  cat "$dir/client_ed25519.pub" "$dir/client_rsa.pub" > "$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"

  if ! id -u "$SSH_TEST_USER" >/dev/null 2>&1; then
    as_root useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SSH_TEST_USER"
  fi
  password=$(ssh_test_password) || return 1
  # Privilege separation needs this folder when sshd starts as root.
  as_root mkdir -p /run/sshd
  as_root chmod 755 /run/sshd

  cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_keys/ssh_host_ed25519_key
HostKey $dir/host_keys/ssh_host_ecdsa_key
HostKey $dir/host_keys/ssh_host_rsa_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $SSH_TEST_USER
AllowTcpForwarding yes
MaxAuthTries 10
MaxStartups 200
LogLevel VERBOSE
CONF
  as_root /usr/sbin/sshd -t -f "$dir/sshd_config" || return 1
  as_root /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    if port_in_use "$port"; then break; fi
    sleep 0.1
  done
  port_in_use "$port" || { cat "$dir/sshd.log" >&2; return 1; }

  ssh-agent -D -a "$dir/agent.sock" </dev/null >"$dir/agent.log" 2>&1 &
  echo $! > "$dir/agent.pid"
  for _ in $(seq 1 100); do
    if [ -S "$dir/agent.sock" ]; then break; fi
    sleep 0.1
  done
  # One key per ssh-add, so the agent lists them in this order.
  for key in refused_rsa refused_ecdsa client_ed25519; do
    SSH_AUTH_SOCK="$dir/agent.sock" ssh-add -q "$dir/$key" 2>/dev/null || return 1
  done

  export VESK_TEST_SSH="ssh://$SSH_TEST_USER:$password@127.0.0.1:$port"
  export VESK_TEST_SSH_KEY="$dir/client_ed25519"
  export VESK_TEST_SSH_RSA_KEY="$dir/client_rsa"
  export VESK_TEST_SSH_HOST_KEYS="$dir/host_keys"
  export VESK_TEST_SSH_AGENT="$dir/agent.sock"
}

start_test_servers() {
  TEST_SERVERS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vesk-servers.XXXXXX")
  chmod 755 "$TEST_SERVERS_DIR"
  local password
  password=$(openssl rand -hex 12)
  begin_mariadb_tls_install
  start_postgres "$password"
  start_mariadb "$password"
  finish_mariadb_tls_install || return 1
  start_mariadb_tls "$password"
  start_sshd "$password"
}

stop_mariadb() {
  local dir=$1 pid
  [ -f "$dir/server.pid" ] || return 0
  pid=$(cat "$dir/server.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  kill -9 "$pid" 2>/dev/null || true
}

stop_test_servers() {
  [ -n "$TEST_SERVERS_DIR" ] && [ -d "$TEST_SERVERS_DIR" ] || return 0
  if [ -d "$TEST_SERVERS_DIR/pg/data" ]; then
    as_owner "$PG_BIN/pg_ctl" -D "$TEST_SERVERS_DIR/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  local server
  for server in my my-tls; do stop_mariadb "$TEST_SERVERS_DIR/$server"; done
  if [ -f "$TEST_SERVERS_DIR/ssh/sshd.pid" ]; then
    as_root kill "$(cat "$TEST_SERVERS_DIR/ssh/sshd.pid")" 2>/dev/null || true
  fi
  if [ -f "$TEST_SERVERS_DIR/ssh/agent.pid" ]; then
    kill "$(cat "$TEST_SERVERS_DIR/ssh/agent.pid")" 2>/dev/null || true
  fi
  rm -rf "$TEST_SERVERS_DIR"
  TEST_SERVERS_DIR=""
}
