#!/usr/bin/env python3
"""A private Dovecot (POP3, POP3S, IMAP, IMAPS, LMTP, SASL) and Postfix (SMTP) on loopback.

    mailserver.py start DIR                    fresh servers; writes DIR/env
    mailserver.py stop DIR                     stops them (safe to repeat)
    mailserver.py status DIR                   exit 0 while every port answers
    mailserver.py add-user DIR NAME PASSWORD   a mailbox NAME@<domain>
    mailserver.py add-token DIR USER SECONDS   an OAuth access token for USER,
                                               valid SECONDS (0: expired)

Everything lives under DIR (nothing in /etc is touched, no standard port is
used): a test CA with two server certificates, the configurations, the queue,
the mailboxes and the logs. scripts/oauthserver.py runs beside them as the
OAuth 2.0 provider: Dovecot asks it about XOAUTH2 and OAUTHBEARER tokens
(for POP3 directly, for SMTP through Postfix's SASL socket), and it serves a
device-authorization and token endpoint over HTTPS. Ports are chosen free at start. The servers need
root (Postfix's master and Dovecot drop privileges per service); without root
`start` says so and leaves no DIR/env, so the tests that need servers skip,
unless CI is set, where it fails.
"""

import grp
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DOMAIN = "example.test"
HOST = "127.0.0.1"
# A second loopback address, so Dovecot can pick the wrong-host certificate
# by local address (it has no per-port certificate).
WRONG_HOST_ADDRESS = "127.0.0.2"
WRONG_HOST_NAME = "wrong.example"
# The ports served on WRONG_HOST_ADDRESS.
WRONG_HOST_PORTS = ("POP3S_WRONG_HOST_PORT", "IMAPS_WRONG_HOST_PORT")
START_TIMEOUT = 30.0
START_ATTEMPTS = 3
# Marks DIR as this script's, so `start` empties no other directory.
MARKER = ".qb-mailserver"
SHORT_ROOT_PREFIX = "qb-mail-"
STOP_TIMEOUT = 15.0
# Big-file tests send a few hundred MB of base64.
MESSAGE_SIZE_LIMIT = 1024 * 1024 * 1024
# Postfix's own default, served on a port of its own: what a real server
# allows, for the tests of files stored in parts.
DEFAULT_MESSAGE_SIZE_LIMIT = 10240000
# Unix socket paths are limited to 108 bytes; Dovecot's longest name below
# base_dir is about 30.
MAX_BASE_DIR_LENGTH = 70


class HarnessError(Exception):
    pass


def log(text):
    print("mailserver: " + text, flush=True)


# ---------------------------------------------------------------- layout


class Layout:
    """Paths below the server root (DIR itself, or a short directory under
    /tmp when DIR is too deep for socket paths or not reachable by the
    unprivileged server users)."""

    def __init__(self, root):
        self.root = root
        self.tls = os.path.join(root, "tls")
        self.ca_cert = os.path.join(self.tls, "ca.pem")
        self.server_cert = os.path.join(self.tls, "server.pem")
        self.server_key = os.path.join(self.tls, "server.key")
        self.wrong_cert = os.path.join(self.tls, "wrong-host.pem")
        self.wrong_key = os.path.join(self.tls, "wrong-host.key")
        self.users = os.path.join(root, "users")
        self.mail = os.path.join(root, "mail")
        self.logs = os.path.join(root, "logs")
        self.dovecot = os.path.join(root, "dovecot")
        self.dovecot_conf = os.path.join(self.dovecot, "dovecot.conf")
        self.dovecot_base = os.path.join(self.dovecot, "run")
        self.dovecot_state = os.path.join(self.dovecot, "state")
        self.dovecot_log = os.path.join(self.logs, "dovecot.log")
        self.postfix = os.path.join(root, "postfix")
        self.postfix_conf = os.path.join(self.postfix, "conf")
        self.postfix_queue = os.path.join(self.postfix, "queue")
        self.postfix_data = os.path.join(self.postfix, "data")
        self.postfix_log = os.path.join(self.logs, "postfix.log")
        self.oauth = os.path.join(root, "oauth")
        self.oauth_conf = os.path.join(self.dovecot, "dovecot-oauth2.conf.ext")
        self.oauth_pid = os.path.join(self.oauth, "server.pid")
        self.oauth_log = os.path.join(self.logs, "oauth.log")


