#!/usr/bin/env python3
"""Checks that scripts/package-windows.sh signs the release package's executable.

Usage: check_signing.py SOURCE_ROOT EXE

Makes throw-away certificates with openssl (a self-signed one for code signing, one for
web servers only, and an expired code-signing one), then packs the built executable
through the package script, unsigned and signed (twice), with no network (no
time-stamping; an unreachable time-stamping server is one on a closed local port):

- the signed executable verifies with osslsigncode against the certificate as the only
  trusted root, and SHA256SUMS lists the signed file;
- the unsigned package is the same bytes twice; removing the signature (osslsigncode
  remove-signature) gives the unsigned package's executable, for both signed runs;
- the README names the signer and how to check; the unsigned one says it is not signed;
- the password is on no command line and in no environment of the programs the script
  starts (stand-ins first on PATH record both), in no output and in no package;
- a wrong password, a certificate that is not for code signing, an expired one, an
  unreachable time-stamping server, and signing without a time-stamping server unless
  KELVANE_SIGN_NO_TIMESTAMP=1 asks for it, each fail the script with a message and leave
  nothing; a signing without a time stamp warns, and its README says until when it holds;
- the signed program still starts under Wine: its window appears.

Runs inside a Wine prefix of its own (tests/common/wine-run --shell), in a folder under
HOME; prints "N passed, N failed" and exits non-zero on any failure.
"""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import time
import zipfile

passed = failed = 0

# A password with blanks and shell characters, so that any place that passes it on shows.
PASSWORD = "k3lv4ne $(echo pw) 'sign'"
SIGNER = "Corvantis Test Signing"


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
        print("ok     " + what)
    else:
        failed += 1
        print("FAILED " + what)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_certificates(folder):
    """Three .p12 files, all with PASSWORD: good, web-server-only and expired."""
    os.makedirs(folder)
    password_file = os.path.join(folder, "password.txt")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")

    def pack(name, key, cert):
        p12 = os.path.join(folder, name + ".p12")
        result = run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                      "-passout", "file:" + password_file])
        assert result.returncode == 0, result.stderr
        return p12

    def self_signed(name, subject, usage):
        key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
        result = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "30", "-nodes",
                      "-keyout", key, "-out", cert, "-subj", subject,
                      "-addext", "extendedKeyUsage=" + usage, "-addext", "keyUsage=digitalSignature"])
        assert result.returncode == 0, result.stderr
        return cert, pack(name, key, cert)

    good_cert, good = self_signed("good", "/CN=%s/O=Corvantis" % SIGNER, "codeSigning")
    _, web_only = self_signed("web", "/CN=Web Server Only", "serverAuth")

    # openssl 3.0's req cannot date a certificate in the past; its ca command can.
    ca = os.path.join(folder, "ca")
    os.makedirs(ca)
    open(os.path.join(ca, "index.txt"), "w").close()
    with open(os.path.join(ca, "serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(ca, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                "default_md = sha256\npolicy = p\nx509_extensions = x\nunique_subject = no\n"
                "[p]\ncommonName = supplied\n[x]\nextendedKeyUsage = codeSigning\nkeyUsage = digitalSignature\n")
    key = os.path.join(ca, "expired.key")
    result = run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                  "-out", os.path.join(ca, "expired.csr"), "-subj", "/CN=Expired Signer"])
    assert result.returncode == 0, result.stderr
    result = run(["openssl", "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "expired.key",
                  "-in", "expired.csr", "-out", "expired.pem",
                  "-startdate", "20200101000000Z", "-enddate", "20210101000000Z"], cwd=ca)
    assert result.returncode == 0, result.stderr
    expired = pack("expired", key, os.path.join(ca, "expired.pem"))

    wrong_password_file = os.path.join(folder, "wrong-password.txt")
    with open(wrong_password_file, "w") as f:
        f.write("not the password\n")

    return good_cert, good, web_only, expired, password_file, wrong_password_file


def recording_path(folder, log):
    """A folder of stand-ins for the programs the script starts, each writing its command
    line and environment to log and then running the real program."""
    os.makedirs(folder)
    for name in ("openssl", "osslsigncode", "python3", "mv", "cmp", "cat", "rm", "mktemp", "sed", "date",
                 "grep", "head", "tr", "cut"):
        real = shutil.which(name)
        if real is None:
            continue
        stand_in = os.path.join(folder, name)
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\n{ printf '%%s\\n' \"$0 $*\"; env; } >> '%s'\nexec '%s' \"$@\"\n" % (log, real))
        os.chmod(stand_in, stat.S_IRWXU)
    return folder + os.pathsep + os.environ["PATH"]


