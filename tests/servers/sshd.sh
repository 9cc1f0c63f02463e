# OpenSSH sshd on loopback for the SSH and SFTP tests (sourced by scripts/test.sh).
#
# Two servers from one config: the main one (internal-sftp) and a "mute" one
# whose sftp subsystem reads and never answers. A test user made here logs in
# with a password or with any key of the table below; keys are made fresh every
# run. Tests may start their own sshd with $QUORIN_TEST_SSHD_CONFIG.
#
# Exports:
#   QUORIN_TEST_SSH_HOST, QUORIN_TEST_SSH_PORT, QUORIN_TEST_SSH_MUTE_PORT
#   QUORIN_TEST_SSH_USER, QUORIN_TEST_SSH_PASSWORD, QUORIN_TEST_SSH_HOME
#   QUORIN_TEST_SSH_KEYS (folder of key files), QUORIN_TEST_SSH_PASSPHRASE
#   QUORIN_TEST_SSH_HOSTKEY, QUORIN_TEST_SSH_ALT_HOSTKEY (private; .pub beside)
#   QUORIN_TEST_SSHD (binary), QUORIN_TEST_SSHD_CONFIG

SSHD_TEST_USER=quorin-ssh
SSHD_TEST_PASSWORD='Parola-ç-123'
SSHD_TEST_PASSPHRASE='pass-phrase'
_sshd_pids=()

_sshd_free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