def root_pointer(dir_):
    return os.path.join(dir_, "root")


def env_path(dir_):
    return os.path.join(dir_, "env")


def read_env(dir_):
    env = {}
    try:
        with open(env_path(dir_), encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    env[key] = value
    except FileNotFoundError:
        pass
    return env


def current_root(dir_):
    """The server root of the last start in DIR, or None."""
    try:
        with open(root_pointer(dir_), encoding="utf-8") as f:
            root = f.read().strip()
    except FileNotFoundError:
        return None
    return root or None


def reachable_by_others(path):
    """Whether every directory above PATH lets other users pass."""
    path = os.path.abspath(path)
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return True
        st = os.stat(parent)
        if not st.st_mode & 0o001:
            return False
        path = parent


def choose_root(dir_):
    candidate = os.path.abspath(dir_)
    base_dir = Layout(candidate).dovecot_base
    if len(base_dir) <= MAX_BASE_DIR_LENGTH and reachable_by_others(candidate):
        return candidate
    return tempfile.mkdtemp(prefix=SHORT_ROOT_PREFIX, dir="/tmp")


# ---------------------------------------------------------------- helpers


def free_port(address):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def free_ports(address, count, taken):
    ports = []
    while len(ports) < count:
        port = free_port(address)
        if port not in taken and port not in ports:
            ports.append(port)
    return ports


def port_accepts(address, port):
    try:
        with socket.create_connection((address, port), timeout=1.0):
            return True
    except OSError:
        return False


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=60, **kwargs)


def run_daemon(args, log_path):
    """Runs a command that leaves a daemon behind: its output goes to a file,
    as a pipe would stay open as long as the daemon lives."""
    with open(log_path, "ab") as out:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, timeout=60)
    if result.returncode != 0:
        raise HarnessError("%s failed (exit %d):\n%s" % (
            " ".join(args), result.returncode, tail(log_path)))


def write_file(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie child of ours counts as gone.
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().split(") ", 1)[1][:1] != "Z"
    except (OSError, IndexError):
        return False


def read_pid(path):
    try:
        with open(path, encoding="utf-8") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def tail(path, lines=40):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# ---------------------------------------------------------------- TLS


def make_certificates(lay):
    """A fresh CA and two server certificates signed by it: one for
    localhost/127.0.0.1, one for another host name."""
    os.makedirs(lay.tls, mode=0o755)
    ca_key = os.path.join(lay.tls, "ca.key")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-days", "7", "-subj", "/CN=Quillbox Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", ca_key, "-out", lay.ca_cert])
    for cert, key, cn, san in (
            (lay.server_cert, lay.server_key, "localhost",
             "DNS:localhost,IP:127.0.0.1"),
            (lay.wrong_cert, lay.wrong_key, WRONG_HOST_NAME,
             "DNS:" + WRONG_HOST_NAME)):
        csr = key + ".csr"
        ext = key + ".ext"
        run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes",
             "-subj", "/CN=" + cn, "-keyout", key, "-out", csr])
        write_file(ext, "basicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=%s\n" % san)
        run(["openssl", "x509", "-req", "-in", csr, "-CA", lay.ca_cert,
             "-CAkey", ca_key, "-CAcreateserial", "-days", "7",
             "-extfile", ext, "-out", cert])
        os.remove(csr)
        os.remove(ext)
        os.chmod(key, 0o600)


# ---------------------------------------------------------------- Dovecot


# Each user's storage quota in KiB (100 GiB), as IMAP's GETQUOTAROOT tells it.
QUOTA_KIB = 100 * 1024 * 1024