def package(root, exe, dist, env_extra, path=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVANE_SIGN_")}
    env.update({"SOURCE_DATE_EPOCH": "1797829878", "DIST_DIR": dist})
    env.update(env_extra)
    if path:
        env["PATH"] = path
    return run(["bash", os.path.join(root, "scripts", "package-windows.sh"), "--exe", exe], env=env)


def unpack(package_path):
    with zipfile.ZipFile(package_path) as z:
        return {i.filename.split("/", 1)[1]: z.read(i) for i in z.infolist()}


def window_appears(exe, work):
    """Starts exe under Wine and waits (up to two minutes) for its visible main window."""
    wine = os.environ.get("KELVANE_WINE")
    if not wine:
        print("no KELVANE_WINE: not run in a Wine prefix (tests/common/wine-run --shell)")
        return False

    xvfb = None
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        env["DISPLAY"] = ":" + os.read(read_end, 16).decode().strip()
        os.close(read_end)

    app = subprocess.Popen([wine, exe], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = False
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not seen and app.poll() is None:
            found = run(["xdotool", "search", "--onlyvisible", "--name", "^ZAVO Kelvane$"], env=env)
            seen = found.returncode == 0 and found.stdout.strip() != ""
            time.sleep(0.5)
    finally:
        wineserver = os.environ.get("KELVANE_WINESERVER")
        if wineserver:
            run([wineserver, "-k"], env=env)
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            app.kill()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    return seen


def main():
    root, built_exe = sys.argv[1], sys.argv[2]
    work = os.path.join(os.environ["HOME"], "signing-check")
    good_cert, good, web_only, expired, password_file, wrong_password_file = make_certificates(os.path.join(work, "certs"))
    name = "ZAVO-Kelvane-1.1.0-win64.zip"
    # No network here: signed without a time stamp, which must be asked for.
    signing = {"KELVANE_SIGN_PKCS12": good, "KELVANE_SIGN_PASSWORD_FILE": password_file, "KELVANE_SIGN_NO_TIMESTAMP": "1"}
    expires = run(["openssl", "x509", "-in", good_cert, "-noout", "-enddate"]).stdout.strip().split("=", 1)[1]
    valid_until = run(["date", "-u", "-d", expires, "+%Y-%m-%d"]).stdout.strip()

    # Unsigned, as today: one line says so.
    unsigned_dist = os.path.join(work, "unsigned")
    result = package(root, built_exe, unsigned_dist, {})
    check(result.returncode == 0, "unsigned packing ran: " + result.stderr.strip())
    check(result.stderr.count("not signed") == 1, "one line says the package is not signed: " + result.stderr.strip())
    unsigned = unpack(os.path.join(unsigned_dist, name))
    time.sleep(2.1)             # zip times have two-second steps: a wall-clock time would show
    again_dist = os.path.join(work, "unsigned-again")
    result = package(root, built_exe, again_dist, {})
    with open(os.path.join(unsigned_dist, name), "rb") as a, open(os.path.join(again_dist, name), "rb") as b:
        check(result.returncode == 0 and a.read() == b.read(), "packing unsigned twice gives the same bytes")

    # Signed, twice, with every program the script starts recorded.
    log = os.path.join(work, "started.log")
    path = recording_path(os.path.join(work, "stand-ins"), log)
    signed_runs = []
    for run_name in ("signed", "signed-again"):
        dist = os.path.join(work, run_name)
        result = package(root, built_exe, dist, signing, path)
        check(result.returncode == 0, "%s packing ran: %s" % (run_name, result.stderr.strip()))
        check(sorted(os.listdir(dist)) == [name], "%s: only the package is left %s" % (run_name, os.listdir(dist)))
        check(PASSWORD not in result.stdout + result.stderr, "%s: the password is not in the script's output" % run_name)
        check("warning: the signature has no time stamp" in result.stderr and valid_until in result.stderr,
              "%s: a warning says the signature has no time stamp and holds until %s" % (run_name, valid_until))
        signed_runs.append(os.path.join(dist, name))
        time.sleep(1.1)         # another signing time

    with open(log, encoding="utf-8", errors="replace") as f:
        started = f.read()
    check("osslsigncode sign" in started and "openssl pkcs12" in started, "the stand-ins saw openssl and osslsigncode run")
    check(PASSWORD not in started and "k3lv4ne" not in started,
          "the password is on no command line and in no environment of a program the script started")

    signed = unpack(signed_runs[0])
    again = unpack(signed_runs[1])
    check(sorted(signed) == sorted(unsigned) == ["LICENSE.txt", "README.txt", "SHA256SUMS", "ZAVO Kelvane.exe"],
          "both packages hold the same four files")
    for files, what in ((signed, "signed"), (unsigned, "unsigned")):
        check(all(PASSWORD.encode() not in data and b"k3lv4ne" not in data for data in files.values()),
              "the password is in no file of the %s package" % what)

    signed_exe = os.path.join(work, "signed.exe")
    with open(signed_exe, "wb") as f:
        f.write(signed["ZAVO Kelvane.exe"])

    verify = run(["osslsigncode", "verify", "-CAfile", good_cert, "-in", signed_exe])
    check(verify.returncode == 0 and "Signature verification: ok" in verify.stdout,
          "osslsigncode verifies the signature against the certificate as the trusted root"
          + ("" if verify.returncode == 0 else ":\n" + verify.stdout[-600:] + verify.stderr[-600:]))
    check("Calculated message digest" in verify.stdout and "MISMATCH" not in verify.stdout,
          "the signature's digest is the file's")
    check(verify.stdout.count("Subject: /CN=%s" % SIGNER) >= 1, "the signer is " + SIGNER)

    tampered = bytearray(signed["ZAVO Kelvane.exe"])
    tampered[0x400] ^= 0xFF
    tampered_exe = os.path.join(work, "tampered.exe")
    with open(tampered_exe, "wb") as f:
        f.write(tampered)
    verify = run(["osslsigncode", "verify", "-CAfile", good_cert, "-in", tampered_exe])
    check(verify.returncode != 0, "a changed byte in the signed file fails verification (the signature covers it)")

    sums = {l[66:]: l[:64] for l in signed["SHA256SUMS"].decode("ascii").splitlines()}
    check(sums.get("ZAVO Kelvane.exe") == hashlib.sha256(signed["ZAVO Kelvane.exe"]).hexdigest(),
          "SHA256SUMS lists the signed executable")
    check(signed["ZAVO Kelvane.exe"] != unsigned["ZAVO Kelvane.exe"], "the signed executable differs from the unsigned one")
    check(signed["LICENSE.txt"] == unsigned["LICENSE.txt"], "the licence is the same in both")

    for files, what in ((signed, "signed"), (again, "signed again")):
        exe = os.path.join(work, what.replace(" ", "-") + ".exe")
        stripped = exe + ".stripped"
        with open(exe, "wb") as f:
            f.write(files["ZAVO Kelvane.exe"])
        result = run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped])
        with open(stripped, "rb") as f:
            check(result.returncode == 0 and f.read() == unsigned["ZAVO Kelvane.exe"],
                  "%s: removing the signature gives the unsigned package's executable" % what)

    readme = signed["README.txt"].decode("utf-8")
    for needle in (SIGNER, "Digital Signatures", "Properties", "verified publisher"):
        check(needle in readme, "the signed README mentions %r" % needle)
    check("not digitally signed" not in readme and "@" not in readme, "the signed README has no unsigned text or placeholder")
    check("holds until %s" % valid_until in readme, "the README of a signature without a time stamp says until when it holds")
    unsigned_readme = unsigned["README.txt"].decode("utf-8")
    check("not digitally signed" in unsigned_readme and SIGNER not in unsigned_readme,
          "the unsigned README says it is not signed")

    # Failures: a message, a non-zero status, and nothing in the output folder.
    failures = [
        ("a wrong password", {"KELVANE_SIGN_PKCS12": good, "KELVANE_SIGN_PASSWORD_FILE": wrong_password_file, "KELVANE_SIGN_NO_TIMESTAMP": "1"}, "password"),
        ("a certificate not for code signing", dict(signing, KELVANE_SIGN_PKCS12=web_only),
         "not for code signing"),
        ("an expired certificate", dict(signing, KELVANE_SIGN_PKCS12=expired), "expired"),
        ("an unreachable time-stamping server",
         {"KELVANE_SIGN_PKCS12": good, "KELVANE_SIGN_PASSWORD_FILE": password_file, "KELVANE_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
         "signing failed"),
        ("signing without a time-stamping server and without KELVANE_SIGN_NO_TIMESTAMP=1",
         {"KELVANE_SIGN_PKCS12": good, "KELVANE_SIGN_PASSWORD_FILE": password_file}, "KELVANE_SIGN_NO_TIMESTAMP=1"),
        ("KELVANE_SIGN_NO_TIMESTAMP other than 1",
         {"KELVANE_SIGN_PKCS12": good, "KELVANE_SIGN_PASSWORD_FILE": password_file, "KELVANE_SIGN_NO_TIMESTAMP": "yes"},
         "KELVANE_SIGN_NO_TIMESTAMP=1"),
        ("both a time-stamping server and KELVANE_SIGN_NO_TIMESTAMP",
         dict(signing, KELVANE_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"), "both set"),
        ("a password file without a certificate", {"KELVANE_SIGN_PASSWORD_FILE": password_file}, "KELVANE_SIGN_PKCS12"),
    ]
    for what, env, message in failures:
        dist = os.path.join(work, "failed")
        shutil.rmtree(dist, ignore_errors=True)
        os.makedirs(dist)
        shutil.copy(signed_runs[0], os.path.join(dist, name))      # an older package of that name
        result = package(root, built_exe, dist, env)
        check(result.returncode != 0, "%s fails the script" % what)
        check(message in result.stderr and "no package written" in result.stderr,
              "%s says why: %s" % (what, result.stderr.strip().replace("\n", " / ")))
        check(os.listdir(dist) == [], "%s leaves nothing, not even the older package: %s" % (what, os.listdir(dist)))
        check(PASSWORD not in result.stdout + result.stderr, "%s: the password is not in the output" % what)

    check(window_appears(signed_exe, work), "the signed program starts under Wine and shows its window")

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