_sshd_wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# An OpenSSH public key line for a PKCS#8 Ed25519 key (ssh-keygen cannot read one).
_sshd_ed25519_pub() {
  local raw hex
  raw=$(openssl pkey -in "$1" -passin "pass:$SSHD_TEST_PASSPHRASE" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
  hex="0000000b$(printf 'ssh-ed25519' | od -An -v -tx1 | tr -d ' \n')00000020$raw"
  echo "ssh-ed25519 $(printf "$(echo "$hex" | sed 's/../\\x&/g')" | base64 -w0) $2"
}

_sshd_keys() {
  local k=$1 auth=$2 name
  mkdir -p "$k"
  # name type format passphrase
  while read -r name type fmt enc; do
    local pass=""
    [ "$enc" = yes ] && pass=$SSHD_TEST_PASSPHRASE
    local bits=()
    [ "$type" = rsa ] && bits=(-b 2048)
    ssh-keygen -q -t "$type" "${bits[@]}" -m "$fmt" -N "$pass" -C "$name" -f "$k/$name" || return 1
  done <<'EOF'
openssh_ed25519 ed25519 RFC4716 no
openssh_ed25519_enc ed25519 RFC4716 yes
openssh_rsa rsa RFC4716 no
openssh_rsa_enc rsa RFC4716 yes
openssh_ecdsa ecdsa RFC4716 no
openssh_ecdsa_enc ecdsa RFC4716 yes
pem_rsa rsa PEM no
pem_rsa_enc rsa PEM yes
pem_ecdsa ecdsa PEM no
pem_ecdsa_enc ecdsa PEM yes
pkcs8_rsa rsa PKCS8 no
pkcs8_rsa_enc rsa PKCS8 yes
pkcs8_ecdsa ecdsa PKCS8 no
unauthorized_ed25519 ed25519 RFC4716 no
EOF
  openssl genpkey -algorithm ed25519 -out "$k/pkcs8_ed25519" 2>/dev/null || return 1
  openssl pkcs8 -topk8 -v2 aes-256-cbc -in "$k/pkcs8_ed25519" -passout "pass:$SSHD_TEST_PASSPHRASE" \
    -out "$k/pkcs8_ed25519_enc" || return 1
  _sshd_ed25519_pub "$k/pkcs8_ed25519" pkcs8_ed25519 >"$k/pkcs8_ed25519.pub"
  _sshd_ed25519_pub "$k/pkcs8_ed25519_enc" pkcs8_ed25519_enc >"$k/pkcs8_ed25519_enc.pub"
  chmod 600 "$k"/*
  : >"$auth"
  for pub in "$k"/*.pub; do
    case $(basename "$pub") in unauthorized_*) continue ;; esac
    cat "$pub" >>"$auth"
  done
  chmod 644 "$auth"
}

# The user's home stays in one place, so that runs at the same time (CI and a
# developer's) can share the user: each test works in folders of its own there.
SSHD_TEST_HOME=/var/lib/quorin-ssh-test

_sshd_user() {
  local home=$SSHD_TEST_HOME
  if ! id "$SSHD_TEST_USER" >/dev/null 2>&1; then
    useradd -M -d "$home" -s /bin/bash "$SSHD_TEST_USER" || return 1
  elif [ "$(getent passwd "$SSHD_TEST_USER" | cut -d: -f6)" != "$home" ]; then
    usermod -d "$home" -s /bin/bash "$SSHD_TEST_USER" || return 1
  fi
  echo "$SSHD_TEST_USER:$SSHD_TEST_PASSWORD" | chpasswd || return 1
  mkdir -p "$home"
  # A quiet, predictable login shell.
  printf '%s\n' "PS1='$ '" "unset PROMPT_COMMAND" >"$home/.bash_profile"
  chown -R "$SSHD_TEST_USER:" "$home"
  chmod 755 "$home"
}

sshd_start() {
  # The test user must reach its home and keys: a checkout may sit below a
  # folder only root can enter, so the server's files live in a /tmp folder.
  local d
  d=$(mktemp -d /tmp/quorin-sshd.XXXXXX) || return 1
  _sshd_dir=$d
  ln -sfn "$d" "$QUORIN_TEST_RUN/sshd"
  mkdir -p "$d/authorized_keys" /run/sshd
  chmod 711 "$d"
  ssh-keygen -q -t ed25519 -N '' -C host -f "$d/host_ed25519" || return 1
  ssh-keygen -q -t ed25519 -N '' -C host-alt -f "$d/host_alt_ed25519" || return 1
  _sshd_keys "$d/keys" "$d/authorized_keys/$SSHD_TEST_USER" || return 1
  _sshd_user || return 1

  cat >"$d/sshd_config" <<EOF
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
PidFile none
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $d/authorized_keys/%u
StrictModes no
PermitRootLogin no
AllowUsers $SSHD_TEST_USER
MaxStartups 200
MaxSessions 50
MaxAuthTries 50
PrintMotd no
PrintLastLog no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
LogLevel VERBOSE
Subsystem sftp internal-sftp
EOF
  sed 's|^Subsystem sftp .*|Subsystem sftp cat >/dev/null|' "$d/sshd_config" >"$d/sshd_mute_config"

  local port mute
  port=$(_sshd_free_port) || return 1
  /usr/sbin/sshd -D -e -f "$d/sshd_config" -p "$port" 2>"$d/sshd.log" &
  _sshd_pids+=($!)
  mute=$(_sshd_free_port) || return 1
  /usr/sbin/sshd -D -e -f "$d/sshd_mute_config" -p "$mute" 2>"$d/sshd_mute.log" &
  _sshd_pids+=($!)
  _sshd_wait_port "$port" && _sshd_wait_port "$mute" || return 1

  export QUORIN_TEST_SSH_HOST=127.0.0.1
  export QUORIN_TEST_SSH_PORT=$port QUORIN_TEST_SSH_MUTE_PORT=$mute
  export QUORIN_TEST_SSH_USER=$SSHD_TEST_USER QUORIN_TEST_SSH_PASSWORD=$SSHD_TEST_PASSWORD
  export QUORIN_TEST_SSH_HOME="$SSHD_TEST_HOME" QUORIN_TEST_SSH_KEYS="$d/keys"
  export QUORIN_TEST_SSH_PASSPHRASE=$SSHD_TEST_PASSPHRASE
  export QUORIN_TEST_SSH_HOSTKEY="$d/host_ed25519" QUORIN_TEST_SSH_ALT_HOSTKEY="$d/host_alt_ed25519"
  export QUORIN_TEST_SSHD=/usr/sbin/sshd QUORIN_TEST_SSHD_CONFIG="$d/sshd_config"
}

sshd_stop() {
  local pid
  for pid in "${_sshd_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  _sshd_pids=()
  [ -n "${_sshd_dir:-}" ] && rm -rf "$_sshd_dir"
  _sshd_dir=
}