def dovecot_config(lay, ports, mail_uid, mail_gid):
    return f"""# Written by scripts/mailserver.py for one test run.
base_dir = {lay.dovecot_base}
state_dir = {lay.dovecot_state}
log_path = {lay.dovecot_log}
info_log_path = {lay.dovecot_log}
listen = {HOST}
protocols = pop3 imap lmtp
first_valid_uid = 1
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 apop xoauth2 oauthbearer
auth_verbose = yes
# Tests try wrong passwords on purpose: no failure delay, no growing penalty.
auth_failure_delay = 0
hostname = mail.{DOMAIN}
mail_location = maildir:{lay.mail}/%u
# A storage quota, so that IMAP clients can show the free space (QUOTA,
# RFC 9208); far above what any test stores.
mail_plugins = $mail_plugins quota
protocol imap {{
  mail_plugins = $mail_plugins imap_quota
}}
plugin {{
  quota = count:User quota
  quota_rule = *:storage={QUOTA_KIB}k
  quota_vsizes = yes
}}
ssl = yes
ssl_cert = <{lay.server_cert}
ssl_key = <{lay.server_key}
local {WRONG_HOST_ADDRESS} {{
  ssl_cert = <{lay.wrong_cert}
  ssl_key = <{lay.wrong_key}
}}
# One passwd-file per user, named by the user: Dovecot reads a changed file
# at most once a second, but a new file at its first lookup, so users added
# while the servers run can log in at once.
# Tokens are asked about only for the two token mechanisms: a password
# login never reaches the introspection server.
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {lay.oauth_conf}
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {lay.users}/%u
}}
userdb {{
  driver = static
  args = uid={mail_uid} gid={mail_gid} home={lay.mail}/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    address = {HOST}
    port = {ports["POP3_PORT"]}
  }}
  inet_listener pop3s {{
    address = {HOST}
    port = {ports["POP3S_PORT"]}
    ssl = yes
  }}
  inet_listener pop3s-wrong-host {{
    address = {WRONG_HOST_ADDRESS}
    port = {ports["POP3S_WRONG_HOST_PORT"]}
    ssl = yes
  }}
}}
# IMAP (STARTTLS offered on the plain port) and IMAP over TLS from the first
# byte; the folder's mailboxes live beside INBOX in the same maildir.
service imap-login {{
  inet_listener imap {{
    address = {HOST}
    port = {ports["IMAP_PORT"]}
  }}
  inet_listener imaps {{
    address = {HOST}
    port = {ports["IMAPS_PORT"]}
    ssl = yes
  }}
  inet_listener imaps-wrong-host {{
    address = {WRONG_HOST_ADDRESS}
    port = {ports["IMAPS_WRONG_HOST_PORT"]}
    ssl = yes
  }}
}}
namespace inbox {{
  inbox = yes
  mailbox Trash {{
    special_use = \\Trash
  }}
}}
service lmtp {{
  unix_listener lmtp {{
    mode = 0666
  }}
}}
service auth {{
  unix_listener auth-client {{
    mode = 0666
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
"""


def oauth2_config(ports):
    return f"""# Written by scripts/mailserver.py: tokens checked by introspection.
introspection_mode = post
introspection_url = http://{HOST}:{ports["OAUTH_INTROSPECT_PORT"]}/introspect
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
scope = mail
"""


# ---------------------------------------------------------------- OAuth


def start_oauth(lay, ports):
    """The introspection and token server, in the background; Dovecot is
    started after it, and it is stopped with the servers."""
    os.makedirs(lay.oauth, mode=0o755)
    out = open(lay.oauth_log, "ab")
    try:
        process = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "oauthserver.py"),
             lay.oauth, str(ports["OAUTH_INTROSPECT_PORT"]),
             str(ports["OAUTH_TOKEN_PORT"]), lay.server_cert, lay.server_key],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
    finally:
        out.close()
    write_file(lay.oauth_pid, "%d\n" % process.pid)
    for key in ("OAUTH_INTROSPECT_PORT", "OAUTH_TOKEN_PORT"):
        if not wait_until(lambda: port_accepts(HOST, ports[key])
                          or process.poll() is not None, 10.0) \
                or process.poll() is not None:
            raise HarnessError("oauthserver.py did not start:\n" + tail(lay.oauth_log))


