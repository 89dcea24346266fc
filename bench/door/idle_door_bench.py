#!/usr/bin/env python3
"""What a real scribbler process costs while its caller types nothing: headless on a socket
(as Synchronet's socket mode or inetd run it), and with the sysop's view on a terminal. Each
door is left at its main menu for SECONDS, then its processor time is read from /proc.

    bench/door/idle_door_bench.py [SECONDS] [BUILD_DIR]      (default: 20 build)
"""
import os
import pty
import socket
import subprocess
import sys
import tempfile
import time

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
BUILD = sys.argv[2] if len(sys.argv) > 2 else 'build'
SCRIBBLER = os.path.join(BUILD, 'src', 'scribbler')
DORINFO = '\r\n'.join(['BENCH BBS', 'THE', 'SYSOP', 'COM1', '38400 BAUD,N,8,1', ' 0', 'IDLE',
                       'CALLER', 'NOWHERE', '1', '50', '45', ''])


def cpu_seconds(pid):
    # The scheduler's count of time on a processor, in nanoseconds: finer than /proc's ticks.
    with open('/proc/%d/schedstat' % pid) as stat:
        return int(stat.read().split()[0]) / 1e9


def drain(fd, seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if not os.read(fd, 65536):
                return
        except (BlockingIOError, OSError):
            time.sleep(0.05)


def measure(with_view):
    directory = tempfile.mkdtemp(prefix='scribble-bench-')
    with open(os.path.join(directory, 'DORINFO1.DEF'), 'w') as drop:
        drop.write(DORINFO)
    caller, door_end = socket.socketpair()
    args = [os.path.abspath(SCRIBBLER), '--socket', str(door_end.fileno()), 'DORINFO1.DEF']
    master = None
    if with_view:
        master, slave = pty.openpty()
        streams = dict(stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    else:
        streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    door = subprocess.Popen(args, cwd=directory, pass_fds=(door_end.fileno(),),
                            env=dict(os.environ, TERM='xterm'), start_new_session=True,
                            **streams)
    door_end.close()
    caller.setblocking(False)
    if master is not None:
        os.close(slave)
        os.set_blocking(master, False)
    # The door draws its main menu; then nothing happens but the waiting.
    time.sleep(1.5)
    drain(caller.fileno(), 0.1)
    if master is not None:
        drain(master, 0.1)
    before = cpu_seconds(door.pid)
    start = time.time()
    while time.time() - start < SECONDS:
        time.sleep(0.5)
        drain(caller.fileno(), 0)
        if master is not None:
            drain(master, 0)
    share = 100.0 * (cpu_seconds(door.pid) - before) / (time.time() - start)
    door.kill()
    door.wait()
    return share


def main():
    if not os.access(SCRIBBLER, os.X_OK):
        sys.exit('no %s: build it first (cmake --build %s)' % (SCRIBBLER, BUILD))
    headless = measure(False)
    print('headless door on a socket, idle %.0f s: %.3f%% of a core (goal at most 0.02%%)'
          % (SECONDS, headless))
    viewed = measure(True)
    print('door with the sysop view on a terminal, idle %.0f s: %.3f%% of a core '
          '(goal at most 0.1%%)' % (SECONDS, viewed))


if __name__ == '__main__':
    main()
