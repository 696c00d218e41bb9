#!/usr/bin/env bash
# Runs the test command as an unprivileged user, so that a test that only passes as root cannot go
# unseen: copies this checkout (its tracked and new files, and the set-up's npm data) into the home
# of a user of its own, then runs scripts/test.sh there as that user without the sanitizer pass.
# Run it as root after scripts/test.sh, which has installed what the build needs. OQ_TEST_USER names
# the user (default oq-test; made when missing, without a password); OQ_JOBS as for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-as-user.sh: run it as root; as yourself, run scripts/test.sh" >&2
  exit 2
fi
user=${OQ_TEST_USER:-oq-test}
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash --user-group "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
copy="$home/ostrelquillan"

rm -rf "$copy"
trap 'rm -rf "$copy"' EXIT
install -d -o "$user" -g "$user" -m 0700 "$copy"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C "$copy"
mkdir -p "$copy/tools/data"
cp -rL tools/data/node_modules "$copy/tools/data/node_modules"
chown -R "$user:$user" "$copy"

echo "Running the tests as $user in $copy"
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
  LANG=C.UTF-8 OQ_SKIP_SANITIZE=1 OQ_JOBS="${OQ_JOBS:-$(nproc)}" "$copy/scripts/test.sh"