def oauth_pid(lay):
    return read_pid(lay.oauth_pid)


def start_dovecot(lay, ports):
    mail_user = pwd.getpwnam("mail")
    dovecot_gid = grp.getgrnam("dovecot").gr_gid
    for path in (lay.dovecot, lay.dovecot_state):
        os.makedirs(path, mode=0o755, exist_ok=True)
    os.makedirs(lay.mail, mode=0o700)
    os.chown(lay.mail, mail_user.pw_uid, mail_user.pw_gid)
    # Dovecot's auth process (user dovecot) reads the plain-text passwords.
    os.makedirs(lay.users, mode=0o750)
    os.chown(lay.users, 0, dovecot_gid)
    write_file(lay.dovecot_conf,
               dovecot_config(lay, ports, mail_user.pw_uid, mail_user.pw_gid))
    write_file(lay.oauth_conf, oauth2_config(ports))
    run_daemon(["dovecot", "-c", lay.dovecot_conf],
               os.path.join(lay.logs, "dovecot-start.log"))


def dovecot_pid(lay):
    return read_pid(os.path.join(lay.dovecot_base, "master.pid"))


# ---------------------------------------------------------------- Postfix

# Debian's service list, chroot off (the queue is not a chroot tree). The two
# smtpd services listen on the chosen ports; the second never offers STARTTLS.
POSTFIX_SERVICES = """\
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


def postfix_main_cf(lay):
    return f"""# Written by scripts/mailserver.py for one test run.
