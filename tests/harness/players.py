"""Who plays: the game started as another user, for the record files that players share.
Permissions do not bind root, so where they must count, a test run as root plays as nobody, or
as scratch users of no account."""

import atexit
import os
import shutil
import tempfile

AS_ROOT = os.geteuid() == 0
NOBODY = 65534  # nobody's uid and nogroup's gid


def as_user(uid, gid, groups=(), umask=None):
    """The command that starts a program as `uid`, with the primary group `gid`, the
    supplementary `groups` and, when given, the `umask`."""
    command = ["setpriv", f"--reuid={uid}", f"--regid={gid}",
               f"--groups={','.join(map(str, groups))}" if groups else "--clear-groups", "--"]
    if umask is not None:
        command += ["sh", "-c", f'umask {umask:03o} && exec "$@"', "sh"]
    return command


_shared_copies = None  # the directory of reachable(), made at its first call


def reachable(path):
    """`path` (a program, a library or a directory of files) where every player can reach it.
    The clone may lie where no other user may go (root's home is 0700 on Debian), so a test run
    as root uses copies in a directory that every user may enter, removed at the test's end. So
    does a test run by another user where the clone's path holds a blank or a colon, which split
    a library's path in LD_PRELOAD."""
    global _shared_copies
    if not AS_ROOT and not set(path) & set(" :"):
        return path
    if _shared_copies is None:
        _shared_copies = tempfile.mkdtemp(prefix="zgadnij-shared-")
        os.chmod(_shared_copies, 0o755)
        atexit.register(shutil.rmtree, _shared_copies, ignore_errors=True)
    copy = os.path.join(tempfile.mkdtemp(dir=_shared_copies), os.path.basename(path))
    os.chmod(os.path.dirname(copy), 0o755)
    if os.path.isdir(path):
        shutil.copytree(path, copy)
    else:
        shutil.copy2(path, copy)
    return copy


# A player whom permissions bind: nobody when the tests run as root, else the user running them.
PLAYER = as_user(NOBODY, NOBODY) if AS_ROOT else []


def owned_by_player(path, *names):
    """The files `names` in `path` become the PLAYER's."""
    if AS_ROOT:
        for name in names:
            os.chown(os.path.join(path, name), NOBODY, NOBODY)


def no_new_files(path):
    """The PLAYER may write the record files in `path` but may make no new file there."""
    owned_by_player(path, "hi.dat", "points.dat")
    os.chmod(path, 0o755 if AS_ROOT else 0o555)


# Scratch users of no account (for a test run as root): a group, two of its members, and the
# owner of a directory.
GROUP, MEMBER_A, MEMBER_B, OWNER = 4200, 4201, 4202, 4203


def member(uid):
    """The command that starts a program as `uid`, a member of GROUP whose own group is `uid`,
    under umask 077: what it makes is the group's only by the game's own care."""
    return as_user(uid, uid, groups=[GROUP], umask=0o077)


def shared_by_a_group(path):
    """`path` becomes GROUP's shared directory: 2775, with the record files 664, all owned by
    MEMBER_A and GROUP."""
    for name in (".", "hi.dat", "points.dat"):
        os.chown(os.path.join(path, name), MEMBER_A, GROUP)
        os.chmod(os.path.join(path, name), 0o2775 if name == "." else 0o664)