compatibility_level = 3.6
queue_directory = {lay.postfix_queue}
data_directory = {lay.postfix_data}
meta_directory = /etc/postfix
maillog_file = {lay.postfix_log}
maillog_file_prefixes = {lay.logs}
myhostname = mail.{DOMAIN}
mydomain = {DOMAIN}
myorigin = $mydomain
mydestination =
inet_interfaces = {HOST}
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost =
smtp_dns_support_level = disabled
smtpd_peername_lookup = no
local_recipient_maps =
local_transport = error:local delivery is disabled
alias_maps =
alias_database =
biff = no
virtual_mailbox_domains = {DOMAIN}
virtual_transport = lmtp:unix:{lay.dovecot_base}/lmtp
message_size_limit = {MESSAGE_SIZE_LIMIT}
mailbox_size_limit = 0
virtual_mailbox_limit = 0
smtpd_banner = $myhostname ESMTP
smtpd_tls_cert_file = {lay.server_cert}
smtpd_tls_key_file = {lay.server_key}
smtpd_tls_security_level = may
smtpd_tls_loglevel = 1
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {lay.dovecot_base}/auth-client
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
"""


def postfix_master_cf(ports):
    return (f"{HOST}:{ports['SMTP_PORT']} inet n - n - - smtpd\n"
            f"{HOST}:{ports['SMTP_NO_STARTTLS_PORT']} inet n - n - - smtpd\n"
            "  -o syslog_name=postfix/smtp-no-starttls\n"
            "  -o smtpd_tls_security_level=none\n"
            f"{HOST}:{ports['SMTP_DEFAULT_LIMIT_PORT']} inet n - n - - smtpd\n"
            "  -o syslog_name=postfix/smtp-default-limit\n"
            f"  -o message_size_limit={DEFAULT_MESSAGE_SIZE_LIMIT}\n"
            f"{HOST}:{ports['SMTPS_PORT']} inet n - n - - smtpd\n"
            "  -o syslog_name=postfix/smtps\n"
            "  -o smtpd_tls_wrappermode=yes\n"
            + POSTFIX_SERVICES)


def start_postfix(lay, ports):
    postfix_user = pwd.getpwnam("postfix")
    for path in (lay.postfix, lay.postfix_conf, lay.postfix_queue):
        os.makedirs(path, mode=0o755, exist_ok=True)
    os.makedirs(lay.postfix_data, mode=0o700)
    os.chown(lay.postfix_data, postfix_user.pw_uid, postfix_user.pw_gid)
    main_cf = os.path.join(lay.postfix_conf, "main.cf")
    master_cf = os.path.join(lay.postfix_conf, "master.cf")
    write_file(main_cf, postfix_main_cf(lay))
    write_file(master_cf, postfix_master_cf(ports))
    # Postfix waits until a configuration file is a few seconds old (it may
    # still be being edited); these are complete, so date them back.
    past = time.time() - 60
    for path in (main_cf, master_cf):
        os.utime(path, (past, past))
    run_daemon(["postfix", "-c", lay.postfix_conf, "start"],
               os.path.join(lay.logs, "postfix-start.log"))


def postfix_pid(lay):
    return read_pid(os.path.join(lay.postfix_queue, "pid", "master.pid"))


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def stop_servers(lay):
    """Ends both master processes (each takes its children along), killing
    what does not go in time."""
    pids = [pid for pid in (postfix_pid(lay), dovecot_pid(lay), oauth_pid(lay))
            if pid is not None and pid_alive(pid)]

    def all_gone():
        return not any(pid_alive(pid) for pid in pids)

    signal_all(pids, signal.SIGTERM)
    if not wait_until(all_gone, STOP_TIMEOUT):
        signal_all([pid for pid in pids if pid_alive(pid)], signal.SIGKILL)
        if not wait_until(all_gone, STOP_TIMEOUT):
            raise HarnessError("could not stop processes %s" % pids)
    # Let init reap the daemons, so no "<defunct>" entry is left to puzzle.
    wait_until(lambda: not any(os.path.exists("/proc/%d" % pid) for pid in pids), 2.0)


# ---------------------------------------------------------------- commands


def wait_ready(lay, ports, address_of, deadline):
    sockets = [os.path.join(lay.dovecot_base, "lmtp"),
               os.path.join(lay.dovecot_base, "auth-client")]
    pending = dict(ports)
    while True:
        for key in list(pending):
            if port_accepts(address_of(key), pending[key]):
                del pending[key]
        missing = [s for s in sockets if not os.path.exists(s)]
        if not pending and not missing:
            return
        if time.monotonic() > deadline:
            raise HarnessError("not ready in %d s: %s" % (
                START_TIMEOUT, ", ".join(list(pending) + missing)))
        time.sleep(0.05)


def cmd_stop(dir_):
    root = current_root(dir_)
    try:
        os.remove(env_path(dir_))
    except FileNotFoundError:
        pass
    if root is None:
        return 0
    lay = Layout(root)
    stop_servers(lay)
    if root != dir_ and os.path.basename(root).startswith(SHORT_ROOT_PREFIX):
        # The tree under /tmp goes; its logs stay in DIR for debugging.
        if os.path.isdir(lay.logs):
            shutil.rmtree(os.path.join(dir_, "logs"), ignore_errors=True)
            shutil.copytree(lay.logs, os.path.join(dir_, "logs"))
        shutil.rmtree(root, ignore_errors=True)
    os.remove(root_pointer(dir_))
    return 0


def unavailable(reason):
    if os.environ.get("CI"):
        log(reason)
        return 1
    log(reason + "; tests that need the mail servers will be skipped")
    return 0


def prepare_dir(dir_):
    """Empties DIR for a fresh run. Only a directory this script made (it
    holds the marker) or an empty one is emptied."""
    os.makedirs(dir_, exist_ok=True)
    marker = os.path.join(dir_, MARKER)
    names = os.listdir(dir_)
    if names and MARKER not in names:
        raise HarnessError("%s is not empty and was not made by this script" % dir_)
    for name in names:
        path = os.path.join(dir_, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    write_file(marker, "scripts/mailserver.py works here\n")


def start_once(dir_, deadline):
    """One attempt: a fresh tree, fresh certificates, free ports, both
    servers. Returns the env entries; on failure stops what it started."""
    prepare_dir(dir_)
    root = choose_root(dir_)
    with open(root_pointer(dir_), "w", encoding="utf-8") as f:
        f.write(root + "\n")
    lay = Layout(root)
    os.chmod(root, 0o755)
    os.makedirs(lay.logs, mode=0o755)
    if root != dir_:
        log("server tree in " + root)

    wrong_port = free_ports(WRONG_HOST_ADDRESS, 2, [])
    plain = free_ports(HOST, 10, wrong_port)
    ports = {
        "POP3_PORT": plain[0],
        "POP3S_PORT": plain[1],
        "POP3S_WRONG_HOST_PORT": wrong_port[0],
        "SMTP_PORT": plain[2],
        "SMTP_NO_STARTTLS_PORT": plain[3],
        "SMTP_DEFAULT_LIMIT_PORT": plain[4],
        "IMAP_PORT": plain[5],
        "IMAPS_PORT": plain[6],
        "IMAPS_WRONG_HOST_PORT": wrong_port[1],
        "SMTPS_PORT": plain[7],
        "OAUTH_INTROSPECT_PORT": plain[8],
        "OAUTH_TOKEN_PORT": plain[9],
    }

    def address_of(key):
        return WRONG_HOST_ADDRESS if key in WRONG_HOST_PORTS else HOST

    try:
        make_certificates(lay)
        start_oauth(lay, ports)
        start_dovecot(lay, ports)
        start_postfix(lay, ports)
        wait_ready(lay, ports, address_of, deadline)
    except (HarnessError, OSError, subprocess.SubprocessError, KeyError) as e:
        log("start failed: %s" % e)
        if isinstance(e, subprocess.CalledProcessError) and e.stdout:
            log(e.stdout.decode(errors="replace"))
        for path in (lay.dovecot_log, lay.postfix_log, lay.oauth_log):
            text = tail(path)
            if text:
                log("--- " + path + "\n" + text)
        cmd_stop(dir_)
        return None

    env = dict(ports)
    env.update({
        "HOST": HOST,
        "POP3S_WRONG_HOST_ADDRESS": WRONG_HOST_ADDRESS,
        "WRONG_HOST_NAME": WRONG_HOST_NAME,
        "DOMAIN": DOMAIN,
        "CA_FILE": lay.ca_cert,
        "SERVER_ROOT": root,
        "USERS_DIR": lay.users,
        "MAIL_DIR": lay.mail,
        "DOVECOT_CONF": lay.dovecot_conf,
        "POSTFIX_CONF": lay.postfix_conf,
        "LOG_DIR": lay.logs,
        "OAUTH_DIR": lay.oauth,
    })
    return env


def cmd_start(dir_):
    began = time.monotonic()
    if os.path.isdir(dir_):
        cmd_stop(dir_)
    if os.geteuid() != 0:
        return unavailable("the mail servers need root")
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    for tool in ("dovecot", "postfix", "openssl"):
        if shutil.which(tool) is None:
            return unavailable(tool + " is not installed (scripts/setup.sh)")

    # A port chosen free may be taken before a server binds it: try again.
    env = None
    for _ in range(START_ATTEMPTS):
        env = start_once(dir_, began + START_TIMEOUT)
        if env is not None or time.monotonic() > began + START_TIMEOUT:
            break
    if env is None:
        return 1
    # Written last and renamed into place: its presence means "servers up".
    tmp = env_path(dir_) + ".tmp"
    write_file(tmp, "".join("%s=%s\n" % kv for kv in sorted(env.items())))
    os.replace(tmp, env_path(dir_))
    log("started in %.2f s (pop3 %s, pop3s %s, pop3s wrong host %s:%s, "
        "imap %s, imaps %s, imaps wrong host %s, "
        "smtp %s, smtp without STARTTLS %s, smtp at %d bytes %s, smtps %s, "
        "oauth introspection %s, oauth token endpoint %s)" % (
            time.monotonic() - began, env["POP3_PORT"], env["POP3S_PORT"],
            WRONG_HOST_ADDRESS, env["POP3S_WRONG_HOST_PORT"],
            env["IMAP_PORT"], env["IMAPS_PORT"], env["IMAPS_WRONG_HOST_PORT"],
            env["SMTP_PORT"], env["SMTP_NO_STARTTLS_PORT"],
            DEFAULT_MESSAGE_SIZE_LIMIT, env["SMTP_DEFAULT_LIMIT_PORT"],
            env["SMTPS_PORT"], env["OAUTH_INTROSPECT_PORT"], env["OAUTH_TOKEN_PORT"]))
    return 0


def cmd_status(dir_):
    env = read_env(dir_)
    if not env:
        log("not running")
        return 1
    down = [key for key in env if key.endswith("_PORT") and not port_accepts(
        env["POP3S_WRONG_HOST_ADDRESS"] if key in WRONG_HOST_PORTS
        else env["HOST"], int(env[key]))]
    if down:
        log("not answering: " + ", ".join(down))
        return 1
    log("running")
    return 0


def valid_local_part(name):
    allowed = set("abcdefghijklmnopqrstuvwxyz0123456789.-_")
    return bool(name) and set(name) <= allowed and not name.startswith(".")


def cmd_add_user(dir_, name, password):
    env = read_env(dir_)
    if not env:
        log("not running (no %s)" % env_path(dir_))
        return 1
    local, _, domain = name.partition("@")
    if domain and domain != env["DOMAIN"]:
        log("user must be in " + env["DOMAIN"])
        return 2
    if not valid_local_part(local):
        log("user name must be lower-case letters, digits, '.', '-', '_'")
        return 2
    if not password or any(c in password for c in ":\r\n\0"):
        log("password must not be empty or hold ':' or a line break")
        return 2
    user = "%s@%s" % (local, env["DOMAIN"])
    users = env["USERS_DIR"]
    st = os.stat(users)
    # Written aside, then linked into place: the link fails when the user
    # exists, and Dovecot never sees half a line.
    fd, tmp = tempfile.mkstemp(dir=users, prefix=".new-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("%s:{PLAIN}%s::::::\n" % (user, password))
        os.chown(tmp, st.st_uid, st.st_gid)
        os.chmod(tmp, 0o640)
        try:
            os.link(tmp, os.path.join(users, user))
        except FileExistsError:
            log("user %s exists" % user)
            return 1
    finally:
        os.remove(tmp)
    print(user)
    return 0


def cmd_add_token(dir_, user, seconds):
    """An access token as the provider would issue it; printed."""
    env = read_env(dir_)
    if not env:
        log("not running (no %s)" % env_path(dir_))
        return 1
    if not valid_local_part(user.partition("@")[0]) or not seconds.lstrip("-").isdigit():
        log("usage: add-token DIR USER SECONDS")
        return 2
    token = secrets.token_urlsafe(32)
    path = os.path.join(env["OAUTH_DIR"], "tokens", token)
    write_file(path + ".tmp", "%s %d access\n" % (user, int(time.time()) + int(seconds)))
    os.replace(path + ".tmp", path)
    print(token)
    return 0


def main(argv):
    usage = ("usage: mailserver.py start DIR | stop DIR | status DIR | "
             "add-user DIR NAME PASSWORD | add-token DIR USER SECONDS")
    if len(argv) < 3:
        print(usage, file=sys.stderr)
        return 2
    command, dir_ = argv[1], os.path.abspath(argv[2])
    if command == "start" and len(argv) == 3:
        return cmd_start(dir_)
    if command == "stop" and len(argv) == 3:
        return cmd_stop(dir_) if os.path.isdir(dir_) else 0
    if command == "status" and len(argv) == 3:
        return cmd_status(dir_)
    if command == "add-user" and len(argv) == 5:
        return cmd_add_user(dir_, argv[3], argv[4])
    if command == "add-token" and len(argv) == 5:
        return cmd_add_token(dir_, argv[3], argv[4])
    print(usage, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except HarnessError as e:
        log(str(e))
        sys.exit(1)
